#include "app/Main/BaseView.h"

#include <QEvent>

BaseView::BaseView(QWidget* parent)
    : QWidget(parent)
{
}

void BaseView::loadIfNeeded()
{
    if (loaded_)
        return;
    loaded_ = true;
    setupUI();
    setupConstraints();
}

void BaseView::setupUI()
{
    QPalette p = palette();
    p.setColor(QPalette::Window, Qt::white);
    setPalette(p);
    setAutoFillBackground(true);
}

bool BaseView::event(QEvent* event)
{
    // Polish arrives once before the widget is first shown, after the subclass is complete.
    if (event->type() == QEvent::Polish)
        loadIfNeeded();
    return QWidget::event(event);
}
