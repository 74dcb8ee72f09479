#include "app/Engine/StreamingClient.h"

#include "app/Backend/HttpDatas.h"
#include "app/Engine/StreamLineReader.h"
#include "platform/dispatch/Executor.h"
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
#include <condition_variable>
#include <mutex>
#include <utility>

namespace {
const QString meetingPath = QStringLiteral("/ai/meeting");
const QString streamingPlatform = QStringLiteral("4");
const QString cancelledText = QStringLiteral("Operation canceled");
const QString overlongLineText = QStringLiteral("回答中的一行超过 1 MiB");

std::atomic<int> liveClients{0};

// Whether the reply failed as a transfer. An HTTP error status is not a failure here: the reply's
// status is not looked at, and a body that is not in the line format simply gives no text.
bool transferFailed(const QNetworkReply& reply)
{
    const auto error = reply.error();
    if (error == QNetworkReply::NoError)
        return false;
    const bool statusArrived = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
    const bool fromStatus = (error >= QNetworkReply::ContentAccessDenied && error <= QNetworkReply::UnknownContentError)
        || (error >= QNetworkReply::InternalServerError && error <= QNetworkReply::UnknownServerError)
        || error == QNetworkReply::ProtocolInvalidOperationError;
    return !(statusArrived && fromStatus);
}
} // namespace

const QString StreamingClient::cutOffMarker = QStringLiteral("（回答中断）");

// What the client's thread and its callers share: atomics, and the reader and model that only the
// client's thread works on.
struct StreamingClient::State {
    State(std::shared_ptr<StreamModel> m, qm::Executor& c, double timeout)
        : model(std::move(m)), clock(c), timeoutSeconds(timeout)
    {
    }

    // False once the reply has a line too long to be an answer: the transfer is to end.
    bool consume(QByteArrayView bytes)
    {
        if (!bytes.isEmpty())
            lastHeardAt.store(clock.now(), std::memory_order_release);
        return reader.consume(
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
        // Without its end marker the answer was cut off (a dropped connection, a time-out, a reply
        // that is no answer, the owner's cancel at a close, a quit or a stop): the row and the
        // stored answer say so rather than pass for complete, whatever text had arrived, none
        // included.
        if (!reader.isEnded())
            model->appendPiece(StreamingClient::cutOffMarker);
        model->complete();
    }

    std::shared_ptr<StreamModel> model;
    StreamLineReader reader;
    std::atomic<bool> cancelled{false}; // the parser drops lines
    std::atomic<bool> aborted{false};   // the transfer is to end
    std::atomic<bool> completed{false}; // didComplete has been called
    std::atomic<int> networkObjects{0}; // live network manager and reply

    // The silence: timed on `clock` from the transfer's start and from each chunk received.
    qm::Executor& clock;
    const double timeoutSeconds;
    std::atomic<double> lastHeardAt{0};
    std::atomic<bool> stalled{false}; // cut for its silence
    // The running transfer, for the watch to abort on its own thread; null before it begins and
    // once it has ended. Guards `watch` too.
    std::mutex transferMutex;
    StreamTransfer* transfer = nullptr;
    qm::WorkItemPtr watch;
};

// The one request of a client, on the client's own thread: it owns the network manager and the
// reply, parses each chunk where it arrives, reports the end once its network objects are gone,
// and then ends the thread. Work reaches it only through queued slot calls, so everything it
// touches stays on its thread.
class StreamTransfer final : public QObject {
    Q_OBJECT
public:
    StreamTransfer(std::shared_ptr<StreamingClient::State> state, QNetworkRequest request, QByteArray payload)
        : state_(std::move(state)), request_(std::move(request)), payload_(std::move(payload))
    {
    }

public slots:
    void begin()
    {
        if (state_->aborted.load(std::memory_order_acquire)) {
            end(cancelledText);
            return;
        }
        manager_ = new QNetworkAccessManager;
        reply_ = manager_->post(request_, payload_); // a child of the manager
        state_->networkObjects.store(2, std::memory_order_release);
        // By name, not through functors: a slot object of a connection to the reply may be freed
        // by Qt on its network thread once the reply is gone, a hand-over inside Qt that
        // ThreadSanitizer cannot see and reports as a race with the slot's last call.
        connect(reply_, SIGNAL(readyRead()), this, SLOT(readAvailable()));
        connect(reply_, SIGNAL(finished()), this, SLOT(replyFinished()));
        state_->lastHeardAt.store(state_->clock.now(), std::memory_order_release);
        {
            std::lock_guard lock(state_->transferMutex);
            state_->transfer = this;
        }
        watchSilence(state_);
        if (state_->aborted.load(std::memory_order_acquire))
            reply_->abort();
    }

