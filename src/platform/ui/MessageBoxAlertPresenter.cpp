#include "platform/ui/MessageBoxAlertPresenter.h"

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
    const QIcon icon(QStringLiteral(":/images/%1.png").arg(alert.iconName));
    if (!alert.iconName.isEmpty() && !icon.isNull() && !icon.availableSizes().isEmpty())
        box->setIconPixmap(icon.pixmap(64, 64));
    else
        box->setIcon(alert.warning ? QMessageBox::Warning : QMessageBox::Information);
    for (const auto& title : alert.buttons)
        box->addButton(title, QMessageBox::AcceptRole);
    box->open();
}

} // namespace qm
