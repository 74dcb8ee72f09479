// Start-up of the application against a plain Qt window with one Chinese label and a line edit,
// both started the same way on an X server of the benchmark's own (Xvfb with openbox and a session
// bus): the time from launch until the window shows its finished first page, read back from the X
// server, and the resident memory once the first window (the login window, on a fresh profile)
// stands idle. The window's contents are read from the server from its map on, at every change,
// until they have stood still; the time figure is the first frame that already matches the settled
// frame (a few changed pixels aside: a text cursor, a focus frame, a latency figure). Runs are
// paired and alternate which program goes first; the figure is the median of the per-pair ratios.
// The application's backend is a local port that takes connections and keeps them waiting, so that
// no alert about an unreachable server is open when the memory is read.
//
//   startup [pairs]        (default 12 pairs, after one warm-up pair)
#include "Targets.h"

#include "fakes/ui/ChildProcess.h"
#include "fakes/ui/XWindowReader.h"

#include <xcb/xcb.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using qm::test::ChildProcess;
using qm::test::XWindowReader;
using Clock = std::chrono::steady_clock;
constexpr double kStartTarget = 1.5;
constexpr double kMemoryTarget = 2.5;
constexpr auto kIdle = std::chrono::milliseconds(2000);
// How long a program is given to end on SIGTERM before it is killed.
constexpr auto kGrace = std::chrono::milliseconds(3000);
// Read back at every chance this long after the map, then every few milliseconds.
constexpr auto kCloseWatch = std::chrono::milliseconds(700);
constexpr auto kLooseWatchStep = std::chrono::milliseconds(10);
// A frame is the finished page when at most this share of its pixels differ from the settled frame.
constexpr double kSameFrame = 0.02;

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Resident memory of a process, in kB.
long residentKb(pid_t pid)
{
    FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
    if (!f)
        return -1;
    char line[256];
    long kb = -1;
    while (std::fgets(line, sizeof line, f)) {
        if (std::strncmp(line, "VmRSS:", 6) == 0)
            kb = std::atol(line + 6);
    }
    std::fclose(f);
    return kb;
}

std::string makeDir(const std::string& path)
{
    ::mkdir(path.c_str(), 0700);
    return path;
}

struct Desktop {
    pid_t server = -1;
    pid_t wm = -1;
    pid_t bus = -1;
    std::string busAddress; // empty when no session bus could be started
    std::string display;
    xcb_connection_t* x = nullptr;
    xcb_window_t root = 0;
    std::optional<XWindowReader> windows; // once connected