    void abort()
    {
        if (reply_)
            reply_->abort();
    }

private slots:
    void readAvailable()
    {
        if (!state_->consume(reply_->readAll()))
            reply_->abort();
    }

private:
    // Looks at the transfer's silence when the time-out would come due: the transfer is cut when it
    // has heard nothing for the whole time-out, and looked at again when the time-out counted from
    // its last bytes comes due otherwise. Runs on the clock's thread and holds the state weakly.
    static void watchSilence(const std::shared_ptr<StreamingClient::State>& state)
    {
        // The limit counts as reached a hair early: a clock that lands just short of it through
        // rounding must not be asked to wait a vanishing remainder again and again.
        constexpr double slack = 1e-3;
        const double now = state->clock.now() + slack;
        const double quietSince = state->lastHeardAt.load(std::memory_order_acquire);
        if (now - quietSince >= state->timeoutSeconds) {
            state->stalled.store(true, std::memory_order_release);
            std::lock_guard lock(state->transferMutex);
            if (state->transfer)
                QMetaObject::invokeMethod(state->transfer, "abort", Qt::QueuedConnection);
            return;
        }
        const double due = quietSince + state->timeoutSeconds;
        std::lock_guard lock(state->transferMutex);
        if (!state->transfer)
            return; // ended meanwhile
        state->watch = state->clock.after(due - now + slack, [weak = std::weak_ptr(state)] {
            if (auto s = weak.lock())
                watchSilence(s);
        });
    }

private slots:
    void replyFinished()
    {
        if (reply_->isOpen()) // an aborted reply is closed and has nothing more to read
            state_->consume(reply_->readAll());
        std::optional<QString> error;
        if (state_->reader.isOverlong())
            error = overlongLineText;
        else if (state_->stalled.load(std::memory_order_acquire) && !state_->reader.isEnded())
            error = QStringLiteral("%1 秒没有收到回答的数据").arg(state_->timeoutSeconds);
        else if (transferFailed(*reply_))
            error = reply_->errorString();
        // The reply cannot be deleted inside its own signal.
        QMetaObject::invokeMethod(this, [this, error] { end(error); }, Qt::QueuedConnection);
    }

private:
    void end(const std::optional<QString>& error)
    {
        {
            std::lock_guard lock(state_->transferMutex);
            state_->transfer = nullptr;
            if (state_->watch)
                std::exchange(state_->watch, nullptr)->cancel();
        }
        delete manager_; // and its reply
        manager_ = nullptr;
        state_->networkObjects.store(0, std::memory_order_release);
        state_->finish(error);
        thread()->quit();
    }

    std::shared_ptr<StreamingClient::State> state_;
    QNetworkRequest request_;
    QByteArray payload_;
    QNetworkAccessManager* manager_ = nullptr;
    QPointer<QNetworkReply> reply_;
};

// The client's own thread and the transfer that runs on it.
struct StreamingClient::Machinery {
    Machinery()
    {
        thread.setObjectName(QStringLiteral("com.quillmate.stream"));
        QObject::connect(
            &thread, &QThread::finished, &thread,
            [this] {
                std::lock_guard lock(mutex);
                ended = true;
                endedChanged.notify_all();
            },
            Qt::DirectConnection);
    }
    // The thread ends by itself once its transfer has ended (an abort ends it promptly); quitting
    // it from outside could drop the abort before the reply has heard it. The end is also signalled
    // through our own lock, so that everything the thread did is visibly done before the transfer
    // is destroyed here.
    ~Machinery()
    {
        {
            std::unique_lock lock(mutex);
            if (transfer)
                endedChanged.wait(lock, [this] { return ended; });
        }
        thread.wait();
    }

