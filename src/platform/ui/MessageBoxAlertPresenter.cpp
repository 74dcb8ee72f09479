#include "platform/ui/MessageBoxAlertPresenter.h"

#include "platform/ui/Images.h"

#include <QIcon>
#include <QMessageBox>
#include <QPushButton>
#include <deque>

namespace qm {

struct MessageBoxAlertPresenter::Queue {
    std::deque<Alert> waiting;
    QMessageBox* showing = nullptr; // the box on screen, until it is answered, closed or gone
};

MessageBoxAlertPresenter::MessageBoxAlertPresenter() : queue_(std::make_shared<Queue>()) {}

MessageBoxAlertPresenter::~MessageBoxAlertPresenter() = default;

void MessageBoxAlertPresenter::present(const Alert& alert)
{
    queue_->waiting.push_back(alert);
    if (!queue_->showing)
        showNext(queue_);
}

void MessageBoxAlertPresenter::showNext(const std::shared_ptr<Queue>& queue)
{
    if (queue->waiting.empty())
        return;
    const Alert alert = queue->waiting.front();
    queue->waiting.pop_front();

    auto* box = new QMessageBox();
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::ApplicationModal);
    box->setText(alert.messageText);
    box->setInformativeText(alert.informativeText);
    const QPixmap icon = alert.iconName.isEmpty() || !Images::exists(alert.iconName)
                             ? QPixmap()
                             : Images::pixmap(alert.iconName, QSize(64, 64), box->devicePixelRatioF());
    if (!icon.isNull())
        box->setIconPixmap(icon);
    else
        box->setIcon(alert.warning ? QMessageBox::Warning : QMessageBox::Information);
    for (const auto& title : alert.buttons)
        box->addButton(title, QMessageBox::AcceptRole);

    // The next alert follows once this one is answered or closed (or, should that never be
    // reported, once the box is gone).
    queue->showing = box;
    auto done = [weak = std::weak_ptr<Queue>(queue), box] {
        auto q = weak.lock();
        if (!q || q->showing != box)
            return;
        q->showing = nullptr;
        showNext(q);
    };
    QObject::connect(box, &QDialog::finished, box, done);
    QObject::connect(box, &QObject::destroyed, done);
    box->open();
}

} // namespace qm
