#pragma once

#include <QString>
#include <memory>

class QThread;

namespace qm::test {

// HTTPS in front of a plain local HTTP peer: accepts TLS on 127.0.0.1 (an ephemeral port) with a
// certificate made for the run by openssl (for 127.0.0.1, an EC key: made at once), and copies bytes both ways between each
// TLS connection and a new plain connection to the peer. Runs on a thread of its own, so that it
// serves while the test waits. `certificatePath()` is the certificate the client is to trust.
class TlsFront {
public:
    TlsFront(quint16 plainPort, const QString& folder);
    ~TlsFront();
    TlsFront(const TlsFront&) = delete;
    TlsFront& operator=(const TlsFront&) = delete;

    bool isListening() const { return port_ != 0; }
    quint16 port() const { return port_; }
    QString certificatePath() const { return certificate_; }
    // Why it does not listen (empty when it does).
    QString error() const { return error_; }

private:
    std::unique_ptr<QThread> thread_;
    QString certificate_;
    QString error_;
    quint16 port_ = 0;
};

} // namespace qm::test
