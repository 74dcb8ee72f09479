// ctest-labels: journey
// The application's first window as the X server shows it, read back from the server from the
// window's map on: its first frame is already the finished login page (menu bar, fields, line
// chooser), not a black window, and nothing on it moves afterwards.
#include "fakes/ui/ChildProcess.h"
#include "fakes/ui/XWindowReader.h"

#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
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

namespace {

using qm::test::ChildProcess;
using qm::test::XWindowReader;
using Clock = std::chrono::steady_clock;
// How long a program is given to end on SIGTERM before it is killed.
constexpr auto kGrace = std::chrono::milliseconds(5000);
// No session bus: without an address a D-Bus client of the display would start one for it through
// dbus-x11, with whatever the host activates there (a keyring and its prompt).
constexpr const char* kNoBus = "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/bus";

// An X server with a window manager, of the test's own.
class Display {
public:
    Display()
    {
        if (::access("/usr/bin/Xvfb", X_OK) != 0 || ::access("/usr/bin/openbox", X_OK) != 0)
            return;
        int fds[2];
        if (::pipe(fds) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        server_ = ChildProcess::spawn({"/usr/bin/Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0",
                                       "1280x800x24", "-nolisten", "tcp"},
                                      {"PATH=/usr/bin:/bin"}, &actions);
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        std::string number;
        char c;
        pollfd p{fds[0], POLLIN, 0};
        while (server_ > 0 && ::poll(&p, 1, 15000) > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n')
            number += c;
        ::close(fds[0]);
        if (number.empty())
            return;
        name_ = ":" + number;
        x_ = xcb_connect(name_.c_str(), nullptr);
        if (xcb_connection_has_error(x_))
            return;
        root_ = xcb_setup_roots_iterator(xcb_get_setup(x_)).data->root;
        posix_spawn_file_actions_t quiet;
        posix_spawn_file_actions_init(&quiet);
        posix_spawn_file_actions_addopen(&quiet, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        wm_ = ChildProcess::spawn({"/usr/bin/openbox"},
                                  {"PATH=/usr/bin:/bin", "DISPLAY=" + name_, "HOME=/tmp", kNoBus},
                                  &quiet);
        posix_spawn_file_actions_destroy(&quiet);
        const xcb_atom_t check = atom("_NET_SUPPORTING_WM_CHECK");
        for (int i = 0; i < 1000 && !ready_; ++i) {
            xcb_get_property_reply_t* r
                = xcb_get_property_reply(x_, xcb_get_property(x_, 0, root_, check, XCB_ATOM_WINDOW, 0, 1), nullptr);
            ready_ = r && xcb_get_property_value_length(r) > 0;
            std::free(r);
            if (!ready_)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        windows_.emplace(x_);
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(x_, root_, XCB_CW_EVENT_MASK, &mask);
        xcb_flush(x_);
    }

    ~Display()
    {
        if (x_)
            xcb_disconnect(x_);
        ChildProcess::stop(wm_, kGrace);
        ChildProcess::stop(server_, kGrace);
    }

    bool ready() const { return ready_; }
    const std::string& name() const { return name_; }
    xcb_connection_t* connection() const { return x_; }
    XWindowReader& windows() { return *windows_; }

private:
    xcb_atom_t atom(const char* name)
    {
        xcb_intern_atom_reply_t* r
            = xcb_intern_atom_reply(x_, xcb_intern_atom(x_, 0, uint16_t(std::strlen(name)), name), nullptr);
        const xcb_atom_t a = r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(r);
        return a;
    }

    pid_t server_ = -1;
    pid_t wm_ = -1;
    std::string name_;
    xcb_connection_t* x_ = nullptr;
    xcb_window_t root_ = 0;
    std::optional<XWindowReader> windows_;
    bool ready_ = false;
};

// A backend that takes connections and keeps them waiting: no reply, so no alert and no change
// of the page while the test watches it.
struct SilentPort {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int port = 0;
    SilentPort()
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), length) == 0 && ::listen(fd, 64) == 0
            && ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            port = ntohs(address.sin_port);
    }
    ~SilentPort() { ::close(fd); }
};

// A text cursor and a focus frame may come and go; a black window, a page that moves or a part
// that fills in later changes far more.
constexpr double kSamePicture = 0.02;

// What legitimately differs between the first frame and a later one is what the field that takes
// the focus changes: the outline of its frame (a ring a few pixels wide) and its text cursor (a
// line a pixel or two wide across the field). So every pixel that differs lies on the ring of the
// box that bounds the differences, or in a caret's share of its inside; a strip of the page that
// came late puts differing pixels well inside that box.
constexpr int kFocusRing = 3;
struct Difference {
    size_t pixels = 0; // that differ at all
    size_t inside = 0; // of those, off the ring of the box that bounds them
    int boxHeight = 0;
};

Difference differenceOf(const XWindowReader::Frame& a, const XWindowReader::Frame& b)
{
    Difference d;
    if (a.width != b.width || a.height != b.height)
        return {size_t(-1), size_t(-1), 0};
    int left = a.width, top = a.height, right = -1, bottom = -1;
    for (int y = 0; y < a.height; ++y) {
        for (int x = 0; x < a.width; ++x) {
            const size_t k = size_t(y) * size_t(a.width) + size_t(x);
            if (a.pixels[k] == b.pixels[k])
                continue;
            ++d.pixels;
            left = std::min(left, x);
            right = std::max(right, x);
            top = std::min(top, y);
            bottom = std::max(bottom, y);
        }
    }
    if (d.pixels == 0)
        return d;
    d.boxHeight = bottom - top + 1;
    for (int y = top + kFocusRing; y <= bottom - kFocusRing; ++y) {
        for (int x = left + kFocusRing; x <= right - kFocusRing; ++x) {
            const size_t k = size_t(y) * size_t(a.width) + size_t(x);
            d.inside += a.pixels[k] != b.pixels[k];
        }
    }
    return d;
}

// Paints the whole of `window` in one colour from the test's own connection (it draws over the
// application's pixels without telling it), then has the server clear it to its background without
// telling the application either: a window with no background keeps what is there, one whose
// background is still the picture handed over before the map shows that picture again. The share
// of the window that kept the colour.
double keptAfterClear(xcb_connection_t* x, xcb_window_t window, XWindowReader& reader)
{
    constexpr uint32_t kProbe = 0xff00ff;
    const XWindowReader::Frame before = reader.readBack(window);
    if (before.pixels.empty())
        return 0;
    const xcb_gcontext_t gc = xcb_generate_id(x);
    xcb_create_gc(x, gc, window, XCB_GC_FOREGROUND, &kProbe);
    const xcb_rectangle_t whole{0, 0, uint16_t(before.width), uint16_t(before.height)};
    xcb_poly_fill_rectangle(x, window, gc, 1, &whole);
    xcb_free_gc(x, gc);
    xcb_clear_area(x, 0, window, 0, 0, 0, 0);
    const XWindowReader::Frame after = reader.readBack(window); // after both, in order
    if (after.pixels.empty())
        return 0;
    size_t kept = 0;
    for (uint32_t p : after.pixels)
        kept += p == kProbe;
    return double(kept) / double(after.pixels.size());
}

TEST(FirstFrame, theLoginWindowIsMappedWithItsFinishedPageAndNothingMovesAfterwards)
{
    Display display;
    if (!display.ready())
        GTEST_SKIP() << "Xvfb or openbox missing";
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const std::string dir = home.path().toStdString();
    for (const char* sub : {"/home", "/home/Documents", "/config", "/config/Quillmate", "/data", "/cache", "/runtime"})
        ::mkdir((dir + sub).c_str(), 0700);
    SilentPort backend;
    ASSERT_NE(backend.port, 0);
    const std::string host = "127.0.0.1:" + std::to_string(backend.port);
    FILE* ini = std::fopen((dir + "/config/Quillmate/quillmate.ini").c_str(), "w");
    ASSERT_NE(ini, nullptr);
    std::fprintf(ini, "[backend]\nchinaHost=%s\nmodelServiceHost=%s\nstaticFileHost=%s\n", host.c_str(), host.c_str(),
                 host.c_str());
    std::fclose(ini);

    // Two starts: the first makes the profile (the history store), the second starts as a user's does.
    for (int start = 0; start < 2; ++start) {
        SCOPED_TRACE(start == 0 ? "first start on a fresh profile" : "second start");
        posix_spawn_file_actions_t quiet;
        posix_spawn_file_actions_init(&quiet);
        posix_spawn_file_actions_addopen(&quiet, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        const std::string log = dir + "/app-" + std::to_string(start) + ".log";
        posix_spawn_file_actions_addopen(&quiet, STDERR_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const pid_t app = ChildProcess::spawn({QM_QUILLMATE},
                                              {"PATH=/usr/bin:/bin", "LANG=C.UTF-8", "DISPLAY=" + display.name(),
                                               "QT_QPA_PLATFORM=xcb", "HOME=" + dir + "/home",
                                               "XDG_CONFIG_HOME=" + dir + "/config", "XDG_DATA_HOME=" + dir + "/data",
                                               "XDG_CACHE_HOME=" + dir + "/cache",
                                               "XDG_RUNTIME_DIR=" + dir + "/runtime", kNoBus},
                                              &quiet);
        posix_spawn_file_actions_destroy(&quiet);
        ASSERT_GT(app, 0);
        const xcb_window_t window = display.windows().waitForMap(app, std::chrono::seconds(30));
        if (window == XCB_WINDOW_NONE) {
            ChildProcess::stop(app, kGrace);
            FAIL() << "no window was mapped";
        }
        // Every distinct frame the server shows from the map on, for a while after the page has
        // had every chance to settle.
        std::vector<XWindowReader::Frame> frames;
        const auto until = Clock::now() + std::chrono::milliseconds(1500);
        while (Clock::now() < until) {
            XWindowReader::Frame frame = display.windows().readBack(window);
            if (!frame.pixels.empty() && (frames.empty() || !(frames.back() == frame)))
                frames.push_back(std::move(frame));
        }
        // Once the window has painted itself the picture handed over ahead is no longer its
        // background (a later resize would show it stale): clearing the window to its background
        // leaves what is drawn there. And what the window shows then is its own page: exposed
        // again, it paints the page the first frame showed.
        const double kept = keptAfterClear(display.connection(), window, display.windows());
        EXPECT_GE(kept, 0.99) << "the window's background still holds a picture (kept " << kept << ")";
        xcb_clear_area(display.connection(), 1, window, 0, 0, 0, 0);
        xcb_flush(display.connection());
        XWindowReader::Frame repainted;
        const auto repaintUntil = Clock::now() + std::chrono::seconds(5);
        do {
            repainted = display.windows().readBack(window);
        } while (Clock::now() < repaintUntil && !frames.empty()
                 && XWindowReader::difference(frames.front(), repainted) > kSamePicture);
        ChildProcess::stop(app, kGrace);
        // A warm-up thread that reached Qt before the main thread did would have become Qt's main
        // thread: event filters installed from the real one (the menu bar's) then do nothing.
        std::string text;
        if (FILE* f = std::fopen(log.c_str(), "r")) {
            char buffer[4096];
            size_t n;
            while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
                text.append(buffer, n);
            std::fclose(f);
        }
        EXPECT_EQ(text.find("was not created in the main() thread"), std::string::npos) << text;
        ASSERT_FALSE(frames.empty());
        for (size_t i = 1; i < frames.size(); ++i) {
            EXPECT_LE(XWindowReader::difference(frames.front(), frames[i]), kSamePicture)
                << "frame " << i << " of " << frames.size() << " differs from the first frame shown ("
                << frames.front().width << "x" << frames.front().height << " then " << frames[i].width << "x"
                << frames[i].height << ")";
            const Difference d = differenceOf(frames.front(), frames[i]);
            EXPECT_LE(d.inside, size_t(2 * d.boxHeight))
                << "frame " << i << ": " << d.pixels << " pixels differ from the first frame shown, " << d.inside
                << " of them more than a focus frame or a text cursor";
        }
        const Difference d = differenceOf(frames.front(), repainted);
        EXPECT_LE(d.inside, size_t(2 * d.boxHeight))
            << "exposed again, the window shows another page: " << d.pixels << " pixels differ, " << d.inside
            << " of them more than a focus frame or a text cursor";
    }
}

} // namespace
