#pragma once

#include "app/Engine/AzTokenNewDelegate.h"
#include "platform/dispatch/WorkItem.h"

#include <QDateTime>
#include <QJsonValue>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

class HttpDatas;
enum class ResponseState : int;
class TimerManager;
namespace qm {
class Executor;
}

// Fetches the speech service's short-lived token and region from the backend: once when an
// interview starts, again each time the interview clock says the token's lifetime has run out,
// retrying a failed request three times 2 seconds apart before telling the delegate. A refresh
// that the backend did not answer (no connection, a time-out, HTTP 5xx) is tried again with a
// growing delay and without alerts for as long as the current token stays usable; the last try
// before its expiry is an ordinary one, so the user hears why when the refresh is given up. The
// region of each reply goes back with the next request. Belongs to the main thread.
class AzTokenNewManager {
public:
    static constexpr int maxRetries = 3;
    static constexpr double retryDelaySeconds = 2.0;
    // An unanswered refresh is tried again after 2 s, 4 s, 8 s... at most 30 s apart.
    static constexpr double maxRetryDelaySeconds = 30.0;
    // The speech service's tokens are good for ten minutes from their issue; refreshes stop being
    // tried quietly this long before the current one's end.
    static constexpr double tokenValiditySeconds = 600.0;
    static constexpr double expiryMarginSeconds = 30.0;

    AzTokenNewManager(); // the shared backend client and clock, retries on the main queue
    // `mainQueue` runs the retries; `isOwnerThread` tells the thread the manager belongs to (by
    // default the constructing one).
    AzTokenNewManager(HttpDatas& http, TimerManager& clock, qm::Executor& mainQueue,
                      std::function<bool()> isOwnerThread = {});
    ~AzTokenNewManager();
    AzTokenNewManager(const AzTokenNewManager&) = delete;
    AzTokenNewManager& operator=(const AzTokenNewManager&) = delete;

    // Begins the token cycle of one interview: the first request, and the refresh hook on the clock.
    void start();
    // Sends one token request (GET "/microsoft/get_token", with "region" once one is known).
    void requestToken();
    // Ends the token cycle: no more refreshes, a pending retry is cancelled, and a reply still in
    // flight is ignored. From another thread the stop is posted to the main queue.
    void stop();

    int action = 1; // 1: the first token of the interview, 2: a refresh
    int retry = 0;  // retries made for the current request
    std::optional<QDateTime> lastRequestTime;
    std::shared_ptr<AzTokenNewDelegate> delegate; // held strongly
    std::optional<QString> area;                  // the region of the last successful reply

private:
    void handleReply(ResponseState state, const QJsonValue& data);
    // The delay before the next quiet try of an unanswered refresh.
    double backOff() const;

    HttpDatas& http_;
    TimerManager& clock_;
    qm::Executor& mainQueue_;
    std::function<bool()> isOwnerThread_;
    qm::WorkItemPtr pendingRetry_;
    quint64 cycle_ = 0; // replies of an earlier cycle (before a stop) are ignored
    std::optional<double> tokenArrivedAt_; // on `mainQueue_`'s clock: when the current token came
    int unanswered_ = 0;                   // quiet tries of the current refresh that went unanswered
    std::shared_ptr<AzTokenNewManager*> self_; // what callbacks hold of this manager: weakly
};