    QThread thread;
    // Guards `transfer` (set on the main thread, used by cancels from anywhere) and `ended`.
    std::mutex mutex;
    std::unique_ptr<StreamTransfer> transfer;
    std::condition_variable endedChanged;
    bool ended = false;
};

StreamingClient::StreamingClient(std::shared_ptr<StreamModel> model)
    : StreamingClient(std::move(model), HttpDatas::shared())
{
}

StreamingClient::StreamingClient(std::shared_ptr<StreamModel> model, HttpDatas& http, double timeoutSeconds,
                                 qm::Executor* clock)
    : model_(std::move(model)),
      http_(http),
      state_(std::make_shared<State>(model_, clock ? *clock : qm::GlobalQueue::shared(), timeoutSeconds)),
      machinery_(std::make_unique<Machinery>())
{
    liveClients.fetch_add(1, std::memory_order_relaxed);
}

StreamingClient::~StreamingClient()
{
    liveClients.fetch_sub(1, std::memory_order_relaxed);
    cancel();
    if (QThread::currentThread() == &machinery_->thread) {
        // Released from its own callback: the thread cannot wait for itself, so it ends (and its
        // objects go) on the global queue once the callback has returned.
        std::shared_ptr<Machinery> rest(machinery_.release());
        qm::GlobalQueue::shared().async([rest = std::move(rest)] {});
    }
}

void StreamingClient::startStreaming()
{
    auto& m = *machinery_;
    std::lock_guard lock(m.mutex);
    if (m.transfer)
        return;
    // Always the chosen line: the backend client's own base override does not apply here.
    const QUrl url(apiBaseURL() + meetingPath, QUrl::StrictMode);
    if (!url.isValid())
        return;

    QNetworkRequest request(url);
    bool carriesToken = false;
    for (const auto& [name, value] : http_.commonHeaders(streamingPlatform)) {
        request.setRawHeader(name, value);
        carriesToken = carriesToken || name == "Authorization";
    }
    // The login token must not follow a redirect to another server.
    if (carriesToken)
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    const QJsonObject body{
        {QStringLiteral("type"), model_->type},
        {QStringLiteral("txt"), model_->txt},
        {QStringLiteral("prompt"), model_->role},
        {QStringLiteral("original_language"), model_->original_language},
        {QStringLiteral("trans_language"), model_->trans_language},
    };

    m.transfer = std::make_unique<StreamTransfer>(state_, request, QJsonDocument(body).toJson(QJsonDocument::Compact));
    m.transfer->moveToThread(&m.thread);
    // Every answer goes out the moment it is asked for, however many others are still streaming:
    // held back, a question would be answered late or, behind long answers, never. A client
    // cancelled already ends at once, unsent (`begin` sees the flag).
    QMetaObject::invokeMethod(m.transfer.get(), "begin", Qt::QueuedConnection);
    m.thread.start();
}

void StreamingClient::cancel()
{
    setCancelled(true);
    if (state_->aborted.exchange(true, std::memory_order_acq_rel))
        return;
    // Not started yet: `begin` sees the flag and ends at once.
    auto& m = *machinery_;
    std::lock_guard lock(m.mutex);
    if (!m.transfer)
        return;
    QMetaObject::invokeMethod(m.transfer.get(), "abort", Qt::QueuedConnection);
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

int StreamingClient::liveCount()
{
    return liveClients.load(std::memory_order_relaxed);
}

#include "StreamingClient.moc"
