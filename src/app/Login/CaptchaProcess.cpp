#include "app/Login/CaptchaProcess.h"

#include "app/Backend/JsonText.h"
#include "app/Login/CaptchaViewController.h"
#include "platform/defaults/AppConfig.h"
#include "platform/log/Log.h"

#include <QCoreApplication>
#include <QJsonObject>
#include <QProcess>
#include <QWidget>

#include <utility>

namespace {
const QString kParseFailed = QStringLiteral("⚠️ 解析失败，数据格式不符合预期: ");
// A log line of the program longer than this is cut; its standard output holds one short line.
constexpr qsizetype kMaxErrorLine = 8 * 1024;

// A line of the program's log as a line of the application's: marked as the program's, so that no
// text of the page (its console messages arrive here) can pass for a line of the application's
// own, and with its control characters written out, so that none reaches a terminal.
QString logLine(const QByteArray& line)
{
    QString text = QStringLiteral("[验证码窗口] ");
    for (const QChar ch : QString::fromUtf8(line)) {
        if (ch.category() == QChar::Other_Control)
            text += QStringLiteral("\\x%1").arg(ch.unicode(), 2, 16, QLatin1Char('0'));
        else
            text += ch;
    }
    return text;
}
} // namespace

QString CaptchaProcess::defaultProgram()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/quillmate-captcha");
}

CaptchaProcess::CaptchaProcess(CaptchaWindows::OnValidate onValidate, QObject* parent)
    : QObject(parent), process_(new QProcess(this)), onValidate_(std::move(onValidate))
{
}

CaptchaProcess* CaptchaProcess::start(
    const QString& program, const QUrl& pageUrl, CaptchaWindows::OnValidate onValidate, quintptr over)
{
    // Parented to the application: a program still open when the application ends is ended too.
    auto* self = new CaptchaProcess(std::move(onValidate), QCoreApplication::instance());
    QProcess* process = self->process_;
    connect(process, &QProcess::readyReadStandardOutput, self, &CaptchaProcess::readOutput);
    connect(process, &QProcess::readyReadStandardError, self, &CaptchaProcess::readErrors);
    connect(process, &QProcess::finished, self, [self](int exitCode, QProcess::ExitStatus status) {
        self->ended(exitCode, status == QProcess::CrashExit);
    });
    connect(process, &QProcess::errorOccurred, self, [self](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart)
            return;
        qm::Log::line(QStringLiteral("❌ 验证码窗口不可用"));
        self->onValidate_ = nullptr;
        self->deleteLater();
    });
    // The program watches its standard input: it stays open for as long as this process lives.
    QStringList arguments{pageUrl.toString(QUrl::FullyEncoded)};
    if (over != 0)
        arguments << QString::number(over);
    // Nothing in this process's environment sets up the program's web engine (a debugging port,
    // engine switches, no sandbox): the program decides that for itself.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const QString& name : CaptchaViewController::engineVariables())
        environment.remove(name);
    process->setProcessEnvironment(environment);
    process->start(program, arguments, QIODevice::ReadWrite);
    return self;
}

QWidget* CaptchaProcess::openWindow(QWidget* over, CaptchaWindows::OnValidate onValidate)
{
    // Another process's window opens wherever the window manager puts new windows, behind the
    // login window as likely as not, unless it is made transient for it.
    const quintptr window = over ? quintptr(over->window()->winId()) : 0;
    start(defaultProgram(), QUrl(qm::AppConfig::shared().captchaPageUrl), std::move(onValidate), window);
    return nullptr;
}

void CaptchaProcess::stop()
{
    process_->closeWriteChannel();
}

void CaptchaProcess::readOutput()
{
    output_ += process_->readAllStandardOutput();
    qsizetype newline = 0;
    while ((newline = output_.indexOf('\n')) >= 0) {
        const QByteArray line = output_.left(newline);
        output_.remove(0, newline + 1);
        handleLine(line);
    }
    if (output_.size() > CaptchaViewController::kMaxBodyLength) {
        qm::Log::line(kParseFailed + QStringLiteral("too long(%1)").arg(output_.size()));
        output_.clear();
        onValidate_ = nullptr;
        process_->kill();
    }
}

void CaptchaProcess::handleLine(const QByteArray& line)
{
    if (!onValidate_)
        return; // one result per window
    const std::optional<QJsonValue> body = JsonText::parse(line);
    const QJsonValue validate = body ? body->toObject().value(QStringLiteral("validate")) : QJsonValue();
    if (!body || !body->isObject() || !validate.isString()
        || validate.toString().size() > CaptchaViewController::kMaxValidateLength) {
        qm::Log::line(kParseFailed + (body ? QStringLiteral("unexpected shape") : QStringLiteral("not JSON")));
        return;
    }
    auto callback = std::move(onValidate_);
    onValidate_ = nullptr;
    callback(validate.toString());
}

void CaptchaProcess::readErrors()
{
    errors_ += process_->readAllStandardError();
    qsizetype newline = 0;
    while ((newline = errors_.indexOf('\n')) >= 0) {
        qm::Log::line(logLine(errors_.left(std::min(newline, kMaxErrorLine))));
        errors_.remove(0, newline + 1);
    }
    if (errors_.size() > kMaxErrorLine) {
        qm::Log::line(logLine(errors_.left(kMaxErrorLine)));
        errors_.clear();
    }
}

void CaptchaProcess::ended(int exitCode, bool crashed)
{
    readOutput();
    if (!output_.isEmpty())
        handleLine(std::exchange(output_, {})); // the last line, without its line end
    readErrors();
    if (!errors_.isEmpty())
        qm::Log::line(logLine(errors_));
    if (crashed || exitCode != 0)
        qm::Log::line(QStringLiteral("❌ 验证码窗口意外关闭"));
    onValidate_ = nullptr;
    deleteLater();
}
