#include "app/Login/CaptchaProcess.h"
#include "app/Login/LoginViewController.h"
#include "app/Main/AppDelegate.h"
#include "app/Main/QuitSequence.h"
#include "app/Main/QuitSignals.h"
#include "app/Main/SingleInstance.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/ui/WidgetSeams.h"

#include <QApplication>
#include <QBuffer>
#include <QDBusConnection>
#include <QFontDatabase>
#include <QImageReader>
#include <QThread>
#include <QTimer>

#include <fontconfig/fontconfig.h>

#include <thread>

int main(int argc, char** argv)
{
    // What the first window waits for is done in the background where Qt allows. The event loop's
    // start makes the accessibility bridge, which connects to the session bus (as the secret store
    // does): that connection is made while the application connects to the display.
    // The first thread that Qt meets becomes its main thread: this one, before the warm-up's.
    QThread::currentThread();
    std::jthread busWarmUp([] { QDBusConnection::sessionBus(); });
    QApplication app(argc, argv);
    // Done here while the first window is put together, once the display is connected (the font
    // list is Qt's; alongside the connection both ran slower, each holding up the other):
    // - the first text laid out waits for fontconfig to read its configuration (some fifty files
    //   on a usual desktop) and for Qt to list the fonts;
    // - the window's menu bar gives its overflow button an icon, and a picture named by its type
    //   is first offered to every image format plugin, which loads them all.
    std::jthread pageWarmUp([] {
        FcInit();
        QFontDatabase::families();
        QBuffer nothing;
        nothing.open(QIODevice::ReadOnly);
        QImageReader(&nothing, "png").canRead();
    });
    QApplication::setApplicationName(QStringLiteral("Quillmate"));
    QApplication::setApplicationVersion(QStringLiteral(QM_APP_VERSION));

    // A second launch hands "reopen" to the running application and ends: the running one then
    // brings its main window back, as a click on the application's icon would.
    SingleInstance instance(SingleInstance::defaultName());
    if (instance.handOver())
        return 0;

    // The application keeps running with no window open; it quits through its menu (Ctrl+Q) or
    // the desktop's usual ways.
    QApplication::setQuitOnLastWindowClosed(false);
    // A quit (the menu, Ctrl+Q, a termination signal) lets a running interview finish its
    // recording and close its order before the windows close.
    QuitSequence quitSequence(qm::MainQueue::shared());
    quitSequence.install();
    QuitSignals quitSignals;
    qm::installWidgetSeams();
    LoginViewController::registerLoginWindowFactory();
    // The captcha window runs in a program of its own, started only when a captcha is shown.
    CaptchaWindows::setFactory(&CaptchaProcess::openWindow);

    AppDelegate delegate(AppDelegate::applicationCollaborators());
    instance.listen([&delegate] { delegate.reopen(); });
    // Launch runs once the event loop has started.
    QTimer::singleShot(0, &delegate, &AppDelegate::launch);
    return app.exec();
}
