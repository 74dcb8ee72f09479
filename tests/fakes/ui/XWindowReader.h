#pragma once

#include <xcb/xcb.h>

#include <chrono>
#include <cstdint>
#include <sys/types.h>
#include <vector>

namespace qm::test {

// What an X server shows of another process's window, read back from the server: the top-level
// window the process maps, and its pixels at a moment. It works over the caller's connection, which
// must outlive it and on whose root window the caller has selected substructure notifications (so
// that maps are seen); it is used from one thread.
class XWindowReader {
public:
    using Clock = std::chrono::steady_clock;

    struct Frame {
        int width = 0;
        int height = 0;
        std::vector<uint32_t> pixels; // 0xRRGGBB row by row; empty when the server showed nothing
        Clock::time_point at;          // when the server answered
        // The same picture; when it was read does not count.
        bool operator==(const Frame& o) const { return width == o.width && height == o.height && pixels == o.pixels; }
    };

    explicit XWindowReader(xcb_connection_t* x);

    // Waits until a top-level window of process `pid` is mapped (its window-manager frame, or the
    // window itself without one), at most `timeout`; gives the process's own window, or none.
    xcb_window_t waitForMap(pid_t pid, std::chrono::milliseconds timeout);
    // What the server shows of `window` now; no pixels when it shows nothing (unmapped).
    Frame readBack(xcb_window_t window);

    // The share of pixels in which two frames differ; 1 when their sizes differ or they are empty.
    static double difference(const Frame& a, const Frame& b);

private:
    // `window` or a window below it (a frame's client) that belongs to process `pid`, or none.
    xcb_window_t ownWindow(xcb_window_t window, pid_t pid, int depth);

    xcb_connection_t* x_;
    xcb_atom_t pidAtom_ = XCB_ATOM_NONE;
};

} // namespace qm::test
