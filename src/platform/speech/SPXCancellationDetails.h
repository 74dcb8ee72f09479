#pragma once

#include <QString>

namespace qm {

enum class SPXCancellationErrorCode {
    NoError,
    AuthenticationFailure, // the upgrade was refused with 401
    BadRequest,            // the upgrade was refused with 400
    TooManyRequests,       // the upgrade was refused with 429
    Forbidden,             // the upgrade was refused with 403
    ConnectionFailure,     // the connection could not be made or broke
    ServiceError,          // the service closed the connection with an error, or reported one
    ServiceUnavailable,    // the upgrade was refused with a 5xx status
};

// Why a recognition was cancelled. `errorDetails` may be empty when the service gave no reason.
struct SPXCancellationDetails {
    SPXCancellationErrorCode errorCode = SPXCancellationErrorCode::NoError;
    QString errorDetails;
};

} // namespace qm
