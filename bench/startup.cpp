// Start-up of the application against the plainest Qt window, both started the same way on an X
// server of the benchmark's own (Xvfb with openbox and a session bus): the time from launch until
// the first window is mapped, and the resident memory once the first window (the login window, on
// a fresh profile) stands idle. Runs are paired and alternate which program goes first; the time
// figure is the median of the per-pair ratios.
//
//   startup [pairs]        (default 12 pairs, after one warm-up pair)
#include <xcb/xcb.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
constexpr double kStartTarget = 1.5;
constexpr double kMemoryTarget = 2.5;
constexpr auto kIdle = std::chrono::milliseconds(2000);

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env,
            posix_spawn_file_actions_t* actions = nullptr)
{
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<char*> envp;
    for (const std::string& e : env)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, args[0], actions, nullptr, args.data(), envp.data()) != 0)
        return -1;
    return pid;
}

void stop(pid_t pid)
{
    if (pid <= 0)
        return;
    ::kill(pid, SIGTERM);
    for (int i = 0; i < 300; ++i) {
        if (::waitpid(pid, nullptr, WNOHANG) == pid)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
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
    xcb_atom_t pidAtom = XCB_ATOM_NONE;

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
        server = spawn({"/usr/bin/Xvfb", ":" + std::to_string(free), "-displayfd", std::to_string(pipeFds[1]), "-screen",
                        "0", "1280x800x24", "-nolisten", "tcp"},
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
        wm = spawn({"/usr/bin/openbox"}, {"PATH=/usr/bin:/bin", "DISPLAY=" + display, "HOME=/tmp"});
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
        xcb_intern_atom_reply_t* pidReply = xcb_intern_atom_reply(x, xcb_intern_atom(x, 0, 11, "_NET_WM_PID"), nullptr);
        pidAtom = pidReply ? pidReply->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(pidReply);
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
        bus = spawn({"/usr/bin/dbus-daemon", "--session", "--nofork", "--nopidfile",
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

    // Whether `window` or a window below it (a frame's client) belongs to process `pid`.
    bool belongsTo(xcb_window_t window, pid_t pid, int depth = 0)
    {
        xcb_get_property_reply_t* r
            = xcb_get_property_reply(x, xcb_get_property(x, 0, window, pidAtom, XCB_ATOM_CARDINAL, 0, 1), nullptr);
        const bool own = r && xcb_get_property_value_length(r) == 4
            && *static_cast<const uint32_t*>(xcb_get_property_value(r)) == uint32_t(pid);
        std::free(r);
        if (own || depth >= 2)
            return own;
        xcb_query_tree_reply_t* tree = xcb_query_tree_reply(x, xcb_query_tree(x, window), nullptr);
        bool found = false;
        if (tree) {
            const xcb_window_t* children = xcb_query_tree_children(tree);
            for (int i = 0; i < xcb_query_tree_children_length(tree) && !found; ++i)
                found = belongsTo(children[i], pid, depth + 1);
        }
        std::free(tree);
        return found;
    }

    // Waits until a top-level window of process `pid` is mapped (its window-manager frame, or
    // the window itself without one), at most `timeout`.
    bool waitForMap(pid_t pid, std::chrono::milliseconds timeout)
    {
        const auto deadline = Clock::now() + timeout;
        for (;;) {
            while (xcb_generic_event_t* e = xcb_poll_for_event(x)) {
                bool mapped = false;
                if ((e->response_type & ~0x80) == XCB_MAP_NOTIFY) {
                    const auto* map = reinterpret_cast<xcb_map_notify_event_t*>(e);
                    mapped = !map->override_redirect && belongsTo(map->window, pid);
                }
                std::free(e);
                if (mapped)
                    return true;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0)
                return false;
            pollfd p{xcb_get_file_descriptor(x), POLLIN, 0};
            ::poll(&p, 1, int(left.count()));
        }
    }

    ~Desktop()
    {
        if (x)
            xcb_disconnect(x);
        stop(wm);
        stop(bus);
        stop(server);
    }
};

struct Run {
    double ms = 0;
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
    const pid_t pid = spawn({program}, env, &quiet);
    posix_spawn_file_actions_destroy(&quiet);
    if (pid < 0)
        return std::nullopt;
    const bool mapped = desktop.waitForMap(pid, std::chrono::milliseconds(20000));
    const auto t1 = Clock::now();
    std::optional<Run> run;
    if (mapped) {
        std::this_thread::sleep_for(kIdle);
        run = Run{std::chrono::duration<double, std::milli>(t1 - t0).count(), residentKb(pid)};
    }
    stop(pid);
    return run;
}

} // namespace

int main(int argc, char** argv)
{
#if !defined(QM_QUILLMATE) || !defined(QM_BARE_WINDOW)
    (void)argc;
    (void)argv;
    std::printf("targets missed: the application is not built (QM_BUILD_APP=OFF)\n");
    return 1;
#else
    const int pairs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 12;
    Desktop desktop;
    if (!desktop.start()) {
        std::printf("targets missed: no X server (Xvfb, openbox)\n");
        return 1;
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

    std::vector<double> appMs, bareMs, ratios;
    std::vector<double> appKb, bareKb;
    for (int i = -1; i < pairs; ++i) {
        const bool appFirst = i % 2 == 0;
        std::optional<Run> app, bare;
        if (appFirst)
            app = measure(desktop, QM_QUILLMATE, env);
        bare = measure(desktop, QM_BARE_WINDOW, env);
        if (!appFirst)
            app = measure(desktop, QM_QUILLMATE, env);
        if (!app || !bare) {
            std::printf("targets missed: %s showed no window\n", !app ? "Quillmate" : "the bare window");
            std::system(("rm -rf " + home).c_str());
            return 1;
        }
        if (i < 0)
            continue; // warm-up: files into the page cache, the history store made
        appMs.push_back(app->ms);
        bareMs.push_back(bare->ms);
        ratios.push_back(app->ms / bare->ms);
        appKb.push_back(double(app->rssKb));
        bareKb.push_back(double(bare->rssKb));
        std::printf("pair %2d: Quillmate %7.1f ms %6.1f MB | bare %7.1f ms %6.1f MB | ratio %.2f\n", i + 1, app->ms,
                    app->rssKb / 1024.0, bare->ms, bare->rssKb / 1024.0, app->ms / bare->ms);
        std::fflush(stdout);
    }
    std::system(("rm -rf " + home).c_str());

    const double startRatio = median(ratios);
    const double memoryRatio = median(appKb) / median(bareKb);
    std::printf("start-up to the first window mapped: Quillmate %.1f ms, bare window %.1f ms (medians of %d pairs)\n",
                median(appMs), median(bareMs), pairs);
    std::printf("start-up ratio (median of paired ratios): %.2f (target <= %.1f)\n", startRatio, kStartTarget);
    std::printf("idle RSS at the login window: Quillmate %.1f MB, bare window %.1f MB, ratio %.2f (target <= %.1f)\n",
                median(appKb) / 1024.0, median(bareKb) / 1024.0, memoryRatio, kMemoryTarget);
    std::string missed;
    if (startRatio > kStartTarget)
        missed += "start-up ratio";
    if (memoryRatio > kMemoryTarget)
        missed += std::string(missed.empty() ? "" : ", ") + "idle RSS ratio";
    if (missed.empty())
        std::printf("targets met\n");
    else
        std::printf("targets missed: %s\n", missed.c_str());
    return missed.empty() ? 0 : 1;
#endif
}
