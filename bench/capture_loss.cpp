// Capture under load, measured in both modes (microphone: the desktop's default source; system
// sound: the desktop's default sink through the router's multi-output device and the loopback
// driver). A numbered click train is played into a private PulseAudio daemon for 60 s while
// processes spin on twice as many cores as the machine has; the recorder's frames and its WAV
// file are compared with what was played, as a plain reader of the sink's monitor got it (the
// daemon is an ordinary process and may itself, starved, leave a gap in what it plays: that is
// not counted against the chain, and the reference's own figures are printed).
// Each mode runs three times. Targets: in every run, no sample lost or made up (between the first
// and the last click, within a sample) and every click interval within 1 ms, in the frames and in
// the file, judged against the reference only where the reference itself heard every click (a run
// whose reference missed some is judged against the train itself, and says so); the capture
// chain's threads (the audio server's IO thread, the desktop's sound thread, the audio queue's
// thread and the WAV writer's) use at most 4 % of a core and switch context at most 300 times a
// second, on the median of the three runs. The whole process's figures are printed beside them
// (they add this program's player). A mode that did not run (or was left out by naming the other)
// is not measured, and counts as missed; the program exits non-zero when a target is missed.

#include "Targets.h"

#include "app/Engine/QMAudioRouter.h"
#include "app/Engine/QMRecorderManager.h"
#include "app/Engine/WavFile.h"
#include "fakes/audio/ClickPlayer.h"
#include "fakes/audio/ClickTrain.h"
#include "fakes/audio/CpuLoad.h"
#include "fakes/audio/MonitorRecorder.h"
#include "fakes/audio/PrivatePulseAudio.h"
#include "platform/audioserver/AudioServer.h"
#include "platform/audiotoolbox/DeviceAudioQueue.h"
#include "platform/audiotoolbox/ServerInputSource.h"
#include "platform/dispatch/ManualExecutor.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <thread>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

using namespace qm;
using namespace qm::test;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kClicks = 120; // 60 s
constexpr int kRunsPerMode = 3;
constexpr double kMaxCpuShare = 0.04;
constexpr double kMaxSwitchesPerSecond = 300;
constexpr double kMaxIntervalErrorMs = 1.0;
// Thread names as the kernel keeps them (at most 15 characters): the WAV writer is the serial
// queue "audio.write.queue".
const char* const kChainThreads[] = {"qm.audio.io", "qm.desktop", "audio.queue.in", "audio.write.que"};

struct Usage {
    double cpuSeconds = 0;
    double switches = 0;
};

std::string readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll().toStdString() : std::string();
}

// CPU time and context switches of this process's threads, by thread name.
std::map<std::string, Usage> threadUsage()
{
    std::map<std::string, Usage> out;
    const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
    for (const QString& tid : QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QString base = QStringLiteral("/proc/self/task/") + tid;
        std::string name = readFile(base + QStringLiteral("/comm"));
        while (!name.empty() && name.back() == '\n')
            name.pop_back();
        const std::string stat = readFile(base + QStringLiteral("/stat"));
        const auto close = stat.rfind(')');
        if (close == std::string::npos)
            continue;
        // Fields after the name: state is the 3rd field; utime and stime are the 14th and 15th.
        std::vector<std::string> fields;
        std::size_t at = close + 2;
        while (at < stat.size()) {
            const auto space = stat.find(' ', at);
            fields.push_back(stat.substr(at, space == std::string::npos ? std::string::npos : space - at));
            if (space == std::string::npos)
                break;
            at = space + 1;
        }
        if (fields.size() < 13)
            continue;
        Usage& u = out[name];
        u.cpuSeconds += (std::stod(fields[11]) + std::stod(fields[12])) / tick;
        const std::string status = readFile(base + QStringLiteral("/status"));
        for (const char* key : {"voluntary_ctxt_switches:", "nonvoluntary_ctxt_switches:"}) {
            const auto k = status.find(key);
            if (k != std::string::npos)
                u.switches += std::stod(status.substr(k + std::strlen(key)));
        }
    }
    return out;
}

std::string loadAverage()
{
    const std::string s = readFile(QStringLiteral("/proc/loadavg"));
    return s.substr(0, s.find(' ', s.find(' ', s.find(' ') + 1) + 1));
}

// What the recorder hands out, kept on the audio queue's thread, which is part of what is measured:
// the storage is made and touched before the run, so that keeping a frame is one copy, not the
// page faults and reallocations of a growing vector.
struct Collected {
    std::mutex mutex;
    std::vector<int16_t> kept = std::vector<int16_t>(std::size_t(16000) * 90, 1);
    std::size_t count = 0;
    void take(const QByteArray& frame)
    {
        const auto* s = reinterpret_cast<const int16_t*>(frame.constData());
        const auto n = static_cast<std::size_t>(frame.size() / 2);
        std::lock_guard lock(mutex);
        if (count + n > kept.size())
            kept.resize(std::max(kept.size() * 2, count + n));
        std::memcpy(kept.data() + count, s, n * sizeof(int16_t));
        count += n;
    }
    std::vector<float> samples()
    {
        std::lock_guard lock(mutex);
        std::vector<float> out(count);
        for (std::size_t i = 0; i < count; ++i)
            out[i] = static_cast<float>(kept[i] / 32768.0);
        return out;
    }
};

