#include "platform/ui/WidgetLoginWindows.h"

#include "platform/ui/WindowRegistry.h"

#include <QApplication>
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

void WidgetLoginWindows::showLoginClosingOthers()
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
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w != login && w->isWindow() && w->isVisible())
            w->close();
    }
}

} // namespace qm
