#include "app/Engine/StreamingClient.h"

#include "app/Engine/StreamLineReader.h"
#include "platform/dispatch/GlobalQueue.h"
#include "platform/log/Log.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QThread>
#include <QUrl>
#include <atomic>
#include <cmath>

namespace {
const QString meetingPath = QStringLiteral("/ai/meeting");
} // namespace

// What the client's thread and its callers share. Every field is either atomic or touched only
// on the client's thread.
struct StreamingClient::State {
    explicit State(std::shared_ptr<StreamModel> m) : model(std::move(m)) {}

    void consume(QByteArrayView bytes)
    {
        reader.consume(
            bytes, [this] { return cancelled.load(std::memory_order_acquire); },
            [this](QStringView piece) { model->appendPiece(piece); });
    }

    void finish(const std::optional<QString>& error)
    {
        if (completed.exchange(true, std::memory_order_acq_rel))
            return;
        if (error)
            qm::Log::line(QStringLiteral("❌ 流式连接错误：") + *error);
        else
            qm::Log::line(QStringLiteral("✅ 流式连接结束"));
        model->complete();
    }

    std::shared_ptr<StreamModel> model;
    StreamLineReader reader;
    std::atomic<bool> cancelled{false};  // the parser drops lines
    std::atomic<bool> aborted{false};    // the transfer is to end
    std::atomic<bool> completed{false};  // didComplete has been called
    std::atomic<int> networkObjects{0};  // live network manager and reply
};

// The client's own thread with the object that runs work there. Destroying it waits for the
// thread to end.
struct StreamingClient::Machinery {
    Machinery()
    {
        thread.setObjectName(QStringLiteral("com.quillmate.stream"));
        context.moveToThread(&thread);
    }
    // The thread ends by itself once its transfer has ended (an abort ends it promptly); quitting
    // it from outside could drop the abort before the reply has heard it.
    ~Machinery() { thread.wait(); }

    QThread thread;
    QObject context;                // lives on `thread`
    QPointer<QNetworkReply> reply;  // touched on `thread` only
    bool started = false;
};

StreamingClient::StreamingClient(std::shared_ptr<StreamModel> model, Endpoint endpoint, double timeoutSeconds)
    : model_(std::move(model)),
      endpoint_(std::move(endpoint)),
      timeoutSeconds_(timeoutSeconds),
      state_(std::make_shared<State>(model_)),
      machinery_(std::make_unique<Machinery>())
{
}

StreamingClient::~StreamingClient()
{
    cancel();
    if (QThread::currentThread() == &machinery_->thread) {
        // Released from its own callback: the thread cannot wait for itself, so it ends (and its
        // objects go) on the global queue once the callback has returned.
        std::shared_ptr<Machinery> rest(machinery_.release());
        qm::GlobalQueue::shared().async([rest] {});
    }
}

void StreamingClient::startStreaming()
{
    if (machinery_->started)
        return;
    const QUrl url(endpoint_.apiBaseURL ? endpoint_.apiBaseURL() + meetingPath : meetingPath, QUrl::StrictMode);
    if (!url.isValid())
        return;
    machinery_->started = true;

    QNetworkRequest request(url);
    const Headers headers = endpoint_.headers ? endpoint_.headers() : Headers{};
    for (const auto& [name, value] : headers)
        request.setRawHeader(name, value);
    request.setTransferTimeout(static_cast<int>(std::lround(timeoutSeconds_ * 1000)));
    const QJsonObject body{
        {QStringLiteral("type"), model_->type},
        {QStringLiteral("txt"), model_->txt},
        {QStringLiteral("prompt"), model_->role},
        {QStringLiteral("original_language"), model_->original_language},
        {QStringLiteral("trans_language"), model_->trans_language},
    };
    const QByteArray payload = QJsonDocument(body).toJson(QJsonDocument::Compact);

    Machinery* m = machinery_.get();
    auto state = state_;
    QMetaObject::invokeMethod(&m->context, [m, state, request, payload] {
        if (state->aborted.load(std::memory_order_acquire)) {
            state->finish(QStringLiteral("Operation canceled"));
            m->thread.quit();
            return;
        }
        auto* manager = new QNetworkAccessManager;
        QNetworkReply* reply = manager->post(request, payload);
        m->reply = reply;
        for (QObject* object : {static_cast<QObject*>(manager), static_cast<QObject*>(reply)}) {
            state->networkObjects.fetch_add(1, std::memory_order_acq_rel);
            QObject::connect(object, &QObject::destroyed,
                             [state] { state->networkObjects.fetch_sub(1, std::memory_order_acq_rel); });
        }
        QObject::connect(reply, &QNetworkReply::readyRead, &m->context,
                         [state, reply] { state->consume(reply->readAll()); });
        QObject::connect(reply, &QNetworkReply::finished, &m->context, [m, state, manager, reply] {
            state->consume(reply->readAll());
            std::optional<QString> error;
            if (reply->error() != QNetworkReply::NoError)
                error = reply->errorString();
            // The reply cannot be deleted inside its own signal; the end is reported once the
            // network objects are gone, and then the thread ends.
            QMetaObject::invokeMethod(
                &m->context,
                [m, state, manager, error] {
                    delete manager; // and its reply
                    state->finish(error);
                    m->thread.quit();
                },
                Qt::QueuedConnection);
        });
        if (state->aborted.load(std::memory_order_acquire))
            reply->abort();
    }, Qt::QueuedConnection);
    m->thread.start();
}

void StreamingClient::cancel()
{
    setCancelled(true);
    if (state_->aborted.exchange(true, std::memory_order_acq_rel))
        return;
    Machinery* m = machinery_.get();
    QMetaObject::invokeMethod(
        &m->context,
        [m] {
            if (m->reply)
                m->reply->abort();
        },
        Qt::QueuedConnection);
}

void StreamingClient::setCancelled(bool cancelled)
{
    state_->cancelled.store(cancelled, std::memory_order_release);
}

bool StreamingClient::isCancelled() const
{
    return state_->cancelled.load(std::memory_order_acquire);
}

void StreamingClient::consumeStreamData(QByteArrayView bytes)
{
    state_->consume(bytes);
}

void StreamingClient::finishStreaming(const std::optional<QString>& error)
{
    state_->finish(error);
}

bool StreamingClient::isDelegateQueueCurrent() const
{
    return machinery_ && QThread::currentThread() == &machinery_->thread;
}

bool StreamingClient::isNetworkReleased() const
{
    return state_->networkObjects.load(std::memory_order_acquire) == 0;
}
