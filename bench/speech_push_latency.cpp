// From a capture frame written into the push stream to its bytes handed to the WebSocket, on a
// live connection to a local sink. The figures are the median and the 99th percentile of that
// delay as a share of one frame period (20 ms): "median_ratio" and "p99_ratio". The baseline in
// the same run is the same frame handed to a plain thread, which is as long as the machine takes
// to wake a thread. Target: the client's p99 exceeds the plain thread's by at most 0.1 of a
// frame, so the client never adds a frame of delay.
#include "Targets.h"

#include "platform/speech/SPXSpeechRecognizer.h"
#include "platform/speech/SpeechWorkerThread.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QWebSocket>
#include <QWebSocketServer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include <sys/eventfd.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;
constexpr double kFramePeriodSeconds = 0.020;

double percentile(std::vector<double> v, double q)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[static_cast<std::size_t>(q * static_cast<double>(v.size() - 1))];
}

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

// The baseline: the same frame handed to a plain thread that waits in read() on an eventfd and
// takes it from under a mutex. That is what waking another thread costs on this machine at this
// moment, with nothing of the client's around it.
class BareHandOff {
public:
    BareHandOff()
        : fd_(eventfd(0, EFD_CLOEXEC))
        , thread_([this] { run(); })
    {
    }
    ~BareHandOff()
    {
        stopping_.store(true);
        signal();
        thread_.join();
        ::close(fd_);
    }
    BareHandOff(const BareHandOff&) = delete;
    BareHandOff& operator=(const BareHandOff&) = delete;

    void write(const QByteArray& frame)
    {
        {
            std::lock_guard lock(mutex_);
            buffer_.append(frame);
        }
        signal();
    }
    int takes() const { return takes_.load(std::memory_order_acquire); }
    Clock::time_point takenAt() const
    {
        return Clock::time_point(Clock::duration(takenAt_.load(std::memory_order_relaxed)));
    }

private:
    void signal()
    {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write(fd_, &one, sizeof one);
    }
    void run()
    {
        for (;;) {
            std::uint64_t count = 0;
            if (::read(fd_, &count, sizeof count) != sizeof count || stopping_.load())
                return;
            QByteArray taken;
            {
                std::lock_guard lock(mutex_);
                taken.swap(buffer_);
            }
            benchmark::DoNotOptimize(taken.constData());
            takenAt_.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
            takes_.fetch_add(1, std::memory_order_release);
        }
    }

    const int fd_;
    std::mutex mutex_;
    QByteArray buffer_;
    std::atomic<bool> stopping_{false};
    std::atomic<qint64> takenAt_{0};
    std::atomic<int> takes_{0};
    std::thread thread_;
};

std::vector<double> g_client; // seconds from the write to the bytes handed to the WebSocket
std::vector<double> g_bare; // seconds from the write to the bytes taken by the plain thread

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

    BareHandOff bare;
    std::vector<double> delays;
    std::vector<double> bareDelays;
    const auto throughClient = [&] {
        const int before = sends.load(std::memory_order_acquire);
        const auto pushedAt = Clock::now();
        stream->write(frame);
        while (sends.load(std::memory_order_acquire) == before)
            std::this_thread::yield();
        return std::chrono::duration<double>(Clock::duration(sentAt.load(std::memory_order_relaxed))
                                             - pushedAt.time_since_epoch())
            .count();
    };
    const auto throughBare = [&] {
        const int before = bare.takes();
        const auto pushedAt = Clock::now();
        bare.write(frame);
        while (bare.takes() == before)
            std::this_thread::yield();
        return std::chrono::duration<double>(bare.takenAt() - pushedAt).count();
    };
    // The client and the baseline take turns, each first every other time, so that whatever else
    // the machine does weighs on both alike.
    bool clientFirst = true;
    for (auto _ : state) {
        double seconds = 0;
        if (clientFirst) {
            seconds = throughClient();
            std::this_thread::sleep_for(std::chrono::microseconds(500));
            bareDelays.push_back(throughBare());
        } else {
            bareDelays.push_back(throughBare());
            std::this_thread::sleep_for(std::chrono::microseconds(500));
            seconds = throughClient();
        }
        clientFirst = !clientFirst;
        state.SetIterationTime(seconds);
        delays.push_back(seconds);
        // Frames come every 20 ms in use; a short gap keeps the client's loop from staying hot.
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    g_client = delays;
    g_bare = bareDelays;
    const auto median = percentile(delays, 0.5);
    const auto p99 = percentile(delays, 0.99);
    state.counters["median_ratio"] = median / kFramePeriodSeconds;
    state.counters["p99_ratio"] = p99 / kFramePeriodSeconds;
    state.counters["p99_us"] = p99 * 1e6;
    state.counters["bare_p99_us"] = percentile(bareDelays, 0.99) * 1e6;
}
BENCHMARK(pushToSocket)->UseManualTime()->Iterations(5000)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    qm::bench::Targets targets;
    if (g_client.empty() || g_bare.empty()) {
        std::printf("\npush to socket: not measured\n");
        targets.miss("push to socket");
        return targets.finish();
    }
    const double median = percentile(g_client, 0.5), p99 = percentile(g_client, 0.99);
    const double bareMedian = percentile(g_bare, 0.5), bareP99 = percentile(g_bare, 0.99);
    std::printf("\nFrame written to bytes handed to the WebSocket: median %.1f us, p99 %.1f us"
                " (%.3f and %.3f of a 20 ms frame)\n",
                median * 1e6, p99 * 1e6, median / kFramePeriodSeconds, p99 / kFramePeriodSeconds);
    std::printf("Frame written to bytes taken by a plain thread:  median %.1f us, p99 %.1f us\n", bareMedian * 1e6,
                bareP99 * 1e6);
    std::printf("ratio to the plain thread: median %.2f, p99 %.2f\n", median / bareMedian, p99 / bareP99);
    // How long the machine keeps a woken thread waiting is its own affair: what the client adds
    // to it is the figure held to a tenth of a frame.
    const double added = (p99 - bareP99) / kFramePeriodSeconds;
    std::printf("%-56s %6.3f (target <= 0.1)\n", "p99 added beyond the plain thread, share of a frame:", added);
    if (!(added <= 0.1))
        targets.miss("p99 added delay");
    return targets.finish();
}
