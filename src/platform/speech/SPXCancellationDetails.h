#pragma once

#include <QString>

namespace qm {

enum class SPXCancellationErrorCode {
    NoError,
    AuthenticationFailure, // the upgrade was refused with 401, or the service closed with a policy violation
    BadRequest,            // the upgrade was refused with 400
    TooManyRequests,       // the upgrade was refused with 429
    Forbidden,             // the upgrade was refused with 403
    ConnectionFailure,     // the connection could not be made or broke, also after reconnecting
    ServiceError,          // the service closed with an error or stopped answering, also after
                           // reconnecting, or reported a recognition error
    ServiceUnavailable,    // the upgrade was refused with a 5xx status, also after reconnecting
};

// Why a recognition was cancelled. `errorDetails` may be empty when the service gave no reason.
struct SPXCancellationDetails {
    SPXCancellationErrorCode errorCode = SPXCancellationErrorCode::NoError;
    QString errorDetails;
};

} // namespace qm