    bool start()
    {
        int pipeFds[2];
        if (::pipe(pipeFds) != 0)
            return false;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
        // A display number of its own, well away from the low ones other sessions pick.
        int free = 300 + int(::getpid() % 600);
        while (::access(("/tmp/.X" + std::to_string(free) + "-lock").c_str(), F_OK) == 0)
            ++free;
        server = ChildProcess::spawn({"/usr/bin/Xvfb", ":" + std::to_string(free), "-displayfd",
                                      std::to_string(pipeFds[1]), "-screen", "0", "1280x800x24", "-nolisten", "tcp"},
                                     {"PATH=/usr/bin:/bin"}, &actions);
        posix_spawn_file_actions_destroy(&actions);
        ::close(pipeFds[1]);
        if (server < 0)
            return false;
        std::string number;
        char c;
        pollfd p{pipeFds[0], POLLIN, 0};
        while (::poll(&p, 1, 15000) > 0 && ::read(pipeFds[0], &c, 1) == 1 && c != '\n')
            number += c;
        ::close(pipeFds[0]);
        if (number.empty())
            return false;
        display = ":" + number;
        x = xcb_connect(display.c_str(), nullptr);
        if (xcb_connection_has_error(x))
            return false;
        root = xcb_setup_roots_iterator(xcb_get_setup(x)).data->root;

        startSessionBus();
        wm = ChildProcess::spawn({"/usr/bin/openbox"}, {"PATH=/usr/bin:/bin", "DISPLAY=" + display, "HOME=/tmp"});
        // Ready once it announces itself on the root window.
        xcb_intern_atom_reply_t* atom
            = xcb_intern_atom_reply(x, xcb_intern_atom(x, 0, 24, "_NET_SUPPORTING_WM_CHECK"), nullptr);
        const xcb_atom_t check = atom ? atom->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(atom);
        for (int i = 0; i < 1000; ++i) {
            xcb_get_property_reply_t* r
                = xcb_get_property_reply(x, xcb_get_property(x, 0, root, check, XCB_ATOM_WINDOW, 0, 1), nullptr);
            const bool ready = r && xcb_get_property_value_length(r) > 0;
            std::free(r);
            if (ready)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        windows.emplace(x);
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(x, root, XCB_CW_EVENT_MASK, &mask);
        xcb_flush(x);
        return true;
    }

    // A desktop session has a session bus, and programs reach it at start (accessibility, the
    // keychain, the global menu). Without one, the first to look forks to start one, which no
    // user's desktop makes them do.
    void startSessionBus()
    {
        int pipeFds[2];
        if (::pipe(pipeFds) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
        bus = ChildProcess::spawn({"/usr/bin/dbus-daemon", "--session", "--nofork", "--nopidfile",
                                   "--print-address=" + std::to_string(pipeFds[1])},
                                  {"PATH=/usr/bin:/bin", "DISPLAY=" + display, "HOME=/tmp"}, &actions);
        posix_spawn_file_actions_destroy(&actions);
        ::close(pipeFds[1]);
        char c;
        pollfd p{pipeFds[0], POLLIN, 0};
        while (bus > 0 && ::poll(&p, 1, 15000) > 0 && ::read(pipeFds[0], &c, 1) == 1 && c != '\n')
            busAddress += c;
        ::close(pipeFds[0]);
    }

    void drain()
    {
        while (xcb_generic_event_t* e = xcb_poll_for_event(x))
            std::free(e);
    }

    ~Desktop()
    {
        if (x)
            xcb_disconnect(x);
        ChildProcess::stop(wm, kGrace);
        ChildProcess::stop(bus, kGrace);
        ChildProcess::stop(server, kGrace);
    }
};

struct Run {
    double mapMs = 0;
    std::optional<double> finishedMs; // none: no frame matched the settled one
    bool firstFrameFinished = false;  // the first frame read back was already the finished page
    int framesBefore = 0;             // distinct frames the server showed before the finished page
    long rssKb = 0;
};

std::optional<Run> measure(Desktop& desktop, const std::string& program, const std::vector<std::string>& env)
{
    desktop.drain();
    const auto t0 = Clock::now();
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    posix_spawn_file_actions_addopen(&quiet, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&quiet, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    const pid_t pid = ChildProcess::spawn({program}, env, &quiet);
    posix_spawn_file_actions_destroy(&quiet);
    if (pid < 0)
        return std::nullopt;
    const xcb_window_t window = desktop.windows->waitForMap(pid, std::chrono::milliseconds(20000));
    const auto t1 = Clock::now();
    std::optional<Run> run;
    if (window != XCB_WINDOW_NONE) {
        // Every distinct frame, from the map until the window has stood idle.
        std::vector<XWindowReader::Frame> frames;
        while (Clock::now() - t1 < kIdle) {
            XWindowReader::Frame frame = desktop.windows->readBack(window);
            if (!frame.pixels.empty() && (frames.empty() || !(frames.back() == frame)))
                frames.push_back(std::move(frame));
            if (Clock::now() - t1 > kCloseWatch)
                std::this_thread::sleep_for(kLooseWatchStep);
        }
        run = Run{};
        run->mapMs = std::chrono::duration<double, std::milli>(t1 - t0).count();
        run->rssKb = residentKb(pid);
        if (!frames.empty()) {
            const XWindowReader::Frame& settled = frames.back();
            for (size_t i = 0; i < frames.size(); ++i) {
                if (XWindowReader::difference(frames[i], settled) <= kSameFrame) {
                    run->finishedMs = std::chrono::duration<double, std::milli>(frames[i].at - t0).count();
                    run->firstFrameFinished = i == 0;
                    run->framesBefore = int(i);
                    break;
                }
            }
        }
    }
    ChildProcess::stop(pid, kGrace);
    return run;
}

// A port on 127.0.0.1 that takes connections and never answers: the application's requests wait
// (well past the benchmark's idle time) instead of failing with an alert.
struct SilentBackend {
    int fd = -1;
    int port = 0;
    SilentBackend()
    {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(fd, 512) != 0
            || ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        port = ntohs(address.sin_port);
    }
    ~SilentBackend()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

} // namespace

int main(int argc, char** argv)
{
#if !defined(QM_QUILLMATE) || !defined(QM_BARE_WINDOW)
    (void)argc;
    (void)argv;
    qm::bench::Targets targets;
    targets.miss("the application is not built (QM_BUILD_APP=OFF)");
    return targets.finish();
#else
    const int pairs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 12;
    qm::bench::Targets targets;
    Desktop desktop;
    if (!desktop.start()) {
        targets.miss("no X server (Xvfb, openbox)");
        return targets.finish();
    }

    // A fresh profile of its own, kept across the runs (the first run creates the history store).
    char pattern[] = "/tmp/qm-startup-XXXXXX";
    const std::string home = ::mkdtemp(pattern);
    std::vector<std::string> env{
        "PATH=/usr/bin:/bin",
        "LANG=C.UTF-8",
        "DISPLAY=" + desktop.display,
        "QT_QPA_PLATFORM=xcb",
        "HOME=" + makeDir(home + "/home"),
        "XDG_CONFIG_HOME=" + makeDir(home + "/config"),
        "XDG_DATA_HOME=" + makeDir(home + "/data"),
        "XDG_CACHE_HOME=" + makeDir(home + "/cache"),
        "XDG_RUNTIME_DIR=" + makeDir(home + "/runtime"),
    };
    makeDir(home + "/home/Documents");
    if (desktop.busAddress.empty())
        std::printf("no session bus (dbus-daemon): both programs run without one\n");
    else
        env.push_back("DBUS_SESSION_BUS_ADDRESS=" + desktop.busAddress);

    SilentBackend backend;
    if (backend.port == 0) {
        targets.miss("no local port for the backend");
        return targets.finish();
    }
    const std::string host = "127.0.0.1:" + std::to_string(backend.port);
    if (FILE* ini = std::fopen((makeDir(home + "/config/Quillmate") + "/quillmate.ini").c_str(), "w")) {
        std::fprintf(ini, "[backend]\nchinaHost=%s\nmodelServiceHost=%s\nstaticFileHost=%s\n", host.c_str(),
                     host.c_str(), host.c_str());
        std::fclose(ini);
    }

    std::vector<double> appMap, bareMap, appMs, bareMs, ratios;
    std::vector<double> appKb, bareKb;
    int unmeasured = 0;
    int appWhole = 0;
    int bareWhole = 0;
    for (int i = -1; i < pairs; ++i) {
        const bool appFirst = i % 2 == 0;
        std::optional<Run> app, bare;
        if (appFirst)
            app = measure(desktop, QM_QUILLMATE, env);
        bare = measure(desktop, QM_BARE_WINDOW, env);
        if (!appFirst)
            app = measure(desktop, QM_QUILLMATE, env);
        if (!app || !bare) {
            targets.miss(std::string(!app ? "Quillmate" : "the bare window") + " showed no window");
            const int status = targets.finish();
            std::system(("rm -rf " + home).c_str());
            return status;
        }
        if (i < 0)
            continue; // warm-up: files into the page cache, the history store made
        appMap.push_back(app->mapMs);
        bareMap.push_back(bare->mapMs);
        appKb.push_back(double(app->rssKb));
        bareKb.push_back(double(bare->rssKb));
        appWhole += app->firstFrameFinished;
        bareWhole += bare->firstFrameFinished;
        auto shown = [](const std::optional<double>& ms) {
            char text[32];
            if (ms)
                std::snprintf(text, sizeof text, "%7.1f ms", *ms);
            else
                std::snprintf(text, sizeof text, "not measured");
            return std::string(text);
        };
        if (app->finishedMs && bare->finishedMs) {
            appMs.push_back(*app->finishedMs);
            bareMs.push_back(*bare->finishedMs);
            ratios.push_back(*app->finishedMs / *bare->finishedMs);
        } else {
            ++unmeasured;
        }
        std::printf("pair %2d: Quillmate map %6.1f, finished %s (%d frames before) %6.1f MB | bare map %6.1f, "
                    "finished %s (%d before) %6.1f MB",
                    i + 1, app->mapMs, shown(app->finishedMs).c_str(), app->framesBefore, app->rssKb / 1024.0,
                    bare->mapMs, shown(bare->finishedMs).c_str(), bare->framesBefore, bare->rssKb / 1024.0);
        if (app->finishedMs && bare->finishedMs)
            std::printf(" | ratio %.2f\n", *app->finishedMs / *bare->finishedMs);
        else
            std::printf(" | ratio not measured\n");
        std::fflush(stdout);
    }
    std::system(("rm -rf " + home).c_str());

    std::printf("window mapped: Quillmate %.1f ms, bare window %.1f ms (medians of %d pairs)\n", median(appMap),
                median(bareMap), pairs);
    std::printf("first frame read back already the finished page: Quillmate %d of %d runs, bare window %d of %d\n",
                appWhole, pairs, bareWhole, pairs);
    if (unmeasured > 0) {
        std::printf("start-up to the finished first page: not measured (%d of %d pairs showed no frame that matched "
                    "the settled one)\n",
                    unmeasured, pairs);
        targets.miss("start-up ratio");
    } else {
        const double startRatio = median(ratios);
        std::printf("start-up to the finished first page: Quillmate %.1f ms, bare window %.1f ms (medians of %d "
                    "pairs)\n",
                    median(appMs), median(bareMs), pairs);
        std::printf("start-up ratio (median of paired ratios): %.2f (target <= %.1f)\n", startRatio, kStartTarget);
        if (startRatio > kStartTarget)
            targets.miss("start-up ratio");
    }
    if (median(appKb) <= 0 || median(bareKb) <= 0) {
        std::printf("idle RSS at the login window: not measured\n");
        targets.miss("idle RSS ratio");
    } else {
        const double memoryRatio = median(appKb) / median(bareKb);
        std::printf("idle RSS at the login window: Quillmate %.1f MB, bare window %.1f MB, ratio %.2f (target <= "
                    "%.1f)\n",
                    median(appKb) / 1024.0, median(bareKb) / 1024.0, memoryRatio, kMemoryTarget);
        if (memoryRatio > kMemoryTarget)
            targets.miss("idle RSS ratio");
    }
    return targets.finish();
#endif
}
