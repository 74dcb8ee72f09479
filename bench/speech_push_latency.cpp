// From a capture frame written into the push stream to its bytes handed to the WebSocket, on a
// live connection to a local sink. The figures are the median and the 99th percentile of that
// delay as a share of one frame period (20 ms): "median_ratio" and "p99_ratio" (target: p99 at
// most 0.1, so the client never adds a frame of delay).
#include "platform/speech/SPXSpeechRecognizer.h"
#include "platform/speech/SpeechWorkerThread.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QWebSocket>
#include <QWebSocketServer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr double kFramePeriodSeconds = 0.020;

// A service that accepts every connection and reads and drops what it gets.
class SinkService {
public:
    SinkService()
    {
        worker_.postAndWait([this] {
            server_ = new QWebSocketServer(QStringLiteral("sink"), QWebSocketServer::NonSecureMode);
            server_->listen(QHostAddress::LocalHost, 0);
            port_ = server_->serverPort();
            QObject::connect(server_, &QWebSocketServer::newConnection, server_, [this] {
                while (QWebSocket* socket = server_->nextPendingConnection())
                    socket->setParent(server_);
            });
        });
    }
    ~SinkService()
    {
        worker_.postAndWait([this] { delete server_; });
    }
    QString base() const { return QStringLiteral("ws://127.0.0.1:%1").arg(port_); }

private:
    qm::SpeechWorkerThread worker_{QStringLiteral("sink")};
    QWebSocketServer* server_ = nullptr;
    quint16 port_ = 0;
};

void pushToSocket(benchmark::State& state)
{
    static int argc = 1;
    static char name[] = "speech_push_latency";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);

    SinkService sink;
    auto stream = std::make_shared<qm::SPXPushAudioInputStream>();
    qm::SPXSpeechConfiguration config(QStringLiteral("bench-token"), QStringLiteral("local"), sink.base());
    config.setSpeechRecognitionLanguage(QStringLiteral("zh-CN"));
    qm::SPXSpeechRecognizer recognizer(config, std::make_shared<qm::SPXAudioConfiguration>(stream));

    std::atomic<qint64> sentAt{0};
    std::atomic<int> sends{0};
    recognizer.setAudioSentObserver([&](qint64) {
        sentAt.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
        sends.fetch_add(1, std::memory_order_release);
    });
    recognizer.startContinuousRecognition();

    const QByteArray frame(640, '\x11');
    // The first frame opens the turn on a fresh connection: wait for it outside the measurement.
    stream->write(frame);
    while (sends.load(std::memory_order_acquire) == 0)
        std::this_thread::yield();

    std::vector<double> delays;
    for (auto _ : state) {
        const int before = sends.load(std::memory_order_acquire);
        const auto pushedAt = Clock::now();
        stream->write(frame);
        while (sends.load(std::memory_order_acquire) == before)
            std::this_thread::yield();
        const double seconds =
            std::chrono::duration<double>(Clock::duration(sentAt.load(std::memory_order_relaxed)) - pushedAt.time_since_epoch())
                .count();
        state.SetIterationTime(seconds);
        delays.push_back(seconds);
        // Frames come every 20 ms in use; a short gap keeps the client's loop from staying hot.
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    std::sort(delays.begin(), delays.end());
    const auto at = [&](double q) { return delays[static_cast<std::size_t>(q * static_cast<double>(delays.size() - 1))]; };
    state.counters["median_ratio"] = at(0.5) / kFramePeriodSeconds;
    state.counters["p99_ratio"] = at(0.99) / kFramePeriodSeconds;
    state.counters["p99_us"] = at(0.99) * 1e6;
}
BENCHMARK(pushToSocket)->UseManualTime()->Iterations(2000)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
