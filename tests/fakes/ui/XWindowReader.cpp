/*
 * Finds another process's window and reads its pixels over an xcb connection. The constructor
 * looks up the atom that ownWindow() needs to match a window to a process id. waitForMap() passes
 * it newly mapped windows, and the window it returns can go to readBack(), whose frames
 * difference() compares. Replies and events are allocated by xcb and have to be freed here.
 */
#include "fakes/ui/XWindowReader.h"

#include <cstdlib>
#include <cstring>
#include <poll.h>

namespace qm::test {

XWindowReader::XWindowReader(xcb_connection_t* x) : x_(x)
{
    static const char kPid[] = "_NET_WM_PID";
    xcb_intern_atom_reply_t* r = xcb_intern_atom_reply(x_, xcb_intern_atom(x_, 0, sizeof kPid - 1, kPid), nullptr);
    pidAtom_ = r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(r);
}

xcb_window_t XWindowReader::waitForMap(pid_t pid, std::chrono::milliseconds timeout)
{
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        // Empties xcb's own queue before poll(), since events already read from the socket would
        // not wake it. Events that do not match are dropped, so the caller never sees them.
        while (xcb_generic_event_t* e = xcb_poll_for_event(x_)) {
            xcb_window_t mapped = XCB_WINDOW_NONE;
            // The top bit only marks events that a client sent with SendEvent.
            if ((e->response_type & ~0x80) == XCB_MAP_NOTIFY) {
                const auto* map = reinterpret_cast<xcb_map_notify_event_t*>(e);
                if (!map->override_redirect)
                    mapped = ownWindow(map->window, pid, 0);
            }
            std::free(e);
            if (mapped != XCB_WINDOW_NONE)
                return mapped;
        }
        // Less than one millisecond left truncates to 0 and counts as timed out.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            return XCB_WINDOW_NONE;
        pollfd p{xcb_get_file_descriptor(x_), POLLIN, 0};
        ::poll(&p, 1, int(left.count()));
    }
}

XWindowReader::Frame XWindowReader::readBack(xcb_window_t window)
{
    Frame frame;
    xcb_get_geometry_reply_t* g = xcb_get_geometry_reply(x_, xcb_get_geometry(x_, window), nullptr);
    if (!g)
        return frame;
    const int w = g->width;
    const int h = g->height;
    std::free(g);
    xcb_get_image_reply_t* image = xcb_get_image_reply(
        x_, xcb_get_image(x_, XCB_IMAGE_FORMAT_Z_PIXMAP, window, 0, 0, uint16_t(w), uint16_t(h), ~0u), nullptr);
    frame.at = Clock::now();
    if (!image)
        return frame;
    const size_t bytes = size_t(xcb_get_image_data_length(image));
    // The copy needs 4 bytes per pixel: 100x50 takes 20000 bytes, and any other length leaves the
    // frame without pixels.
    if (bytes == size_t(w) * size_t(h) * 4) {
        frame.width = w;
        frame.height = h;
        frame.pixels.resize(size_t(w) * size_t(h));
        std::memcpy(frame.pixels.data(), xcb_get_image_data(image), bytes);
        // The top byte carries no colour and could make equal pictures compare as different.
        for (uint32_t& p : frame.pixels)
            p &= 0xffffff;
    }
    std::free(image);
    return frame;
}

double XWindowReader::difference(const Frame& a, const Frame& b)
{
    if (a.width != b.width || a.height != b.height || a.pixels.empty())
        return 1.0;
    size_t differ = 0;
    for (size_t i = 0; i < a.pixels.size(); ++i)
        differ += a.pixels[i] != b.pixels[i];
    return double(differ) / double(a.pixels.size());
}

xcb_window_t XWindowReader::ownWindow(xcb_window_t window, pid_t pid, int depth)
{
    xcb_get_property_reply_t* r
        = xcb_get_property_reply(x_, xcb_get_property(x_, 0, window, pidAtom_, XCB_ATOM_CARDINAL, 0, 1), nullptr);
    const bool own = r && xcb_get_property_value_length(r) == 4
        && *static_cast<const uint32_t*>(xcb_get_property_value(r)) == uint32_t(pid);
    std::free(r);
    if (own)
        return window;
    // The mapped window is depth 0, so the search ends at its grandchildren.
    if (depth >= 2)
        return XCB_WINDOW_NONE;
    xcb_window_t found = XCB_WINDOW_NONE;
    if (xcb_query_tree_reply_t* tree = xcb_query_tree_reply(x_, xcb_query_tree(x_, window), nullptr)) {
        const xcb_window_t* children = xcb_query_tree_children(tree);
        for (int i = 0; i < xcb_query_tree_children_length(tree) && found == XCB_WINDOW_NONE; ++i)
            found = ownWindow(children[i], pid, depth + 1);
        std::free(tree);
    }
    return found;
}

} // namespace qm::test
