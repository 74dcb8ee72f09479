// quillmate-captcha: the captcha window of Quillmate, run by the application when a captcha is
// needed (see CaptchaProcess for what it reads and writes).
//
//     quillmate-captcha <page address> [<native id of the window to open above>]
#include "app/Login/CaptchaViewController.h"
#include "platform/log/Log.h"

#include <QApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSocketNotifier>
#include <QWindow>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <limits>
#include <optional>
#include <unistd.h>

namespace {

// The window id argument: decimal digits only, not zero.
std::optional<WId> windowId(const QString& argument)
{
    if (argument.isEmpty() || argument.size() > 20)
        return std::nullopt;
    for (const QChar ch : argument) {
        if (ch < QLatin1Char('0') || ch > QLatin1Char('9'))
            return std::nullopt;
    }
    bool ok = false;
    const qulonglong id = argument.toULongLong(&ok, 10);
    if (!ok || id == 0 || id > std::numeric_limits<WId>::max())
        return std::nullopt;
    return WId(id);
}

// Writes all of `bytes` to `fd`.
void writeAll(int fd, const QByteArray& bytes)
{
    for (qsizetype at = 0; at < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.constData() + at, size_t(bytes.size() - at));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        at += n;
    }
}

} // namespace

int main(int argc, char** argv)
{
    // The result goes on a descriptor of this program's own. The web engine's helper processes
    // (the renderer of the page among them) inherit descriptors 0 to 2: were descriptor 1 the
    // result channel, code running there could write a result past every check of the page. So
    // the channel moves to a descriptor closed on exec, and descriptor 1 becomes the log's.
    const int resultFd = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    if (resultFd < 0 || ::dup2(STDERR_FILENO, STDOUT_FILENO) < 0)
        return 2;

    // Log lines go to standard error.
    qm::Log::setSink([](const QString& line) {
        std::fputs((line + QLatin1Char('\n')).toUtf8().constData(), stderr);
        std::fflush(stderr);
    });
    // Whatever the environment says, the web engine starts with this program's own settings.
    CaptchaViewController::cleanEngineEnvironment();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quillmate"));
    QApplication::setQuitOnLastWindowClosed(false);

    const QStringList arguments = QApplication::arguments();
    const QUrl pageUrl = arguments.size() == 2 || arguments.size() == 3 ? QUrl(arguments[1], QUrl::StrictMode) : QUrl();
    if (!pageUrl.isValid()) {
        qm::Log::line(QStringLiteral("❌ 验证码页面地址无效"));
        return 2;
    }
    const std::optional<WId> overId = arguments.size() == 3 ? windowId(arguments[2]) : std::nullopt;
    if (arguments.size() == 3 && !overId) {
        qm::Log::line(QStringLiteral("❌ 验证码窗口的父窗口无效"));
        return 2;
    }

    // The application that ran this program holds its standard input open: once it closes (the
    // application asked, or went away), the window goes too.
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&input] {
        char buffer[256];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0) {
            input.setEnabled(false);
            QApplication::quit();
        }
    });

    // The login window, another process's: the captcha window is kept above it.
    QWindow* over = overId ? QWindow::fromWinId(*overId) : nullptr;
    if (overId && !over)
        qm::Log::line(QStringLiteral("⚠️ 找不到登录窗口，验证码窗口单独打开"));
    QWidget* window = CaptchaViewController::openWindow(
        pageUrl,
        [resultFd](const QString& validate) {
            const QJsonObject result{{QStringLiteral("validate"), validate}};
            writeAll(resultFd, QJsonDocument(result).toJson(QJsonDocument::Compact) + '\n');
        },
        over);
    QObject::connect(window, &QObject::destroyed, &app, &QApplication::quit);
    return app.exec();
}
