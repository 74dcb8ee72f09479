/*
 * Sets up a private X display with a window manager and works it through command-line X clients.
 * The constructor starts Xvfb, reads the display number it chose, starts openbox there and polls
 * until openbox has announced itself. display_ is filled before that polling, because run() needs
 * it, and cleared again if openbox fails, so once the constructor is done a non-empty display
 * means a usable desktop. The other methods start short-lived clients and block until these end;
 * the queries parse the clients' printed output.
 */
#include "journey/XDesktop.h"

#include <QElapsedTimer>
#include <QRect>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QThread>

namespace qm::test {

namespace {
QStringList xEnvironment(const QString& display, const QString& busAddress)
{
    QStringList env = QProcess::systemEnvironment();
    env.erase(std::remove_if(env.begin(), env.end(),
                             [](const QString& v) {
                                 // Nothing of the host's desktop session: its display or its buses.
                                 for (const char* prefix : {"DISPLAY=", "WAYLAND_", "QT_QPA_PLATFORM=", "DBUS_",
                                                            "AT_SPI_", "GNOME_KEYRING_", "SESSION_MANAGER="}) {
                                     // "DBUS_" also takes the host's DBUS_SESSION_BUS_ADDRESS,
                                     // which is set anew below. HOME and the XDG_ variables stay,
                                     // unlike in RunningApp's filter.
                                     if (v.startsWith(QLatin1String(prefix)))
                                         return true;
                                 }
                                 return false;
                             }),
              env.end());
    env << QStringLiteral("DISPLAY=") + display;
    // Without an address a D-Bus client of the display's (the window manager's libraries) would
    // start a bus for it through dbus-x11, and with it whatever the host activates there.
    env << QStringLiteral("DBUS_SESSION_BUS_ADDRESS=")
            + (busAddress.isEmpty() ? QStringLiteral("unix:path=/nonexistent/bus") : busAddress);
    return env;
}
} // namespace

bool XDesktop::available()
{
    // A tool newly used by this class belongs in this list too, so that its absence is noticed
    // before a desktop is started.
    for (const char* tool : {"Xvfb", "openbox", "xdotool", "xprop", "xwininfo", "import"}) {
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
            return false;
    }
    return true;
}

XDesktop::XDesktop(const QString& busAddress, int width, int height) : busAddress_(busAddress)
{
    xvfb_ = std::make_unique<QProcess>();
    xvfb_->setProcessChannelMode(QProcess::SeparateChannels);
    // The server picks a free display number and writes it to its standard output.
    xvfb_->start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"),
                                          QStringLiteral("tcp"), QStringLiteral("-screen"), QStringLiteral("0"),
                                          QStringLiteral("%1x%2x24").arg(width).arg(height)});
    QByteArray number;
    QElapsedTimer waited;
    waited.start();
    // Reads up to the newline, so that the "1" of a half-read "12" is not taken for display :1.
    while (!number.contains('\n') && waited.elapsed() < 20000 && xvfb_->state() != QProcess::NotRunning) {
        xvfb_->waitForReadyRead(200);
        number += xvfb_->readAllStandardOutput();
    }
    if (!number.contains('\n')) {
        error_ = QStringLiteral("Xvfb did not start: ") + QString::fromLocal8Bit(xvfb_->readAllStandardError());
        return;
    }
    const QString display = QStringLiteral(":") + QString::fromLatin1(number.trimmed());

    wm_ = std::make_unique<QProcess>();
    wm_->setEnvironment(xEnvironment(display, busAddress_));
    wm_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    wm_->start(QStringLiteral("openbox"), {});
    // Set before the loop, since run() takes the display for its clients from here.
    display_ = display;
    // The window manager is up once it announces itself on the root window.
    waited.restart();
    QString out;
    while (waited.elapsed() < 20000) {
        // xprop exits with 0 even when the property is not set, so its output has to be checked as
        // well.
        if (run(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")}, &out)
            && out.contains(QLatin1String("window id")))
            return;
        QThread::msleep(100);
    }
    error_ = QStringLiteral("openbox did not start");
    // Makes isRunning() false; both processes stay in their members for the destructor to stop.
    display_.clear();
}

XDesktop::~XDesktop()
{
    // The window manager goes first, while its server is still there. wm_ is null when Xvfb did
    // not start.
    for (auto* p : {wm_.get(), xvfb_.get()}) {
        if (p && p->state() != QProcess::NotRunning) {
            p->terminate();
            if (!p->waitForFinished(5000)) {
                p->kill();
                p->waitForFinished(5000);
            }
        }
    }
}

