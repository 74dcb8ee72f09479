#include "app/Engine/AzTokenNewManager.h"

#include "app/Backend/HttpDatas.h"
#include "app/Backend/JsonFields.h"
#include "app/Engine/TimerManager.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/log/Log.h"

#include <QJsonObject>
#include <algorithm>
#include <cmath>
#include <thread>

namespace {

// A reply member as text: a string as it is, a number or a boolean in its text form, else empty.
QString textOf(const QJsonValue& value)
{
    if (value.isBool())
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    return JsonFields::looseString(value).value_or(QString());
}

} // namespace

AzTokenNewManager::AzTokenNewManager()
    : AzTokenNewManager(HttpDatas::shared(), TimerManager::shared(), qm::MainQueue::shared(), &qm::MainQueue::isMainThread)
{
}

AzTokenNewManager::AzTokenNewManager(HttpDatas& http, TimerManager& clock, qm::Executor& mainQueue,
                                     std::function<bool()> isOwnerThread)
    : http_(http),
      clock_(clock),
      mainQueue_(mainQueue),
      isOwnerThread_(std::move(isOwnerThread)),
      self_(std::make_shared<AzTokenNewManager*>(this))
{
    if (!isOwnerThread_) {
        const auto owner = std::this_thread::get_id();
        isOwnerThread_ = [owner] { return std::this_thread::get_id() == owner; };
    }
}

AzTokenNewManager::~AzTokenNewManager()
{
    *self_ = nullptr; // callbacks that are running right now see that the manager is gone
    if (pendingRetry_)
        pendingRetry_->cancel();
}

void AzTokenNewManager::start()
{
    action = 1;
    retry = 0;
    unanswered_ = 0;
    tokenArrivedAt_.reset();
    requestToken();

    std::weak_ptr<AzTokenNewManager*> weak = self_;
    clock_.onTokenRefresh = [weak] {
        auto self = weak.lock();
        if (!self || !*self)
            return;
        (*self)->action = 2;
        (*self)->retry = 0;
        (*self)->unanswered_ = 0;
        (*self)->requestToken();
    };
}

void AzTokenNewManager::requestToken()
{
    const QDateTime now = QDateTime::currentDateTime();
    const double interval = lastRequestTime ? lastRequestTime->msecsTo(now) / 1000.0 : 0.0;
    qm::Log::line(QStringLiteral("AzToken请求[间隔]: ") + QString::number(interval, 'f', 1));
    qm::Log::line(QStringLiteral("AzToken请求[开始]: ") + now.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
    lastRequestTime = now;

    std::optional<QJsonObject> parameters;
    if (area && !area->isEmpty())
        parameters = QJsonObject{{"region", *area}};
    // A refresh is tried quietly while a try after this one would still come before the current
    // token's expiry nears; the first token and the last try are ordinary calls.
    const bool quiet = action == 2 && tokenArrivedAt_
                    && mainQueue_.now() + backOff() < *tokenArrivedAt_ + tokenValiditySeconds - expiryMarginSeconds;
    std::weak_ptr<AzTokenNewManager*> weak = self_;
    const quint64 cycle = cycle_;
    http_.request(QStringLiteral("/microsoft/get_token"), HttpDatas::Method::Get, parameters, std::nullopt,
                  quiet ? HttpDatas::TransientFailures::ToCaller : HttpDatas::TransientFailures::Alerted,
                  [weak, cycle](ResponseState state, const std::optional<QJsonValue>& reply, const std::optional<QString>&) {
                      auto self = weak.lock();
                      if (!self || !*self || (*self)->cycle_ != cycle)
                          return; // released or stopped meanwhile
                      (*self)->handleReply(state, reply ? reply->toObject().value(QLatin1String("data")) : QJsonValue());
                  });
}

double AzTokenNewManager::backOff() const
{
    return std::min(retryDelaySeconds * std::pow(2.0, unanswered_), maxRetryDelaySeconds);
}

void AzTokenNewManager::handleReply(ResponseState state, const QJsonValue& data)
{
    if (state != ResponseState::Success) {
        // Unanswered comes only from a quiet try, which was made knowing its retry still fits.
        const bool unanswered = state == ResponseState::Unanswered;
        if (unanswered || retry < maxRetries) {
            const double delay = unanswered ? backOff() : retryDelaySeconds;
            unanswered_ += unanswered ? 1 : 0;
            retry += 1;
            qm::Log::line(QStringLiteral("请求重试: ") + QString::number(retry));
            std::weak_ptr<AzTokenNewManager*> weak = self_;
            pendingRetry_ = mainQueue_.after(delay, [weak] {
                if (auto self = weak.lock(); self && *self)
                    (*self)->requestToken();
            });
            return;
        }
        qm::Log::line(QStringLiteral("请求终止"));
        if (delegate)
            delegate->tokenFailed(QString(""));
        return;
    }

    tokenArrivedAt_ = mainQueue_.now();
    unanswered_ = 0;
    const QJsonObject fields = data.toObject();
    AzTokenModel model{textOf(fields.value(QLatin1String("token"))), textOf(fields.value(QLatin1String("area")))};
    area = model.area;
    // The next refresh is due one lifetime after this reply arrived. A lifetime of 0 is kept as it
    // came: the clock does not refresh until a usable one arrives.
    if (auto duration = JsonFields::looseInteger(fields.value(QLatin1String("duration")))) {
        clock_.expiresTime = *duration;
        clock_.oldExpiresTime = clock_.elapsedSeconds;
    }

    std::weak_ptr<AzTokenNewManager*> weak = self_;
    const auto receiver = delegate; // the delegate may replace itself or release this manager
    if (receiver) {
        if (action == 1)
            receiver->tokenLoaded(model);
        else
            receiver->tokenRefreshed(model);
    }
    if (auto self = weak.lock(); self && *self)
        retry = 0;
}

void AzTokenNewManager::stop()
{
    if (!isOwnerThread_()) {
        // The clock's hook and this manager's fields are main-thread state.
        std::weak_ptr<AzTokenNewManager*> weak = self_;
        mainQueue_.async([weak] {
            if (auto self = weak.lock(); self && *self)
                (*self)->stop();
        });
        return;
    }
    qm::Log::line(QStringLiteral("停止微软轮询"));
    clock_.onTokenRefresh = nullptr;
    area.reset();
    ++cycle_;
    if (pendingRetry_)
        pendingRetry_->cancel();
    pendingRetry_.reset();
}