struct Outcome {
    bool ran = false;
    bool lossless = false;
    bool threadsSeen = false; // every thread of the chain was there to be measured
    double cpuShare = 0;      // of a core, the chain's threads together
    double switchesPerSecond = 0;
};

bool printReport(const char* what, const ClickTrain& train, const ClickTrain::Report& r, double rate = 16000)
{
    const bool ok = r.found == train.clicks() && r.missing == 0 && r.numbersAgree && std::fabs(r.lostSamples) < 1.0
        && r.worstIntervalErrorMs <= kMaxIntervalErrorMs;
    std::printf("  %-9s %d of %d clicks found, %d missing, numbers %s, samples lost %.2f (%.0f kHz), worst interval "
                "error %.3f ms: %s\n",
                what, r.found, train.clicks(), r.missing, r.numbersAgree ? "in order" : "OUT OF ORDER", r.lostSamples,
                rate / 1000, r.worstIntervalErrorMs, ok ? "met" : "NOT met");
    return ok;
}

// A recording against the reference where the reference heard every click: the same clicks, and
// no sample lost or made up nor any interval off over the judged stretches.
bool printJudged(const char* what, const ClickTrain::Report& heard, const ClickTrain::Judged& j)
{
    const ClickTrain::Report& r = j.report;
    if (!j.sameClicks) {
        std::printf("  %-9s %d clicks found where the reference has %d%s: NOT met\n", what, r.found, heard.found,
                    r.found == heard.found ? ", numbered otherwise" : "");
        return false;
    }
    if (j.judged == 0) {
        std::printf("  %-9s not measured: the reference missed a click in every interval\n", what);
        return false;
    }
    const bool ok = std::fabs(r.lostSamples) < 1.0 && r.worstIntervalErrorMs <= kMaxIntervalErrorMs;
    std::printf("  %-9s the reference's %d clicks, samples lost %.2f, worst interval error %.3f ms over %d of %d "
                "intervals%s: %s\n",
                what, heard.found, r.lostSamples, r.worstIntervalErrorMs, j.judged, j.intervals,
                j.judged < j.intervals ? " (the reference missed clicks in the others)" : "", ok ? "met" : "NOT met");
    return ok;
}

