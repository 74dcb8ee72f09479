// Reading a streamed answer: a reply of "data:" lines in the backend's shape, cut into chunks of
// random sizes as the network delivers them, parsed into pieces that grow the answer text. The
// baseline in the same run is a plain newline scan over the same chunks. Times are the thread's
// CPU time. Counters:
//   MB_per_s       reply bytes read per second (target: at least 50)
//   x_scan         reader time / newline-scan time over the same bytes
//   ns_per_line    reader time per line; constant across reply sizes when the cost is linear
//                  (target: at 4 MB at most twice what it is at 256 KB)
#include "RunRecorder.h"
#include "Targets.h"

#include "app/Engine/StreamLineReader.h"
#include "app/Engine/StreamModel.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <time.h>

namespace {

struct RecordedReply {
    std::vector<QByteArray> chunks;
    double bytes = 0;
    double lines = 0;
};

RecordedReply recordedReply(qsizetype targetBytes)
{
    static const QStringList pieces{"面试", "中", "我", "认为", "，", "design", " the", " system", " with",
                                    " a", "缓存", "。", "\n\n", "1.", " **", "并发", "**", " queue"};
    std::mt19937 rng(2024);
    QByteArray reply;
    int lines = 0;
    for (int i = 0; reply.size() < targetBytes; ++i) {
        const QJsonObject event{{"id", QStringLiteral("chatcmpl-%1").arg(i % 997)},
                                {"object", "chat.completion.chunk"},
                                {"created", 1717000000 + i / 50},
                                {"data", QJsonObject{{"content", pieces[rng() % pieces.size()]}, {"role", "assistant"}}}};
        reply += "data: " + QJsonDocument(event).toJson(QJsonDocument::Compact) + "\n\n";
        lines += 2;
    }
    reply += "data: {\"data\":{\"content\":\"@@\"}}\n";
    ++lines;

    RecordedReply recorded;
    for (qsizetype at = 0; at < reply.size();) {
        const qsizetype n = std::min<qsizetype>(reply.size() - at, 1 + rng() % 2048);
        recorded.chunks.push_back(reply.mid(at, n));
        at += n;
    }
    recorded.bytes = static_cast<double>(reply.size());
    recorded.lines = lines;
    return recorded;
}

qsizetype scanNewlines(const std::vector<QByteArray>& chunks)
{
    qsizetype count = 0;
    for (const auto& chunk : chunks) {
        const char* p = chunk.constData();
        const char* end = p + chunk.size();
        while ((p = static_cast<const char*>(std::memchr(p, '\n', end - p)))) {
            ++count;
            ++p;
        }
    }
    return count;
}

// The reading thread's own CPU time: what other programs on the machine do is not the reader's.
double threadSeconds()
{
    timespec t {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

void readStream(benchmark::State& state)
{
    const auto reply = recordedReply(state.range(0));
    double readerSeconds = 0;
    double scanSeconds = 0;
    for (auto _ : state) {
        const double t0 = threadSeconds();
        benchmark::DoNotOptimize(scanNewlines(reply.chunks));
        const double t1 = threadSeconds();

        StreamModel model;
        qsizetype seen = 0;
        model.setOnUpdate([&seen](const QString& text) { seen = text.size(); });
        StreamLineReader reader;
        for (const auto& chunk : reply.chunks)
            reader.consume(chunk, [] { return false; }, [&model](QStringView piece) { model.appendPiece(piece); });
        benchmark::DoNotOptimize(seen);
        const double t2 = threadSeconds();

        if (!reader.isEnded())
            state.SkipWithError("the reply's end marker was not seen");
        scanSeconds += t1 - t0;
        const double reading = t2 - t1;
        readerSeconds += reading;
        state.SetIterationTime(reading);
    }
    const double iterations = static_cast<double>(state.iterations());
    state.counters["MB_per_s"] = reply.bytes * iterations / readerSeconds / 1e6;
    state.counters["x_scan"] = readerSeconds / scanSeconds;
    state.counters["ns_per_line"] = readerSeconds * 1e9 / (reply.lines * iterations);
    state.counters["lines"] = reply.lines;
}

constexpr int kSizes[] = {256 << 10, 1 << 20, 4 << 20};

BENCHMARK(readStream)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Arg(kSizes[0])
    ->Arg(kSizes[1])
    ->Arg(kSizes[2]);

} // namespace

int main(int argc, char** argv)
{
    qm::bench::RunRecorder recorder;
    if (!recorder.run(argc, argv))
        return 1;

    qm::bench::Targets targets;
    std::printf("\n");
    for (const int size : kSizes) {
        const std::string name = "readStream/" + std::to_string(size);
        std::printf("%-48s %10.2f\n", (name + ", reader / newline scan:").c_str(), recorder.medianCounter(name, "x_scan"));
        targets.atLeast(name + ", read:", recorder.medianCounter(name, "MB_per_s"), 50, " MB/s", name + " MB/s");
    }
    const double perLineSmall = recorder.medianCounter("readStream/" + std::to_string(kSizes[0]), "ns_per_line");
    const double perLineLarge = recorder.medianCounter("readStream/" + std::to_string(kSizes[2]), "ns_per_line");
    targets.atMost("time per line, 4 MB / 256 KB:",
                   perLineSmall > 0 && perLineLarge > 0 ? perLineLarge / perLineSmall : -1, 2, "", "linear");
    return targets.finish();
}
