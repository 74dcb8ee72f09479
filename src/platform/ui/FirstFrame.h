#pragma once

class QWidget;

namespace qm {

// The first frame of a window holds the window's finished picture. On X11 a window is on screen
// from its map until its first paint reaches the server, and meanwhile the server shows it black
// (a window has no background of its own); the first paint of a page takes tens of milliseconds
// (fonts, style sheets). So the picture is painted once before the map and handed to the server
// as the window's background, which the server draws on the map by itself. Once the window's own
// first paint is on screen the background is taken away again, so that a later resize shows no
// stale picture. Elsewhere (another platform, no display) it does nothing.
class FirstFrame {
public:
    // Call on `window`'s first show event, after everything that changes its size or content
    // before the map (the menu bar) and before the map itself. Main thread only.
    static void paintAhead(QWidget* window);
};

} // namespace qm
