#pragma once

#include "app/Engine/BillingNewDelegate.h"

#include <QJsonValue>
#include <QString>
#include <memory>
#include <optional>

class HttpDatas;
enum class ResponseState : int;
class TimerManager;
namespace qm {
class Executor;
class WorkItem;
} // namespace qm

// Meters the interview time on the backend: opens a metering order, reports it as running every
// 10 seconds of interview time (on the clock's billing hook) and as ended when the interview
// ends. Whenever the backend refuses, the balance runs out or a report cannot be made, it stops
// reporting and tells its delegate. A running report that the backend did not answer (no
// connection, a time-out, HTTP 5xx) is tried again, sooner at first, until the next report is
// due; only then is it given up, quietly, since the next report carries the same news. Main
// thread only.
class BillingNewManager {
public:
    // The running reports' period on the interview clock.
    static constexpr double reportIntervalSeconds = 10;
    // A running report left unanswered is tried again after 1 s, then 2 s, then 4 s...
    static constexpr double firstRetryDelaySeconds = 1;
    static constexpr double maxRetryDelaySeconds = 4;

    BillingNewManager(); // the shared backend client and clock, retries on the main queue
    BillingNewManager(HttpDatas& http, TimerManager& clock); // retries on the main queue
    // `retries` counts the delays of the running reports' retries.
    BillingNewManager(HttpDatas& http, TimerManager& clock, qm::Executor& retries);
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
    // Sends running report `report` (one of `reportSeq_`), tried for the `attempt`th time.
    void sendRunningReport(quint64 report, double dueBy, int attempt);
    void cancelRetry();

    HttpDatas& http_;
    TimerManager& clock_;
    qm::Executor& retries_;
    std::shared_ptr<qm::WorkItem> pendingRetry_;
    quint64 reportSeq_ = 0; // the newest report; an older one is not tried again
    bool ended_ = false;    // metering was stopped: nothing is tried again
    std::shared_ptr<BillingNewManager*> self_; // what callbacks hold of this manager: weakly
};
