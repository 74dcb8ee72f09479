/*
 * Drives one pop-up from its fade-in to its own deletion. `show` moves the content and the
 * container into the host and starts an animation whose steps go through setAlphas, which sets the
 * backdrop strength used by paintEvent and an opacity effect on the content. `dismiss` runs the
 * same path backwards and, when its fade ends, releases the content before the container goes. The
 * static functions find the key window, and dismissal finds the pop-up in it by the object name
 * that `show` sets.
 */
#include "app/Tools/PopView/MYCenterPopView.h"

#include "app/Tools/ExecutorAnimation.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/ui/WindowRegistry.h"

#include <QGraphicsOpacityEffect>
#include <QLayout>
#include <QMenuBar>
#include <QPainter>

namespace {

// The part of `host` that holds its content: all of it but a menu bar of the window's own along
// its top, which stays usable while a pop-up is shown.
QRect contentArea(QWidget* host)
{
    // The layout is activated before measuring so that the menu bar's geometry is current. A bar
    // 22 high at the top has a bottom() of 21, so the area starts at 22 and an 800 by 600 host
    // leaves 800 by 578.
    QRect area = host->rect();
    if (QLayout* layout = host->layout())
        layout->activate();
    for (QMenuBar* bar : host->findChildren<QMenuBar*>(Qt::FindDirectChildrenOnly)) {
        if (!bar->isHidden() && bar->geometry().top() <= area.top())
            area.setTop(std::max(area.top(), bar->geometry().bottom() + 1));
    }
    return area;
}

} // namespace

const QString MYCenterPopView::identifier = QStringLiteral("MYCenterPopView");

MYCenterPopView::MYCenterPopView(qm::Executor& executor, QWidget* parent)
    : QWidget(parent), executor_(executor), alive_(std::make_shared<bool>(true))
{
}

MYCenterPopView::MYCenterPopView()
    : MYCenterPopView(qm::MainQueue::shared())
{
}

void MYCenterPopView::setAlphas(double backdrop, double content)
{
    backdropAlpha_ = backdrop;
    contentAlpha_ = content;
    update();
    if (!contentView_)
        return;
    if (content >= 1) {
        contentView_->setGraphicsEffect(nullptr);
        return;
    }
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(contentView_->graphicsEffect());
    if (!effect) {
        effect = new QGraphicsOpacityEffect(contentView_);
        contentView_->setGraphicsEffect(effect);
    }
    effect->setOpacity(content);
}

void MYCenterPopView::show(QWidget* content, QWidget* host)
{
    setObjectName(identifier);
    contentView_ = content;
    setParent(host);
    setGeometry(host ? contentArea(host) : QRect());
    setAlphas(0, 0);
    if (content) {
        // Centred, keeping the owner's size; a larger content overhangs equally on both sides.
        content->setParent(this);
        content->move((width() - content->width()) / 2, (height() - content->height()) / 2);
        content->show();
    }
    QWidget::show();
    raise();
    // The callbacks hold only a weak pointer, which expires with the container, so a step that
    // comes after its destruction touches nothing.
    std::weak_ptr<bool> alive = alive_;
    if (fade_)
        fade_->cancel();
    fade_ = ExecutorAnimation::start(executor_, fadeSeconds, 0, 1, [this, alive](double t) {
        if (!alive.expired())
            setAlphas(0.2 * t, t);
    });
}

void MYCenterPopView::dismiss()
{
    if (fade_)
        fade_->cancel();
    // Fading from the present values avoids a jump: dismissed when the fade-in had reached 0.5, it
    // starts from 0.1 and 0.5 instead of 0.2 and 1.
    const double backdrop = backdropAlpha_;
    const double content = contentAlpha_;
    std::weak_ptr<bool> alive = alive_;
    fade_ = ExecutorAnimation::start(
        executor_, fadeSeconds, 1, 0,
        [this, alive, backdrop, content](double t) {
            if (!alive.expired())
                setAlphas(backdrop * t, content * t);
        },
        [this, alive] {
            if (alive.expired())
                return;
            *alive_ = false;
            // The content has to leave before the container is deleted, or it would be deleted as
            // its child. If the content was destroyed meanwhile, the QPointer is already null.
            if (contentView_) {
                contentView_->hide();
                contentView_->setGraphicsEffect(nullptr);
                contentView_->setParent(nullptr); // back to its owner
            }
            hide();
            // Deferred, because this runs inside a callback of the animation that `fade_` refers
            // to.
            deleteLater();
            setParent(nullptr);
        });
}

MYCenterPopView* MYCenterPopView::showInKeyWindow(QWidget* content, qm::WindowRegistry& windows, qm::Executor& executor)
{
    QWidget* key = windows.keyWindow();
    if (!key)
        return nullptr;
    // Made without a parent; `show` puts it under the key window, which deletes it if the window
    // goes first.
    auto* pop = new MYCenterPopView(executor);
    pop->show(content, key);
    return pop;
}

MYCenterPopView* MYCenterPopView::showInKeyWindow(QWidget* content)
{
    return showInKeyWindow(content, qm::WindowRegistry::shared(), qm::MainQueue::shared());
}

void MYCenterPopView::dismissFromKeyWindow(qm::WindowRegistry& windows)
{
    QWidget* key = windows.keyWindow();
    if (!key)
        return;
    for (QWidget* child : key->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (child->objectName() != identifier)
            continue;
        if (auto* pop = qobject_cast<MYCenterPopView*>(child))
            pop->dismiss();
        return;
    }
}

void MYCenterPopView::dismissFromKeyWindow()
{
    dismissFromKeyWindow(qm::WindowRegistry::shared());
}

void MYCenterPopView::paintEvent(QPaintEvent*)
{
    if (backdropAlpha_ <= 0)
        return;
    QPainter painter(this);
    painter.fillRect(rect(), QColor::fromRgbF(0, 0, 0, float(backdropAlpha_)));
}
