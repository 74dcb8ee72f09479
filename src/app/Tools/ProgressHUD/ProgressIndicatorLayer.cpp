/*
 * Draws a ring of fins and animates it by counting steps instead of measuring time. setupFins
 * makes one entry per fin; each tick has advancePosition store the current step number for the
 * next fin, then schedules its successor. paintEvent works out each fin's opacity from how many
 * steps ago it was lit, so stopping the timer freezes the picture.
 */
#include "app/Tools/ProgressHUD/ProgressIndicatorLayer.h"

#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <limits>

namespace {
// Half the minimum, so that subtracting it from a step count would not overflow.
constexpr long long kNever = std::numeric_limits<long long>::min() / 2;
}

ProgressIndicatorLayer::ProgressIndicatorLayer(const QColor& c, qm::Executor& executor, QWidget* parent)
    : QWidget(parent), color(c), executor_(executor)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

ProgressIndicatorLayer::~ProgressIndicatorLayer()
{
    isRunning = false;
    stopAnimationTimer();
    finLit_.clear();
}

// numFins takes effect only here. step_ and fposition carry on; an fposition beyond a smaller ring
// wraps to 0 at the next step.
void ProgressIndicatorLayer::setupFins()
{
    finLit_.clear();
    if (numFins <= 0) {
        update();
        return;
    }
    finLit_.assign(std::size_t(numFins), kNever);
    update();
}

QRectF ProgressIndicatorLayer::finRect() const
{
    const double s = std::min(width(), height());
    const double w = 0.095 * s;
    const double h = 0.3 * s;
    // The anchor sits 0.63 fin heights below the fin's bottom edge, at the centre.
    const double inner = 0.63 * h;
    // For a 60 by 60 widget the fin is 5.7 wide and reaches from 11.34 to 29.34 above the centre,
    // just inside the edge.
    return QRectF(-w / 2, -(inner + h), w, h);
}

void ProgressIndicatorLayer::startAnimationTimer()
{
    stopAnimationTimer();
    // The callback must know its own work item, which exists only once after() returns, so it
    // reads it from this shared slot.
    auto item = std::make_shared<qm::WorkItemPtr>();
    QPointer<ProgressIndicatorLayer> guard(this);
    // The first step runs now; each step schedules the next while this timer is the current one.
    timer_ = executor_.after(0, [guard, item] {
        if (guard)
            guard->tick(*item);
    });
    *item = timer_;
}

void ProgressIndicatorLayer::tick(const qm::WorkItemPtr& self)
{
    // A step whose timer was stopped or replaced ends here, so two chains cannot run side by side.
    if (!self || timer_ != self)
        return;
    advancePosition();
    auto next = std::make_shared<qm::WorkItemPtr>();
    QPointer<ProgressIndicatorLayer> guard(this);
    timer_ = executor_.after(stepSeconds, [guard, next] {
        if (guard)
            guard->tick(*next);
    });
    *next = timer_;
}

void ProgressIndicatorLayer::stopAnimationTimer()
{
    if (timer_)
        timer_->cancel();
    timer_.reset();
}

void ProgressIndicatorLayer::advancePosition()
{
    ++step_;
    if (finLit_.empty())
        return; // no fins to light
    fposition = fposition + 1 >= int(finLit_.size()) ? 0 : fposition + 1;
    finLit_[std::size_t(fposition)] = step_;
    update();
}

// Falls linearly from 1: with fadeDownOpacity 0, a fin lit 7 steps ago has gone 0.35 of 0.7 s and
// shows about 0.5. With 12 fins each is lit again after 0.6 s, before its fade ends.
double ProgressIndicatorLayer::finOpacity(int index) const
{
    if (index < 0 || index >= int(finLit_.size()) || finLit_[std::size_t(index)] == kNever)
        return fadeDownOpacity;
    const double elapsed = double(step_ - finLit_[std::size_t(index)]) * stepSeconds;
    if (elapsed >= fadeSeconds)
        return fadeDownOpacity;
    return 1.0 + (fadeDownOpacity - 1.0) * (elapsed / fadeSeconds);
}

void ProgressIndicatorLayer::resizeEvent(QResizeEvent*)
{
    update(); // the fins follow the bounds at once, without animating
}

void ProgressIndicatorLayer::paintEvent(QPaintEvent*)
{
    if (finLit_.empty())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(width() / 2.0, height() / 2.0);
    const QRectF fin = finRect();
    const double radius = fin.width() / 2;
    for (int i = 0; i < int(finLit_.size()); ++i) {
        const double opacity = finOpacity(i);
        if (opacity <= 0)
            continue;
        // Saving and restoring keeps the rotations from adding up: fin 3 of 12 is turned by 90
        // degrees from upright.
        painter.save();
        painter.rotate(360.0 * i / double(finLit_.size())); // clockwise on screen
        QPainterPath path;
        path.addRoundedRect(fin, radius, radius);
        QColor c = color;
        c.setAlphaF(float(c.alphaF() * opacity));
        painter.fillPath(path, c);
        painter.restore();
    }
}
