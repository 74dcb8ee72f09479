#pragma once

#include <QMainWindow>

// A top-level window around one content controller: the login window, the main window, the
// captcha window. The content can be replaced while the window stays (a successful login turns
// the login window into the main window). Sizes are given for the content; where the content's
// layout needs more, the window grows to that minimum.
//
// Main thread only. The window deletes itself when closed, and its content with it.
class AppWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit AppWindow(QWidget* content = nullptr, QWidget* parent = nullptr);

    // Shows `content` in place of the current content, which is deleted. The window takes
    // ownership of `content`.
    void setContentViewController(QWidget* content);
    QWidget* contentViewController() const;

    // Resizes the window so that its content area is `size`, or the content layout's minimum
    // where that is larger.
    void setContentSize(const QSize& size);
    QSize contentSize() const;

    // Moves the window to the centre of the primary screen's free area.
    void centre();
    // Shows the window, brings it to the front and makes it the active window.
    void makeKeyAndOrderFront();

protected:
    void showEvent(QShowEvent* event) override;
};
