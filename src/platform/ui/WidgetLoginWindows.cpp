#include "platform/ui/WidgetLoginWindows.h"

#include "platform/ui/AlertPresenter.h"
#include "platform/ui/ForcedCloseEvent.h"
#include "platform/ui/WindowRegistry.h"

#include <QApplication>
#include <QPointer>
#include <QLabel>
#include <QScreen>
#include <QVBoxLayout>
#include <QWidget>

namespace qm {

namespace {
QWidget* placeholderLogin()
{
    auto* window = new QWidget();
    auto* layout = new QVBoxLayout(window);
    auto* label = new QLabel(QStringLiteral("登录页面尚未构建"), window);
    label->setAlignment(Qt::AlignCenter);
    layout->addWidget(label);
    return window;
}
} // namespace

void WidgetLoginWindows::showLoginClosingOthers(const QString& reason)
{
    const Factory& make = factory();
    QWidget* login = make ? make() : placeholderLogin();
    login->setAttribute(Qt::WA_DeleteOnClose);
    login->setWindowTitle(QStringLiteral("登录"));
    login->resize(510, 480);
    if (auto* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        login->move(area.center() - QPoint(255, 240));
    }
    login->show();
    login->raise();
    login->activateWindow();
    // After a sign-out the login window is what "Show Main Window" and a reopen bring back, and
    // after the next login that same window is the main window: never the signed-in window of
    // before, which is closed below.
    WindowRegistry::shared().setMainWindow(login);
    closeEveryWindowBut(login);
    if (!reason.isEmpty()) {
        Alert alert;
        alert.messageText = reason;
        alert.iconName = QStringLiteral("logo");
        (alerts_ ? *alerts_ : AlertPresenter::shared()).present(alert);
    }
}

void WidgetLoginWindows::closeEveryWindowBut(QWidget* keep)
{
    // Guarded: a window's own clean-up may close or delete other windows along the way.
    QList<QPointer<QWidget>> others;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w != keep && w->isWindow() && !(keep && keep->isAncestorOf(w)))
            others.append(w);
    }
    for (const QPointer<QWidget>& w : others) {
        if (w) {
            ForcedCloseEvent told;
            QCoreApplication::sendEvent(w, &told);
        }
    }
    for (const QPointer<QWidget>& w : others) {
        if (!w || w->close())
            continue;
        // Refused: what an accepted close would have done.
        w->hide();
        if (w->testAttribute(Qt::WA_DeleteOnClose))
            w->deleteLater();
    }
}

} // namespace qm
