// quillmate-captcha: the captcha window of Quillmate, run by the application when a captcha is
// needed (see CaptchaProcess for what it reads and writes).
#include "app/Login/CaptchaViewController.h"
#include "platform/log/Log.h"

#include <QApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSocketNotifier>

#include <cstdio>
#include <unistd.h>

int main(int argc, char** argv)
{
    // Standard output carries the result alone; log lines go to standard error.
    qm::Log::setSink([](const QString& line) {
        std::fputs((line + QLatin1Char('\n')).toUtf8().constData(), stderr);
        std::fflush(stderr);
    });
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quillmate"));
    QApplication::setQuitOnLastWindowClosed(false);

    const QStringList arguments = QApplication::arguments();
    const QUrl pageUrl = arguments.size() == 2 ? QUrl(arguments[1], QUrl::StrictMode) : QUrl();
    if (!pageUrl.isValid()) {
        qm::Log::line(QStringLiteral("❌ 验证码页面地址无效"));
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

    QWidget* window = CaptchaViewController::openWindow(pageUrl, [](const QString& validate) {
        const QByteArray line
            = QJsonDocument(QJsonObject{{QStringLiteral("validate"), validate}}).toJson(QJsonDocument::Compact) + '\n';
        std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
        std::fflush(stdout);
    });
    QObject::connect(window, &QObject::destroyed, &app, &QApplication::quit);
    return app.exec();
}
