#include "app/Main/BaseViewController.h"

#include "platform/dispatch/MainQueue.h"

#include <QEvent>
#include <QPointer>

BaseViewController::BaseViewController(QWidget* parent)
    : BaseViewController(qm::MainQueue::shared(), parent)
{
}

BaseViewController::BaseViewController(qm::Executor& executor, QWidget* parent)
    : QWidget(parent)
    , executor_(executor)
{
}

QColor BaseViewController::backgroundColor()
{
    return QColor(240, 251, 249);
}

void BaseViewController::loadIfNeeded()
{
    if (loaded_)
        return;
    loaded_ = true;
    QPalette p = palette();
    p.setColor(QPalette::Window, backgroundColor());
    setPalette(p);
    setAutoFillBackground(true);
    clearFirstResponderLater();
    setupUI();
    setupConstraints();
}

void BaseViewController::clearFirstResponderLater()
{
    QPointer<BaseViewController> self(this);
    executor_.after(0.1, [self] {
        if (!self)
            return;
        QWidget* window = self->window();
        // A page that is its own top level and hidden has been taken out of its window (or was
        // never in one): there is no window to touch.
        if (window == self.data() && !self->isVisible())
            return;
        if (QWidget* focused = window->focusWidget())
            focused->clearFocus();
    });
}

bool BaseViewController::event(QEvent* event)
{
    if (event->type() == QEvent::Polish)
        loadIfNeeded();
    return QWidget::event(event);
}
