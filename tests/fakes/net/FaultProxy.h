#pragma once

#include <QByteArray>
#include <QString>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace qm {

// A TCP proxy on 127.0.0.1 (ephemeral port) that forwards every connection to one target and
// breaks the traffic on the test's command: the network between the application and its servers,
// with its faults. It understands just enough of HTTP/1.1 and WebSocket to break them where a real
// network or server does: it reads each connection's request head before connecting onward (one
// request per connection, as the fake backend closes after each reply), and once a server answers
// an upgrade with 101 it passes the server's WebSocket frames on whole, so that a frame it injects
// never lands inside one of them.
//
// Runs on a thread of its own; every method is thread-safe and returns once the proxy has acted
// on the connections open at that moment.
class FaultProxy {
public:
    using Clock = std::chrono::steady_clock;

    FaultProxy(const QString& targetHost, quint16 targetPort);
    ~FaultProxy();
    FaultProxy(const FaultProxy&) = delete;
    FaultProxy& operator=(const FaultProxy&) = delete;

    quint16 port() const { return port_; }
    // "http://127.0.0.1:<port>" and "ws://127.0.0.1:<port>".
    QString httpBase() const;
    QString wsBase() const;

    // ---- faults on the connections open now ----
    // Every upgraded connection gets a server close frame with `code` (unmasked, as a server sends
    // it) right after the last whole frame the server sent, then both sides are closed.
    void closeWebSockets(int code, const QByteArray& reason = {});
    // Every connection is reset towards the client (RST: SO_LINGER with a zero time-out) and
    // closed towards the server.
    void resetConnections();
    // Nothing more is forwarded either way; the sockets stay open. With `alsoNewConnections`,
    // connections accepted later stall too (accepted, then nothing is read or forwarded).
    // A client that leaves a stalled connection closes it on both sides; a server's leaving is
    // not passed on.
    void stall(bool alsoNewConnections = false);
    // Forwards again what stalled connections hold and ends the stall of new ones.
    void resume();

    // ---- faults on connections to come ----
    // The next `count` connections are reset as soon as the client sends its first bytes, before
    // anything reaches the server: to the client, a connect that failed. (A reset before the
    // client saw its connect complete would be retried by the socket layer unseen.)
    void refuseNextConnections(int count);

    enum class HttpFault {
        Status500, // answered by the proxy with "500 Internal Server Error"; the server never sees it
        CutBody,   // the response is forwarded until `afterBodyBytes` of its body passed, then both sides close
        StallBody, // the response is forwarded until `afterBodyBytes` of its body passed, then nothing more
    };
    // Requests whose path (without the query) equals `path` get `fault`: the next `times` of them
    // (`times` < 0: every one until `clearHttpFaults`), or, when `duration` is given, every one
    // for that long.
    void addHttpFault(const QByteArray& path, HttpFault fault, int times = 1,
                      std::optional<std::chrono::milliseconds> duration = std::nullopt, qsizetype afterBodyBytes = 1);
    void clearHttpFaults();

    // ---- what happened ----
    int acceptedConnections() const;
    int openConnections() const;
    int openWebSockets() const;
    // Open connections that carry a request (an idle connection a client opened ahead does not).
    int openRequests() const;
    // Requests that met an HTTP fault, and connections refused, so far.
    int faultedRequests() const;
    int refusedConnections() const;
    // One line per open connection: its request line and where it stands, for failure messages.
    QString describeOpenConnections() const;
    // Waits until `condition` holds (re-checked whenever the proxy's counts change).
    bool waitUntil(const std::function<bool()>& condition, int timeoutMs = 10000) const;

private:
    struct Connection;
    struct Rule {
        QByteArray path;
        HttpFault fault;
        int times;
        std::optional<Clock::time_point> until;
        qsizetype afterBodyBytes;
    };

    void loop();
    // Runs `fn` on the proxy's thread and waits until it ran.
    void onProxyThread(const std::function<void()>& fn);
    void acceptOne();
    void serviceConnection(Connection& c, short clientEvents, short upstreamEvents);
    void onRequestHead(Connection& c);
    void onResponseBytes(Connection& c, const char* data, qsizetype size);
    std::optional<Rule> takeRule(const QByteArray& path);
    void closeConnection(Connection& c, bool resetClient);
    void flush(Connection& c);
    void updateCounts();

    QString targetHost_;
    quint16 targetPort_ = 0;
    int listenFd_ = -1;
    int wakeRead_ = -1;
    int wakeWrite_ = -1;
    quint16 port_ = 0;
    std::thread thread_;

    // Touched only on the proxy's thread.
    std::list<std::unique_ptr<Connection>> connections_;
    bool stallNew_ = false;
    int refuseNext_ = 0;
    std::vector<Rule> rules_;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    bool stopping_ = false;
    std::vector<std::function<void()>> commands_;
    unsigned long long commandsQueued_ = 0;
    unsigned long long commandsDone_ = 0;
    int accepted_ = 0;
    int open_ = 0;
    int openWebSockets_ = 0;
    int openRequests_ = 0;
    int faulted_ = 0;
    int refused_ = 0;
};

} // namespace qm
