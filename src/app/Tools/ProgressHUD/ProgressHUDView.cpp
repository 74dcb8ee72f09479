/*
 * Paints the HUD over its parent widget and tells the controller about presses on it. It keeps no
 * message state: layoutContent reads sizes, mode, text and indicator from the HUD at each paint,
 * and paintEvent then draws mask, box, icon and text in that order. Filters on the parent and the
 * application keep the view sized and on top, and catch presses while the view is transparent to
 * the mouse; mousePressEvent catches them when it is not.
 */
#include "app/Tools/ProgressHUD/ProgressHUDView.h"

#include "app/Tools/ProgressHUD/ProgressHUD.h"

#include <QApplication>
#include <QEvent>
#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QWindow>
#include <cmath>

namespace {
double rounded(double v)
{
    return std::round(v); // halves away from zero
}
// Must list the modes that have a case in paintEvent: layoutContent reserves the icon's height
// only for these.
bool drawsIcon(ProgressHUDMode mode)
{
    return mode == ProgressHUDMode::determinate || mode == ProgressHUDMode::info ||
           mode == ProgressHUDMode::success || mode == ProgressHUDMode::error;
}
} // namespace

// The base constructor sets the parent before this class's event() can be called, so the first
// parent's filter is installed here and not on ParentChange.
ProgressHUDView::ProgressHUDView(ProgressHUD& hud, QWidget* parent)
    : QWidget(parent), hud_(hud)
{
    setFocusPolicy(Qt::NoFocus);
    if (parent)
        parent->installEventFilter(this);
    // Without a mask the view lets presses through to what lies beneath it, so it never sees
    // them itself: it learns of them as the window receives them, before any widget does.
    qApp->installEventFilter(this);
}

// eventFilter tests this same attribute, so it also decides who reports a press: the filter when
// set, mousePressEvent when clear.
void ProgressHUDView::letPressesThrough(bool through)
{
    setAttribute(Qt::WA_TransparentForMouseEvents, through);
}

// ParentAboutToChange arrives while parentWidget() is still the old parent, ParentChange when it
// is already the new one, so the filter moves from one to the other.
bool ProgressHUDView::event(QEvent* event)
{
    // The view follows the window it covers: watch the new parent's size and children.
    if (event->type() == QEvent::ParentAboutToChange && parentWidget())
        parentWidget()->removeEventFilter(this);
    else if (event->type() == QEvent::ParentChange && parentWidget())
        parentWidget()->installEventFilter(this);
    return QWidget::event(event);
}

bool ProgressHUDView::eventFilter(QObject* watched, QEvent* event)
{
    // The application filter sees the parent's events too, so this branch can run twice for one
    // event; repeating either action changes nothing.
    if (watched == parentWidget()) {
        if (event->type() == QEvent::Resize)
            setGeometry(parentWidget()->rect());
        else if (event->type() == QEvent::ChildAdded && static_cast<QChildEvent*>(event)->child() != this)
            raise(); // stays above content added later
    } else if (event->type() == QEvent::MouseButtonPress && watched->isWindowType() &&
               testAttribute(Qt::WA_TransparentForMouseEvents) && isVisible() &&
               watched == static_cast<QObject*>(window()->windowHandle())) {
        // The window object gets a press before Qt hands it to a widget, so matching the window
        // handle counts a click once, not again for each widget it reaches. The window may be
        // larger than the view, hence the test in view coordinates.
        const QPointF global = static_cast<QMouseEvent*>(event)->globalPosition();
        if (rect().contains(mapFromGlobal(global.toPoint())))
            hud_.mousePressed(); // and the press goes on to the widget under the pointer
    }
    return QWidget::eventFilter(watched, event);
}

// Stacks the box from the bottom up, then flips each rectangle. With the defaults, H 600, an
// indicator 60 high and a text 22 high, boxH is 36 + 60 + 22 + 4 + 4 = 126, boxY 237 - 120 = 117
// and base 135; the box's top is then 600 - 117 - 126 = 357 in the view. Although const, this also
// moves the indicator widget.
ProgressHUDView::Layout ProgressHUDView::layoutContent() const
{
    Layout out;
    const double W = width();
    const double H = height();
    const double m = hud_.margin, p = hud_.padding, s = hud_.spinnerSize;
    const ProgressHUDMode mode = hud_.mode();

    double iw = 0, ih = 0;
    if (QWidget* indicator = hud_.indicator()) {
        iw = indicator->width();
        ih = indicator->height();
    }
    if (drawsIcon(mode))
        ih = s;
    const bool hasIndicator = ih > 0;

    double tw = 0, th = 0;
    const QString text = hud_.statusText();
    if (!text.isEmpty()) {
        const QFontMetricsF metrics(hud_.font);
        tw = metrics.horizontalAdvance(text);
        th = metrics.height();
    }
    const bool hasText = th > 0;

    double boxH = 2 * m + ih + th;
    if (hasIndicator)
        boxH += p;
    if (hasIndicator && hasText)
        boxH += p;
    // Leaves one margin free on each side of the widest box: with W 400 and m 18 the content is
    // capped at 328 and the box at 364.
    const double maxW = W - 4 * m;
    const double iwc = std::min(maxW, iw);
    const double twc = tw > 0 ? std::min(maxW, tw + 10) : std::min(maxW, tw);
    const double boxW = 2 * m + std::max({iwc, twc, 0.0});

    // Positive is up here, since y still counts from the bottom.
    const double offset = hud_.position == ProgressHUDPosition::top      ? H / 5
                        : hud_.position == ProgressHUDPosition::bottom   ? -H / 5
                                                                         : 0;
    const double base = rounded((H - boxH) / 2) + m + offset;
    // The layout counts y upward from the bottom; the view counts downward from the top.
    auto flip = [H](double x, double yUp, double w, double h) { return QRectF(x, H - yUp - h, w, h); };

    const double indicatorY = base + p + (hasText ? p + th : 0);
    out.indicator = flip(rounded((W - iwc) / 2), indicatorY, iwc, ih);
    out.text = flip(rounded((W - twc) / 2), hasIndicator ? base - p : base, twc, th);
    out.size = QSizeF(boxW, boxH);
    const double boxY = rounded((H - boxH) / 2) + offset;
    out.box = flip(rounded((W - boxW) / 2), boxY, boxW, boxH);
    // Puts the icon's upper edge 0.4 s below the top of the box, 24 for s 60.
    const double iconCentreY = boxY + boxH - 0.9 * s;
    out.icon = flip(out.box.x() + boxW / 2 - s / 2, iconCentreY - s / 2, s, s);

    if (QWidget* indicator = hud_.indicator())
        indicator->setGeometry(out.indicator.toRect());
    return out;
}