Outcome run(bool systemSound)
{
    Outcome o;
    const char* mode = systemSound ? "system sound" : "microphone";
    PrivatePulseAudio pulse({QStringLiteral("desk")});
    if (!pulse.isRunning()) {
        std::printf("%s: no private PulseAudio daemon (is pulseaudio installed?)\n", mode);
        return o;
    }
    AudioServer::Options options;
    options.plugInFolder = AudioServer::defaultPlugInFolder();
    options.desktopServer = pulse.server();
    AudioServer server(options);
    ManualExecutor main;
    QMAudioRouter router(server, main);
    if (systemSound) {
        if (server.loadPlugIns() < 1) {
            std::printf("%s: the loopback driver is not built in %s\n", mode, qPrintable(options.plugInFolder));
            return o;
        }
        router.switchToSystemAudio();
        main.advance(1);
        if (server.desktopPlaybackDevice() == 0) {
            std::printf("%s: system sound was not routed\n", mode);
            return o;
        }
    }

    QTemporaryDir temp;
    Paths paths(temp.filePath(QStringLiteral("Documents")));
    QDir().mkpath(paths.documents());
    DeviceAudioQueueFactory queues([&] { return std::make_unique<ServerInputSource>(server); });
    QMRecorderManager manager(queues, main, paths);
    Collected frames;
    manager.setAudioDataSubject([&](const QByteArray& frame) { frames.take(frame); });
    manager.startRecording(QStringLiteral("capture.wav"));

    const ClickTrain train(kClicks, static_cast<int>(1.5 * ClickTrain::kRate));
    const std::string loadBefore = loadAverage();
    double seconds = 0;
    std::map<std::string, Usage> before, after;
    std::vector<float> referenceSamples;
    int processes = 0;
    bool played = false;
    {
        MonitorRecorder reference(pulse.server());
        CpuLoad load(CpuLoad::twiceTheCores());
        processes = load.processes();
        before = threadUsage();
        const auto start = Clock::now();
        ClickPlayer player(pulse.server(), train);
        played = player.finish();
        after = threadUsage();
        seconds = std::chrono::duration<double>(Clock::now() - start).count();
        QThread::msleep(100);
        referenceSamples = reference.finish();
    }
    const std::string loadAfter = loadAverage();
    QThread::msleep(300); // what is still on its way
    manager.stopRecording();
    main.runPending();
    router.restoreDevices();
    if (!played) {
        std::printf("%s: the player could not play the click train\n", mode);
        return o;
    }

    std::printf("%s, %d clicks over %.1f s, %d spinning processes, load average %s before, %s after:\n", mode,
                train.clicks(), seconds, processes, loadBefore.c_str(), loadAfter.c_str());
    const std::vector<float> recorded = frames.samples();
    const ClickTrain::Report heard = train.compare(referenceSamples, 48000);
    printReport("reference", train, heard, 48000);
    printReport("absolute", train, train.compare(recorded, 16000));
    // The reference excuses what the sound server itself did to the train, but only where it heard
    // every click: where it missed one, a loss of the chain there would pass unseen, so that
    // stretch is not judged, and the report says how much was.
    std::printf("  the frames and the file against the reference, where it heard every click:\n");
    const bool framesOk = printJudged("frames", heard, train.compareWhereReferenceWhole(recorded, 16000, referenceSamples, 48000));
    const WavFile wav = WavFile::read(manager.outputFileURL());
    bool wavOk = wav.ok && wav.sampleRate == 16000 && wav.channels == 1;
    if (wavOk)
        wavOk = printJudged("WAV", heard,
                            train.compareWhereReferenceWhole(wav.samples, wav.sampleRate, referenceSamples, 48000));
    else
        std::printf("  WAV       not readable: NOT met\n");

    Usage chain, process;
    o.threadsSeen = true;
    for (const char* c : kChainThreads) {
        if (!after.count(c)) {
            std::printf("    %-15s not measured: the thread was not found\n", c);
            o.threadsSeen = false;
        }
    }
    for (const auto& [name, u] : after) {
        const Usage b = before.count(name) ? before.at(name) : Usage{};
        const Usage d{u.cpuSeconds - b.cpuSeconds, u.switches - b.switches};
        process.cpuSeconds += d.cpuSeconds;
        process.switches += d.switches;
        for (const char* c : kChainThreads)
            if (name == c) {
                chain.cpuSeconds += d.cpuSeconds;
                chain.switches += d.switches;
                std::printf("    %-15s %5.2f %% of a core, %6.1f context switches/s\n", name.c_str(),
                            100 * d.cpuSeconds / seconds, d.switches / seconds);
            }
    }
    o.cpuShare = chain.cpuSeconds / seconds;
    o.switchesPerSecond = chain.switches / seconds;
    std::printf("  chain   %.2f %% of a core, %.1f context switches/s (this run)\n", 100 * o.cpuShare,
                o.switchesPerSecond);
    std::printf("  process %.2f %% of a core, %.1f context switches/s (with the player)\n",
                100 * process.cpuSeconds / seconds, process.switches / seconds);
    o.ran = true;
    o.lossless = framesOk && wavOk;
    return o;
}

} // namespace

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // One mode only when named ("microphone" or "system"), both otherwise; the other is then not
    // measured.
    const std::string only = argc > 1 ? argv[1] : "";
    qm::bench::Targets targets;
    std::vector<std::string> summary;
    for (const bool systemSound : {false, true}) {
        const std::string mode = systemSound ? "system sound" : "microphone";
        if ((only == "microphone" && systemSound) || (only == "system" && !systemSound)) {
            summary.push_back(mode + ": not measured");
            targets.miss(mode + " not measured");
            continue;
        }
        std::vector<double> cpu, switches;
        bool lossless = true;
        bool measured = true;
        for (int i = 1; i <= kRunsPerMode; ++i) {
            std::printf("-- %s, run %d of %d\n", mode.c_str(), i, kRunsPerMode);
            const Outcome o = run(systemSound);
            if (!o.ran || !o.threadsSeen) {
                measured = false;
                break;
            }
            lossless = lossless && o.lossless;
            cpu.push_back(o.cpuShare);
            switches.push_back(o.switchesPerSecond);
        }
        if (!measured) {
            summary.push_back(mode + ": not measured");
            targets.miss(mode + " not measured");
            continue;
        }
        const double cpuMedian = median(cpu), switchesMedian = median(switches);
        const bool cheap = cpuMedian <= kMaxCpuShare && switchesMedian <= kMaxSwitchesPerSecond;
        char line[256];
        std::snprintf(line, sizeof line,
                      "%s: lossless in %s; chain (median of %d runs) %.2f %% of a core (target <= %.0f), "
                      "%.1f context switches/s (target <= %.0f): %s",
                      mode.c_str(), lossless ? "every run" : "NOT every run", kRunsPerMode, 100 * cpuMedian,
                      100 * kMaxCpuShare, switchesMedian, kMaxSwitchesPerSecond, cheap ? "met" : "NOT met");
        summary.push_back(line);
        if (!lossless)
            targets.miss(mode + " lossless");
        if (!cheap)
            targets.miss(mode + " cpu/context switches");
    }
    for (const auto& line : summary)
        std::printf("%s\n", line.c_str());
    return targets.finish();
}
