/*
 * Runs a metering order over HTTP: opening it stores the id and hangs the running reports on the
 * clock, and a final report closes it. Refusals and failures go through stopWith, which unhooks
 * the clock before it tells the delegate. Callbacks hold a weak pointer to a shared cell with the
 * manager's address, so they check both that the cell is alive and that the address in it is not
 * null.
 */
#include "app/Engine/BillingNewManager.h"

#include "app/Backend/HttpDatas.h"
#include "app/Backend/JsonFields.h"
#include "app/Engine/TimerManager.h"
#include "platform/dispatch/MainQueue.h"

#include <QJsonObject>
#include <algorithm>
#include <cmath>

namespace {
constexpr qint64 balanceExhaustedCode = 1005;
const QString balanceExhausted = QStringLiteral("余额不足");
const QString openFailed = QStringLiteral("订单请求失败");
const QString updateFailed = QStringLiteral("订单更新失败");
const QString noOrder = QStringLiteral("订单 ID 为空，无法更新");

qint64 replyCode(const std::optional<QJsonValue>& reply)
{
    return reply ? JsonFields::integerOrZero(reply->toObject(), QStringLiteral("code")) : 0;
}
} // namespace

BillingNewManager::BillingNewManager() : BillingNewManager(HttpDatas::shared(), TimerManager::shared()) {}

BillingNewManager::BillingNewManager(HttpDatas& http, TimerManager& clock)
    : BillingNewManager(http, clock, qm::MainQueue::shared())
{
}

// The client, clock and executor are kept by reference and must outlive the manager, whose
// destructor still writes to the clock.
BillingNewManager::BillingNewManager(HttpDatas& http, TimerManager& clock, qm::Executor& retries)
    : http_(http), clock_(clock), retries_(retries), self_(std::make_shared<BillingNewManager*>(this))
{
}

BillingNewManager::~BillingNewManager()
{
    *self_ = nullptr; // callbacks that are running right now see that the manager is gone
    cancelRetry();
    clock_.onBillingUpdate = nullptr;
}

void BillingNewManager::cancelRetry()
{
    if (pendingRetry_)
        pendingRetry_->cancel();
    pendingRetry_.reset();
}

// Ends metering when a reply refused or failed; true when it did.
bool BillingNewManager::stopsOnFailure(ResponseState state, const std::optional<QJsonValue>& reply, const QString& failure)
{
    // A refusal with the exhausted-balance code gets its own text; any other state but success,
    // Unanswered included, ends metering with the caller's text. Running reports therefore sort
    // out Unanswered before they come here.
    if (state == ResponseState::Refused && replyCode(reply) == balanceExhaustedCode)
        stopWith(balanceExhausted);
    else if (state != ResponseState::Success)
        stopWith(failure);
    else
        return false;
    return true;
}

// Removes the hook, then tells the delegate; the delegate may release this manager meanwhile.
void BillingNewManager::stopWith(const QString& message)
{
    // A running report may still be in flight; should it come back unanswered, this flag keeps it
    // from scheduling another try.
    ended_ = true;
    cancelRetry();
    clock_.onBillingUpdate = nullptr;
    // Nothing of the manager is touched after this call, and callers must likewise return without
    // using its members.
    if (auto d = delegate.lock())
        d->billingStopped(message);
}

void BillingNewManager::startBilling()
{
    std::weak_ptr<BillingNewManager*> weak = self_;
    http_.request(QStringLiteral("/consume/start"), HttpDatas::Method::Post, QJsonObject{{"function_type", 1}},
                  [weak](ResponseState state, const std::optional<QJsonValue>& reply, const std::optional<QString>&) {
                      auto self = weak.lock();
                      if (!self || !*self || (*self)->stopsOnFailure(state, reply, openFailed))
                          return;
                      BillingNewManager& m = **self;
                      const QString id = JsonFields::stringOrEmpty(reply.value_or(QJsonValue()).toObject(), QStringLiteral("data"));
                      // A successful reply without an id counts as an exhausted balance, and no
                      // hook is set.
                      if (id.isEmpty())
                          return m.stopWith(balanceExhausted);

                      // Stored before the delegate hears of it, so an updateBilling call made from
                      // billingStarted already finds the id.
                      m.consumeID = id;
                      if (auto d = m.delegate.lock())
                          d->billingStarted(id);
                      if (!*self)
                          return; // the delegate let go of the manager
                      m.clock_.onBillingUpdate = [weak] {
                          if (auto s = weak.lock(); s && *s)
                              (*s)->updateBilling(false);
                      };
                  });
}

void BillingNewManager::updateBilling(bool isEnd)
{
    if (consumeID.isEmpty())
        return stopWith(noOrder);

    // A newer report carries the same news: an older one is not tried again.
    ++reportSeq_;
    cancelRetry();
    // The deadline is fixed here, on the executor's clock, and handed on unchanged from try to
    // try, so retries cannot push it back.
    if (!isEnd)
        return sendRunningReport(reportSeq_, retries_.now() + reportIntervalSeconds, 1);

    // The final report has no retry. Success ends metering with an empty text and any other state
    // with a failure text, so both ways lead to stopWith.
    std::weak_ptr<BillingNewManager*> weak = self_;
    const QJsonObject parameters{{"status", 2}, {"consume_id", consumeID}};
    http_.request(QStringLiteral("/consume/update_consume"), HttpDatas::Method::Post, parameters,
                  [weak](ResponseState state, const std::optional<QJsonValue>& reply, const std::optional<QString>&) {
                      auto self = weak.lock();
                      if (!self || !*self || (*self)->stopsOnFailure(state, reply, updateFailed))
                          return;
                      (*self)->stopWith(QString(""));
                  });
}

void BillingNewManager::sendRunningReport(quint64 report, double dueBy, int attempt)
{
    std::weak_ptr<BillingNewManager*> weak = self_;
    const QJsonObject parameters{{"status", 1}, {"consume_id", consumeID}};
    http_.request(QStringLiteral("/consume/update_consume"), HttpDatas::Method::Post, parameters, std::nullopt,
                  HttpDatas::TransientFailures::ToCaller,
                  [weak, report, dueBy, attempt](ResponseState state, const std::optional<QJsonValue>& reply,
                                                 const std::optional<QString>&) {
                      auto self = weak.lock();
                      if (!self || !*self)
                          return;
                      BillingNewManager& m = **self;
                      if (state != ResponseState::Unanswered) {
                          // A running report that was answered: the hook stays and the next report
                          // follows 10 seconds of interview time later, unless it was refused.
                          m.stopsOnFailure(state, reply, updateFailed);
                          return;
                      }
                      // The delays run 1, 2, 4, 4 s. If each try fails at once, a report made at 0
                      // s is sent at 0, 1, 3 and 7 s; the next try would fall at 11 s, past the 10
                      // s deadline, so the report is dropped.
                      const double delay =
                          std::min(firstRetryDelaySeconds * std::pow(2.0, attempt - 1), maxRetryDelaySeconds);
                      if (report != m.reportSeq_ || m.ended_ || m.retries_.now() + delay >= dueBy)
                          return; // superseded, metering ended, or the next report is due by then
                      m.pendingRetry_ = m.retries_.after(delay, [weak, report, dueBy, attempt] {
                          // Second guard beside the cancellation in updateBilling: an overtaken
                          // try sends nothing even if it still gets to run.
                          if (auto s = weak.lock(); s && *s && report == (*s)->reportSeq_)
                              (*s)->sendRunningReport(report, dueBy, attempt + 1);
                      });
                  });
}