void ProgressHUDView::paintEvent(QPaintEvent* event)
{
    const Layout layout = layoutContent();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);

    switch (hud_.maskType) {
    case ProgressHUDMaskType::black:
        painter.fillRect(event->rect(), QColor(0, 0, 0, 153));
        break;
    case ProgressHUDMaskType::custom:
        painter.fillRect(event->rect(), hud_.maskColor);
        break;
    default:
        break;
    }

    QPainterPath box;
    box.addRoundedRect(layout.box, hud_.cornerRadius, hud_.cornerRadius);
    painter.fillPath(box, hud_.backgroundColor());

    const QColor fg = hud_.foregroundColor();
    const QRectF icon = layout.icon;
    const double s = icon.width();
    switch (hud_.mode()) {
    case ProgressHUDMode::determinate: {
        // Qt counts arc angles in sixteenths of a degree, counter-clockwise when positive, so a
        // progress of 0.25 spans -1440. The clamp keeps values outside 0 to 1 from drawing
        // backwards or past a full turn.
        QPen pen(fg, 4, Qt::SolidLine, Qt::RoundCap);
        painter.setPen(pen);
        // From straight up, clockwise by the progress.
        painter.drawArc(icon, 90 * 16, int(-360.0 * 16 * std::clamp(hud_.progress, 0.0, 1.0)));
        break;
    }
    case ProgressHUDMode::info: {
        painter.setPen(QPen(fg, 2));
        const double d = 58;
        const QRectF circle(icon.x() + rounded((s - d) / 2), icon.y() + rounded((s - d) / 2), d, d);
        // Drawn before the brush is set, so the ring stays hollow while the dot and bars are
        // filled.
        painter.drawEllipse(circle);
        painter.setPen(Qt::NoPen);
        painter.setBrush(fg);
        painter.drawEllipse(QPointF(icon.x() + 30.3, icon.y() + 12.8), 3.2, 3.2);
        painter.drawRect(QRectF(icon.x() + 28, icon.y() + 22, 4.6, 23));
        painter.drawRect(QRectF(icon.x() + 24.9, icon.y() + 41.5, 35.7 - 24.9, 3.5));
        painter.drawRect(QRectF(icon.x() + 24.9, icon.y() + 22, 5, 3.5));
        break;
    }
    case ProgressHUDMode::success: {
        painter.setPen(QPen(fg, 4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        // Takes fractions of the icon square, with fy counted up from its bottom, so the tick
        // scales with spinnerSize.
        auto at = [&](double fx, double fy) { return QPointF(icon.x() + fx * s, icon.bottom() - fy * s); };
        QPainterPath tick;
        tick.moveTo(at(0.05833, 0.48377));
        tick.lineTo(at(0.31429, 0.19167));
        tick.lineTo(at(0.93333, 0.80833));
        painter.drawPath(tick);
        break;
    }
    case ProgressHUDMode::error: {
        painter.setPen(QPen(fg, 4, Qt::SolidLine, Qt::FlatCap));
        painter.drawLine(QPointF(icon.x() + 8, icon.y() + 52), QPointF(icon.x() + 52, icon.y() + 8));
        painter.drawLine(QPointF(icon.x() + 52, icon.y() + 52), QPointF(icon.x() + 8, icon.y() + 8));
        break;
    }
    default:
        break;
    }

    if (!hud_.statusText().isEmpty()) {
        painter.setPen(fg);
        painter.setFont(hud_.font);
        const QFontMetricsF metrics(hud_.font);
        const QString shown = metrics.elidedText(hud_.statusText(), Qt::ElideRight, layout.text.width());
        painter.drawText(layout.text, Qt::AlignCenter | Qt::TextSingleLine, shown);
    }
}

void ProgressHUDView::mousePressEvent(QMouseEvent* event)
{
    // Only a masked view is hit by presses; a mask swallows them.
    hud_.mousePressed();
    event->accept();
}

// Accepted so that the release does not propagate to the covered parent after its press was
// swallowed.
void ProgressHUDView::mouseReleaseEvent(QMouseEvent* event)
{
    event->accept();
}
