#include "platform/ui/MessageBoxAlertPresenter.h"

#include "platform/ui/Images.h"
#include "platform/ui/PlainText.h"
#include "platform/ui/WindowRegistry.h"

#include <QIcon>
#include <QMessageBox>
#include <QPushButton>
#include <QWindow>
#include <deque>

namespace qm {

struct MessageBoxAlertPresenter::Queue {
    explicit Queue(WindowRegistry& w) : windows(w) {}
    WindowRegistry& windows;
    struct Waiting {
        Alert alert;
        bool owned; // an owned alert whose owner has gone is dropped
    };
    std::deque<Waiting> waiting;
    QMessageBox* showing = nullptr; // the box on screen, until it is answered, closed or gone
};

MessageBoxAlertPresenter::MessageBoxAlertPresenter(WindowRegistry& windows)
    : queue_(std::make_shared<Queue>(windows))
{
}

MessageBoxAlertPresenter::MessageBoxAlertPresenter() : MessageBoxAlertPresenter(WindowRegistry::shared()) {}

MessageBoxAlertPresenter::~MessageBoxAlertPresenter() = default;

void MessageBoxAlertPresenter::present(const Alert& alert)
{
    queue_->waiting.push_back({alert, !alert.owner.isNull()});
    if (!queue_->showing)
        showNext(queue_);
}

void MessageBoxAlertPresenter::showNext(const std::shared_ptr<Queue>& queue)
{
    while (!queue->waiting.empty() && queue->waiting.front().owned && !queue->waiting.front().alert.owner)
        queue->waiting.pop_front();
    if (queue->waiting.empty())
        return;
    Alert alert = queue->waiting.front().alert;
    queue->waiting.pop_front();

    QWidget* over = queue->windows.frontWindow();
    if (over && !over->isVisible())
        over = nullptr; // a hidden window is no place to open over
    // While an interview runs, no alert may keep its window from being closed: an alert raised
    // elsewhere that opens over that window goes with the interview's alerts, and one that opens
    // over another window blocks that window only.
    QWidget* interview = queue->windows.interviewWindow();
    const bool interviewShown = interview && interview->isVisible();
    if (!alert.owner && interviewShown && (!over || over == interview))
        alert.owner = queue->windows.interviewAlertOwner();
    auto* box = new QMessageBox();
    box->setAttribute(Qt::WA_DeleteOnClose);
    // An alert about one window's work must not keep that window from being closed: a window
    // blocked by a modal one never hears its close button.
    Qt::WindowModality modality = Qt::ApplicationModal;
    if (alert.owner)
        modality = Qt::NonModal;
    else if (interviewShown)
        modality = over ? Qt::WindowModal : Qt::NonModal;
    box->setWindowModality(modality);
    if (alert.owner)
        QObject::connect(alert.owner.data(), &QObject::destroyed, box, &QWidget::close);
    if (over && (over->windowFlags() & Qt::WindowStaysOnTopHint))
        box->setWindowFlag(Qt::WindowStaysOnTopHint); // a window that stays on top would cover it
    box->setText(alert.messageText);
    box->setInformativeText(alert.informativeText);
    PlainText::applyWithin(box); // the backend's messages: shown as written, no link opens anything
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
    if (over && over->windowHandle()) {
        // Transient for the window: the window manager keeps it above that window, and Qt
        // centres it there.
        box->winId();
        box->windowHandle()->setTransientParent(over->windowHandle());
    }
    // `open` would make the box modal to the window it is over.
    if (modality == Qt::ApplicationModal)
        box->open();
    else
        box->show();
    box->raise();
    box->activateWindow();
    if (alert.shown)
        alert.shown();
}

} // namespace qm
