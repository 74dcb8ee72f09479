#pragma once

#include <QString>

namespace qm {

// A port on 127.0.0.1 that refuses every connection: the socket is bound but never listens, so
// the port stays reserved (no other server can take it) for as long as this object lives.
class RefusedPort {
public:
    RefusedPort();
    ~RefusedPort();
    RefusedPort(const RefusedPort&) = delete;
    RefusedPort& operator=(const RefusedPort&) = delete;

    quint16 port() const { return port_; }
    // "http://127.0.0.1:<port>"
    QString baseUrl() const;

private:
    int fd_ = -1;
    quint16 port_ = 0;
};

} // namespace qm