bool XDesktop::run(const QString& program, const QStringList& args, QString* output) const
{
    QProcess p;
    p.setEnvironment(xEnvironment(display_, busAddress_));
    p.start(program, args);
    // Also false when the program could not be started. In both cases `output` is left as it was,
    // whereas a client that ends with an error still fills it.
    if (!p.waitForFinished(20000)) {
        p.kill();
        p.waitForFinished();
        return false;
    }
    if (output)
        *output = QString::fromUtf8(p.readAllStandardOutput());
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

void XDesktop::click(int x, int y) const
{
    run(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QString::number(x), QString::number(y)});
    QThread::msleep(80); // the pointer's enter and hover reach the window before the press
    // The click names no place and lands wherever the pointer is, so nothing may move the pointer
    // between the two calls.
    run(QStringLiteral("xdotool"), {QStringLiteral("click"), QStringLiteral("1")});
}

void XDesktop::clickIn(quint64 window, int x, int y, int button) const
{
    // xdotool works out the window's place at the time of the move. The click then goes to
    // whatever lies under the pointer, so a window covering that point gets it instead.
    run(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QStringLiteral("--window"), QString::number(window),
                                    QString::number(x), QString::number(y)});
    QThread::msleep(80); // the pointer's enter and hover reach the window before the press
    run(QStringLiteral("xdotool"), {QStringLiteral("click"), QString::number(button)});
}

void XDesktop::type(const QString& text) const
{
    // The keys go to the window with the focus. At 20 ms each, 1000 characters take about 20
    // seconds, which is where run() stops a client, so longer texts should be split.
    run(QStringLiteral("xdotool"), {QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"), text});
}

void XDesktop::key(const QString& combination) const
{
    run(QStringLiteral("xdotool"), {QStringLiteral("key"), combination});
}

QImage XDesktop::grab(const QRect& area) const
{
    // Does not use run(), which decodes the output as UTF-8 and would spoil the PNG's bytes.
    QProcess p;
    p.setEnvironment(xEnvironment(display_, busAddress_));
    // The crop is written as size, then offset: QRect(10, 20, 300, 200) becomes "300x200+10+20".
    p.start(QStringLiteral("import"), {QStringLiteral("-silent"), QStringLiteral("-window"), QStringLiteral("root"),
                                       QStringLiteral("-crop"),
                                       QStringLiteral("%1x%2+%3+%4").arg(area.width()).arg(area.height()).arg(area.x()).arg(area.y()),
                                       QStringLiteral("png:-")});
    if (!p.waitForFinished(20000))
        return {};
    return QImage::fromData(p.readAllStandardOutput(), "PNG");
}

QList<quint64> XDesktop::stacking() const
{
    QString out;
    run(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_CLIENT_LIST_STACKING")}, &out);
    QList<quint64> ids;
    static const QRegularExpression hex(QStringLiteral("0x[0-9a-fA-F]+"));
    // Each id loses its "0x" and is read as hexadecimal: 0x1400003 becomes 20971523, the number
    // the probe gives as decimal text in "winId". If xprop fails there is nothing to match and the
    // list is empty.
    for (auto it = hex.globalMatch(out); it.hasNext();)
        ids << it.next().captured().mid(2).toULongLong(nullptr, 16);
    return ids;
}

} // namespace qm::test

namespace qm::test {

QRect XDesktop::viewableGeometry(quint64 window) const
{
    QString out;
    if (!run(QStringLiteral("xwininfo"), {QStringLiteral("-id"), QString::number(window)}, &out)
        || !out.contains(QLatin1String("Map State: IsViewable")))
        return {};
    // Finds "<name>:" and the signed number after it, as places left of or above the screen are
    // negative. Case matters: "Width" must not match "Border width". A missing field gives 0.
    auto field = [&out](const char* name) {
        const QRegularExpression re(QStringLiteral("%1:\\s*(-?\\d+)").arg(QLatin1String(name)));
        return re.match(out).captured(1).toInt();
    };
    return QRect(field("Absolute upper-left X"), field("Absolute upper-left Y"), field("Width"), field("Height"));
}

quint64 XDesktop::focusedWindow() const
{
    QString out;
    // -f asks for the very window that has the focus; without it xdotool climbs to a parent that
    // has a WM_CLASS. The id is printed in decimal.
    if (!run(QStringLiteral("xdotool"), {QStringLiteral("getwindowfocus"), QStringLiteral("-f")}, &out))
        return 0;
    return out.trimmed().toULongLong();
}

bool XDesktop::isAbove(quint64 window) const
{
    QString out;
    run(QStringLiteral("xprop"), {QStringLiteral("-id"), QString::number(window), QStringLiteral("_NET_WM_STATE")}, &out);
    // The property can list several states, so this one is searched for among them. A failed xprop
    // leaves the text empty, which reads as not above.
    return out.contains(QLatin1String("_NET_WM_STATE_ABOVE"));
}

} // namespace qm::test
