#pragma once

#include <QHash>
#include <QObject>

class QWidget;

// Counts, per window, the paints since the window was last exposed, so that the test grabs a
// window's pixels only once the application has painted it after it came (back) on the screen,
// rather than after a guessed pause. Watches the whole application; main thread only.
class PaintWatch final : public QObject {
public:
    explicit PaintWatch(QObject* parent = nullptr);

    int paintsSinceExpose(const QWidget* window) const;
    // Every paint of the window so far.
    int paints(const QWidget* window) const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Count {
        int sinceExpose = 0;
        int all = 0;
    };
    QHash<const QObject*, Count> counts_; // by the window's QWindow
};
