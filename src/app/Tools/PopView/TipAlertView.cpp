/*
 * Keeps one tip widget and moves it between hosts: each request reparents it, replaces its texts
 * and watches the host for resizes so that the tip goes on covering it. The tip's button hides and
 * detaches the tip but leaves it alive for the next request.
 */
#include "app/Tools/PopView/TipAlertView.h"

#include "app/Tools/CustomButton.h"
#include "app/Tools/PopView/CustomSuccessTipView.h"
#include "platform/ui/ClickRecognizer.h"

#include <QEvent>
#include <QLabel>

TipAlertView& TipAlertView::shared()
{
    static auto* holder = new TipAlertView();
    return *holder;
}

CustomSuccessTipView* TipAlertView::suceessView()
{
    // The pointer is null again after a host was destroyed with the tip inside it; a new tip is
    // then made and its button connected afresh.
    if (!tip_) {
        tip_ = new CustomSuccessTipView();
        qm::ClickRecognizer::attach(tip_->sureBtn(), [this] { sureTip1(); });
    }
    return tip_;
}

void TipAlertView::showSuccessTip(QWidget* view, const QString& text, const QString& buttonTitle)
{
    if (!view)
        return;
    QWidget* host = view->parentWidget() ? view->parentWidget() : view;
    CustomSuccessTipView* tip = suceessView();
    if (host_ && host_ != host)
        host_->removeEventFilter(this);
    host_ = host;
    host->installEventFilter(this); // the tip's edges stay on the host's
    tip->setParent(host);
    tip->tipLab()->setText(text);
    tip->sureBtn()->titleLab()->setText(buttonTitle);
    tip->setGeometry(host->rect());
    tip->show();
    tip->layoutParts();
    tip->raise();
}

void TipAlertView::sureTip1()
{
    if (!tip_)
        return;
    tip_->hide();
    tip_->setParent(nullptr);
}

bool TipAlertView::eventFilter(QObject* watched, QEvent* event)
{
    // After sureTip1 the host is still watched, so the parent check keeps a detached tip from
    // being resized.
    if (watched == host_ && event->type() == QEvent::Resize && tip_ && tip_->parentWidget() == host_)
        tip_->setGeometry(host_->rect());
    return QObject::eventFilter(watched, event);
}
