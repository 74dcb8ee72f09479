/*
 * Carries SIGTERM, SIGINT and SIGHUP from signal context to the main event loop through a pipe.
 * The constructor opens the pipe, attaches a notifier to its read end and installs the handlers
 * last. The handler writes one byte, the notifier then runs `readSignal()`, and that calls the
 * stored quit function. The pipe is shared by the whole process.
 */
#include "app/Main/QuitSignals.h"

#include "platform/log/Log.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};
int pipeFds[2] = {-1, -1};

// Runs between any two instructions, so it makes only the async-signal-safe `write` call and puts
// `errno` back for the interrupted code.
extern "C" void onQuitSignal(int number)
{
    const int saved = errno;
    const char byte = char(number);
    [[maybe_unused]] const ssize_t written = ::write(pipeFds[1], &byte, 1);
    errno = saved;
}

QString signalName(int number)
{
    switch (number) {
    case SIGTERM:
        return QStringLiteral("SIGTERM");
    case SIGINT:
        return QStringLiteral("SIGINT");
    case SIGHUP:
        return QStringLiteral("SIGHUP");
    default:
        return QString::number(number);
    }
}

} // namespace

QuitSignals::QuitSignals(std::function<void()> quit, QObject* parent) : QObject(parent), quit_(std::move(quit))
{
    if (!quit_)
        quit_ = [] { QCoreApplication::quit(); };
    // A pipe already open belongs to another instance. This one then keeps a null `notifier_`, so
    // its destructor leaves that pipe and the handlers alone.
    if (pipeFds[0] >= 0 || ::pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0) {
        qm::Log::line(QStringLiteral("⚠️ 无法监听退出信号"));
        return;
    }
    notifier_ = new QSocketNotifier(pipeFds[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &QuitSignals::readSignal);
    struct sigaction action = {};
    action.sa_handler = onQuitSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int number : kSignals)
        ::sigaction(number, &action, nullptr);
}

QuitSignals::~QuitSignals()
{
    if (!notifier_)
        return;
    // Default handling returns before the pipe closes, so a late signal cannot write to a closed
    // descriptor.
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (int number : kSignals)
        ::sigaction(number, &action, nullptr);
    delete notifier_;
    notifier_ = nullptr;
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
    pipeFds[0] = pipeFds[1] = -1;
}

void QuitSignals::readSignal()
{
    char byte = 0;
    bool any = false;
    // The read end is non-blocking, so the loop stops once the pipe is empty. SIGINT and SIGTERM
    // waiting together give two log lines but one quit request.
    while (::read(pipeFds[0], &byte, 1) == 1) {
        qm::Log::line(QStringLiteral("🛑 收到退出信号：") + signalName(int(byte)));
        any = true;
    }
    if (any)
        quit_();
}
