/*
 * Records the first on-screen paint of each MacProgressHUD widget. A filter on the application
 * object sees the events of the main thread's objects; eventFilter() picks out paints of boxes not
 * yet in seen_ and appends one JSON record to painted_. It returns false throughout, so events go
 * on to their targets unchanged.
 */
#include "journey/probe/HudWatch.h"

#include <QCoreApplication>
#include <QEvent>
#include <QJsonObject>
#include <QLabel>
#include <QWidget>
#include <QWindow>

#include <chrono>

namespace {
QJsonArray rectJson(const QRect& r)
{
    return QJsonArray{r.x(), r.y(), r.width(), r.height()};
}
} // namespace

HudWatch::HudWatch(QObject* parent) : QObject(parent)
{
    QCoreApplication::instance()->installEventFilter(this);
}

bool HudWatch::eventFilter(QObject* watched, QEvent* event)
{
    // Runs for every event, so the cheap type test comes first. A box already seen is not recorded
    // again, even if its text changes.
    if (event->type() != QEvent::Paint || !watched->inherits("MacProgressHUD") || seen_.contains(watched))
        return false;
    auto* box = static_cast<QWidget*>(watched);
    QWidget* window = box->window();
    const QWindow* handle = window->windowHandle();
    // A box painted into a window the X server has not shown yet is not seen by anyone: what
    // counts is its first paint on the screen.
    const bool exposed = window->isVisible() && !window->testAttribute(Qt::WA_DontShowOnScreen) && handle
        && handle->isExposed();
    // Not marked as seen here, so a later paint on the screen still counts.
    if (!exposed)
        return false;
    seen_.insert(watched);
    // A new box may get a destroyed one's address and would otherwise be taken for already seen.
    connect(watched, &QObject::destroyed, this, [this, watched] { seen_.remove(watched); });

    QStringList texts;
    for (const QLabel* label : box->findChildren<QLabel*>()) {
        if (!label->text().isEmpty())
            texts << label->text();
    }
    QJsonObject record;
    record["text"] = texts.join(QLatin1Char('\n'));
    record["window"] = window->windowTitle();
    record["windowClass"] = QString::fromLatin1(window->metaObject()->className());
    record["exposed"] = exposed;
    record["rect"] = rectJson(QRect(box->mapToGlobal(QPoint(0, 0)), box->size()));
    record["windowGeometry"] = rectJson(window->geometry());
    record["paintedAtNs"] = qint64(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                       std::chrono::steady_clock::now().time_since_epoch())
                                       .count());
    painted_.append(record);
    return false;
}
