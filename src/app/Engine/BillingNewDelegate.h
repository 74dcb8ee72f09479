#pragma once

#include <QString>
#include <optional>

// Hears how metering goes. The manager holds its delegate weakly.
class BillingNewDelegate {
public:
    virtual ~BillingNewDelegate() = default;
    // The metering order was opened with this id.
    virtual void billingStarted(const QString& consumeID) = 0;
    // Metering has ended, normally (an empty text) or not (the reason, for the user).
    virtual void billingStopped(const std::optional<QString>& message) = 0;
};
