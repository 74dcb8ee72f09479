#pragma once

#include "platform/dispatch/Executor.h"
#include "platform/dispatch/WorkItem.h"

#include <QColor>
#include <QWidget>
#include <vector>

// The busy spinner of the progress HUD: a ring of fins around the centre of its bounds, one of
// which lights up every 0.05 s and then fades out over 0.7 s, so that a bright head with a fading
// tail runs clockwise. The fade follows the steps (14 steps of 0.05 s make 0.7 s), so the picture
// at any step is exact under a virtual clock. Its timer runs on the given executor (the main queue
// in the application). Owned by the view it is placed in (the HUD's indicator host); stops its
// timer when destroyed. Main thread only.
class ProgressIndicatorLayer : public QWidget {
    Q_OBJECT
public:
    static constexpr double stepSeconds = 0.05;
    static constexpr double fadeSeconds = 0.7;

    ProgressIndicatorLayer(const QColor& color, qm::Executor& executor, QWidget* parent = nullptr);
    ~ProgressIndicatorLayer() override;

    // Builds the fins from the current bounds (none with numFins 0).
    void setupFins();
    // (Re)starts the timer: a step now and every 0.05 s; exactly one timer runs afterwards.
    void startAnimationTimer();
    // Stops the timer (the HUD does this when it finishes hiding).
    void stopAnimationTimer();
    // One step: lights the next fin clockwise (wrapping), the earlier ones fade.
    void advancePosition();

    bool isRunning = false;
    QColor color;
    int fposition = 0;           // index of the fin lit last
    double fadeDownOpacity = 0;  // what a fin fades to after being lit
    int numFins = 12;

    int finCount() const { return int(finLit_.size()); }
    // The opacity fin `index` shows now.
    double finOpacity(int index) const;
    bool hasTimer() const { return timer_ != nullptr; }
    // The fin rectangle before rotation, relative to the centre (fin 0 stands straight up).
    QRectF finRect() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void tick(const qm::WorkItemPtr& self);

    qm::Executor& executor_;
    qm::WorkItemPtr timer_;
    long long step_ = 0;
    std::vector<long long> finLit_; // the step at which each fin was lit last (or never)
};
