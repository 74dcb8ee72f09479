#include "platform/ui/LoginWindows.h"

#include <QApplication>
#include <QLabel>
#include <QScreen>
#include <QVBoxLayout>

namespace qm {

namespace {
LoginWindows::Factory& factory()
{
    static LoginWindows::Factory f;
    return f;
}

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

LoginWindows& LoginWindows::shared()
{
    static LoginWindows windows;
    return windows;
}

void LoginWindows::setFactory(Factory f)
{
    factory() = std::move(f);
}

void LoginWindows::showLoginClosingOthers()
{
    QWidget* login = factory() ? factory()() : placeholderLogin();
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
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w != login && w->isWindow() && w->isVisible())
            w->close();
    }
}

} // namespace qm
