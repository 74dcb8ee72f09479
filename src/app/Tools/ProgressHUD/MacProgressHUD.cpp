/*
 * Composes a fixed-size box from a spinner and a label and keeps it centred in its parent. The
 * spinner is started in the constructor. Since no layout places the box, it watches its parent for
 * resizes with an event filter, moves that filter along when the parent changes, and centres
 * itself again after each of these and when shown.
 */
#include "app/Tools/ProgressHUD/MacProgressHUD.h"

#include "app/Tools/Fonts.h"
#include "app/Tools/ProgressHUD/ProgressIndicatorLayer.h"
#include "platform/ui/PlainText.h"

#include <QEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>

namespace {
constexpr int kWidth = 120;
constexpr int kHeight = 80;
constexpr int kIndicatorSide = 32; // the regular size of the desktop's spinning indicator
} // namespace

MacProgressHUD::MacProgressHUD(qm::Executor& executor, QWidget* parent)
    : QWidget(parent)
    , indicator_(new ProgressIndicatorLayer(Qt::white, executor, this))
    , messageLabel_(new QLabel(this))
{
    setFixedSize(kWidth, kHeight);
    indicator_->resize(kIndicatorSide, kIndicatorSide);
    indicator_->setupFins();
    indicator_->isRunning = true;
    indicator_->fposition = indicator_->numFins - 1;
    indicator_->startAnimationTimer();

    qm::PlainText::apply(messageLabel_); // it may say what the backend said
    messageLabel_->setFont(systemFont(14));
    messageLabel_->setAlignment(Qt::AlignCenter);
    messageLabel_->setStyleSheet(QStringLiteral("color: white; background: transparent;"));

    // Indicator 12 below the top, label 8 below it, label bottom 12 above the box's bottom.
    indicator_->move((kWidth - kIndicatorSide) / 2, 12);
    // 12 + 32 + 8 puts the label's top at 52, and 80 - 12 - 52 leaves it 16 high.
    const int labelTop = 12 + kIndicatorSide + 8;
    messageLabel_->setGeometry(0, labelTop, kWidth, kHeight - 12 - labelTop);
    // While the base constructor runs, virtual calls do not reach this class's event(), so the
    // first parent is watched from here; later parents are picked up there.
    if (parent)
        parent->installEventFilter(this);
}

void MacProgressHUD::centre()
{
    // In an 800 by 600 parent the box lands at (340, 260).
    if (QWidget* p = parentWidget())
        move((p->width() - width()) / 2, (p->height() - height()) / 2);
}

bool MacProgressHUD::event(QEvent* event)
{
    // At this event parentWidget() is still the old parent, so this is the moment to take the
    // filter off it.
    if (event->type() == QEvent::ParentAboutToChange && parentWidget())
        parentWidget()->removeEventFilter(this);
    else if (event->type() == QEvent::ParentChange && parentWidget()) {
        parentWidget()->installEventFilter(this);
        centre();
    } else if (event->type() == QEvent::Show)
        centre();
    return QWidget::event(event);
}

bool MacProgressHUD::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        centre();
    return QWidget::eventFilter(watched, event);
}

void MacProgressHUD::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), 10, 10);
    painter.fillPath(path, QColor(0, 0, 0, 153));
}
