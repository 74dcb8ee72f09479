#pragma once

#include <QProcess>
#include <QString>
#include <memory>

namespace qm::test {

// A D-Bus session bus of the test's own: a dbus-daemon with a configuration written here that
// lists no service folders, so nothing the host has installed (a keyring, an accessibility bus)
// is started on it; only what the test itself puts on the bus is there. The application is given
// its address, so that no bus is looked for or started for the display. Stops with the object.
class SessionBus {
public:
    explicit SessionBus(const QString& folder);
    ~SessionBus();
    SessionBus(const SessionBus&) = delete;
    SessionBus& operator=(const SessionBus&) = delete;

    // Whether dbus-daemon is installed.
    static bool available();
    bool isRunning() const { return !address_.isEmpty(); }
    QString error() const { return error_; }
    // For DBUS_SESSION_BUS_ADDRESS.
    QString address() const { return address_; }

private:
    std::unique_ptr<QProcess> daemon_;
    QString address_;
    QString error_;
};

} // namespace qm::test
