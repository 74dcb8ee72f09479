#pragma once

#include <QRectF>
#include <QSizeF>
#include <QWidget>

class ProgressHUD;

// What the progress HUD draws: the mask over the whole window, the rounded box, the mode icon and
// the status text, laid out again at every paint so that the box follows the window's size. A
// child of the window it covers; made and placed by `ProgressHUD`, which it reports presses to.
// Ends with its window or when the HUD finishes a hide. Main thread only.
class ProgressHUDView final : public QWidget {
    Q_OBJECT
public:
    explicit ProgressHUDView(ProgressHUD& hud, QWidget* parent = nullptr);

    // The layout of the current state in this view's coordinates (y down).
    struct Layout {
        QSizeF size;        // the box
        QRectF box;
        QRectF indicator;   // of the indicator view, when there is one
        QRectF text;
        QRectF icon;        // the mode icon square, for the modes that draw one
    };
    Layout layoutContent() const;

    // Without a mask the view is not there for the mouse: clicks and wheels reach the widget
    // beneath, which takes the focus and the keys. With one it swallows them.
    void letPressesThrough(bool through);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool event(QEvent* event) override;

private:
    ProgressHUD& hud_;
};
