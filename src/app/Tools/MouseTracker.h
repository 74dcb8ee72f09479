#pragma once

#include <QObject>
#include <functional>

class QWidget;

// Whether the pointer entered or left a view.
enum class MouseMoveEvent { exited = 0, entered = 1 };

// Behaviour switches of hover tracking (bits).
struct MouseTrackOption {
    int rawValue = 0;
    static constexpr int exitOnMouseDownBit = 1;
    static MouseTrackOption exitOnMouseDown() { return {exitOnMouseDownBit}; }
    bool contains(MouseTrackOption other) const { return (rawValue & other.rawValue) == other.rawValue; }
    MouseTrackOption operator|(MouseTrackOption other) const { return {rawValue | other.rawValue}; }
};

// Tells one callback when the pointer enters or leaves its host view. It watches the host's own
// enter and leave (children of the host count as inside) and, each time the host is shown or
// resized, reports the pointer's state once, so repeats can happen and observers must bear them.
// With `exitOnMouseDown` a press inside reports `exited` on the next turn of the event loop,
// after the press has been handled.
// Made on first use by `mouseTracker(view)`, a child of its host that ends with it. Main thread only.
class MouseTracker final : public QObject {
    Q_OBJECT
public:
    using Observer = std::function<void(MouseMoveEvent)>;

    explicit MouseTracker(QWidget* host);

    // Stores the options and the observer, replacing earlier ones (one observer per view).
    void track(MouseTrackOption option, Observer observer);
    // Reports the pointer's current state against the host's bounds (done at every show and resize).
    void installTrackingArea();

    MouseMoveEvent event() const { return event_; }
    MouseTrackOption option() const { return option_; }
    QWidget* host() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void report(MouseMoveEvent event);

    Observer observer_;
    MouseTrackOption option_;
    MouseMoveEvent event_ = MouseMoveEvent::exited;
};

// The view's tracker, made on first use; later calls return the same one.
MouseTracker* mouseTracker(QWidget* view);
// Calls `handler(true)` when the pointer enters `view` and `handler(false)` when it leaves.
void onHover(QWidget* view, MouseTrackOption option, std::function<void(bool)> handler);
