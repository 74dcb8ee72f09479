#pragma once

#include <QImage>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <memory>

namespace qm::test {

// A desktop of the test's own: an Xvfb server on a free display number with openbox as its window
// manager, and the tools a user's hands and eyes stand for (xdotool for the mouse and keyboard,
// ImageMagick's import for what the screen shows, xprop and xwininfo for what the server and the
// window manager make of the windows: stacking order, place, focus).
// Everything started here stops with the object.
class XDesktop {
public:
    // The window manager and the tools use the session bus at `busAddress` (none: no bus at all).
    explicit XDesktop(const QString& busAddress = {}, int width = 1440, int height = 900);
    ~XDesktop();
    XDesktop(const XDesktop&) = delete;
    XDesktop& operator=(const XDesktop&) = delete;

    // Whether Xvfb, openbox, xdotool, xprop, xwininfo and import are installed.
    static bool available();
    bool isRunning() const { return !display_.isEmpty(); }
    QString error() const { return error_; }
    // ":<n>"
    QString display() const { return display_; }

    // Runs an X client to its end; true when it exited with 0. `output` gets its standard output.
    bool run(const QString& program, const QStringList& args, QString* output = nullptr) const;
    void click(int x, int y) const;
    // Clicks at (x, y) of `window` (the X window's own coordinates, wherever it is now), with the
    // mouse button `button` in X's numbers (1 the left, 3 the right).
    void clickIn(quint64 window, int x, int y, int button = 1) const;
    void type(const QString& text) const;
    // A key combination in xdotool's words ("ctrl+q", "alt+F4").
    void key(const QString& combination) const;
    // The window's pixels as the screen shows them (a grab of the root window at its place).
    QImage grab(const QRect& area) const;
    // The client windows from bottom to top, as the window manager stacks them.
    QList<quint64> stacking() const;
    // Where the server shows `window` (its inside, in root coordinates); null while it is not viewable.
    QRect viewableGeometry(quint64 window) const;
    // The window that has the keyboard focus, as the server sees it; 0 when none.
    quint64 focusedWindow() const;
    // Whether the window manager keeps `window` above the others (_NET_WM_STATE_ABOVE).
    bool isAbove(quint64 window) const;

private:
    QString busAddress_;
    std::unique_ptr<QProcess> xvfb_;
    std::unique_ptr<QProcess> wm_;
    QString display_;
    QString error_;
};

} // namespace qm::test
