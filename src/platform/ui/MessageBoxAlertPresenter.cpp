#include "platform/ui/MessageBoxAlertPresenter.h"

#include "platform/ui/Images.h"

#include <QIcon>
#include <QMessageBox>
#include <QPushButton>

namespace qm {

void MessageBoxAlertPresenter::present(const Alert& alert)
{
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
    box->open();
}

} // namespace qm
