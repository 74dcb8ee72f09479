#pragma once

#include "app/Engine/BillingNewDelegate.h"

#include <QJsonValue>
#include <QString>
#include <memory>
#include <optional>

class HttpDatas;
enum class ResponseState : int;
class TimerManager;

// Meters the interview time on the backend: opens a metering order, reports it as running every
// 10 seconds of interview time (on the clock's billing hook) and as ended when the interview
// ends. Whenever the backend refuses, the balance runs out or a report cannot be made, it stops
// reporting and tells its delegate. Main thread only.
class BillingNewManager {
public:
    BillingNewManager(); // the shared backend client and clock
    BillingNewManager(HttpDatas& http, TimerManager& clock);
    // Removes the clock's billing hook.
    ~BillingNewManager();
    BillingNewManager(const BillingNewManager&) = delete;
    BillingNewManager& operator=(const BillingNewManager&) = delete;

    // Opens the order (POST "/consume/start").
    void startBilling();
    // Reports the order as running (false) or ended (true) (POST "/consume/update_consume").
    void updateBilling(bool isEnd);

    QString consumeID;
    std::weak_ptr<BillingNewDelegate> delegate;

private:
    bool stopsOnFailure(ResponseState state, const std::optional<QJsonValue>& reply, const QString& failure);
    void stopWith(const QString& message);

    HttpDatas& http_;
    TimerManager& clock_;
    std::shared_ptr<BillingNewManager*> self_; // what callbacks hold of this manager: weakly
};
