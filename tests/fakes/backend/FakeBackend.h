#pragma once

#include <QByteArray>
#include <QJsonValue>
#include <QList>
#include <QString>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace qm {

// A scripted HTTP/1.1 server on 127.0.0.1 with an ephemeral port, for tests of the backend
// clients. It answers each route with what the test scripted (status, headers, body, a delay, a
// hang, a connection closed before any reply, or a chunked body the test writes line by line while
// the client reads), and records every request it receives. Every connection carries exactly one
// request ("Connection: close"). Runs on its own threads; every method is thread-safe.
//
// Note: an HTTP client may resend a request once when the server closes a connection without
// replying, so routes scripted with `closeWithoutReply` can be recorded twice.
class FakeBackend {
public:
    struct Header {
        QByteArray name;
        QByteArray value;
        bool operator==(const Header&) const = default;
    };

    // One part of a multipart/form-data body.
    struct Part {
        QByteArray name;                    // the "name" parameter of Content-Disposition
        std::optional<QByteArray> fileName; // the "filename" parameter, unquoted; absent when not sent
        std::optional<QByteArray> contentType;
        QByteArray contentDisposition;      // the raw header value, as it came over the wire
        QList<Header> headers;              // every header of the part, in order
        QByteArray data;
    };

    struct Request {
        QByteArray method;
        QByteArray path;  // without the query
        QByteArray query; // raw (percent-encoded) query, without "?"
        QList<Header> headers; // in the order the client sent them
        QByteArray body;  // de-chunked
        QList<Part> parts; // filled for multipart/form-data bodies
        // When the whole request had arrived, on the steady clock (which every process of the
        // machine shares: it orders the request against what another process records).
        std::chrono::steady_clock::time_point receivedAt;

        // The first header of that name (case-insensitive).
        std::optional<QByteArray> header(const QByteArray& name) const;
        // The header names in the order they were sent.
        QList<QByteArray> headerNames() const;
        // The decoded value of a query item, absent when the query has no such key.
        std::optional<QString> queryItem(const QString& key) const;
        // The body parsed as JSON (any top-level value); undefined when it is not JSON.
        QJsonValue json() const;
    };

    enum class Behaviour {
        Respond,           // status line, headers and body (after `delaySeconds`)
        Hang,              // read the request, then never answer (until the client leaves or the server stops)
        CloseWithoutReply, // read the request, then close the connection without a byte of reply
    };

    struct Reply {
        int status = 200;
        QByteArray reason; // empty: the standard phrase of the status
        QList<Header> headers;
        QByteArray body;
        double delaySeconds = 0;
        Behaviour behaviour = Behaviour::Respond;

        static Reply json(const QJsonValue& value, int status = 200);
        static Reply text(const QByteArray& body, int status = 200,
                          const QByteArray& contentType = "text/plain; charset=utf-8");
        static Reply hang();
        static Reply closeWithoutReply();
    };

    // A chunked reply written under the test's control. Data written before the client arrives
    // is kept and sent as soon as it does.
    class Stream {
    public:
        Stream();
        // Sends `bytes` as one chunk.
        void write(const QByteArray& bytes);
        // Sends `line` followed by one line feed, as one chunk.
        void writeLine(const QByteArray& line);
        // Ends the body properly (last chunk) and closes the connection.
        void finish();
        // Closes the connection in the middle of the body.
        void abort();

        // True once a request took this stream and its headers were sent.
        bool waitForClient(int timeoutMs = 5000) const;
        // True once the client closed its side (for example because it cancelled).
        bool waitForPeerClosed(int timeoutMs = 5000) const;
        bool peerClosed() const;

    private:
        friend class FakeBackend;
        struct State;
        std::shared_ptr<State> state_;
    };

    // Keeps the replies of some requests back until the test lets them go, so that the test can
    // look at what the client shows while it waits. Each held request gets, once released, the
    // reply it would have had at once.
    class Hold {
    public:
        Hold();
        // True once at least `count` requests were held (the released ones included). On the
        // thread of a running Qt application it keeps processing that thread's events meanwhile,
        // as `waitForRequests`.
        bool waitForHeld(int count = 1, int timeoutMs = 5000) const;
        int held() const;
        // Lets every held request go; this hold takes no later request (a new hold may).
        void release();

    private:
        friend class FakeBackend;
        struct State;
        std::shared_ptr<State> state_;
    };

    FakeBackend();
    ~FakeBackend();
    FakeBackend(const FakeBackend&) = delete;
    FakeBackend& operator=(const FakeBackend&) = delete;

    quint16 port() const { return port_; }
    // "http://127.0.0.1:<port>", without a trailing slash.
    QString baseUrl() const;

    // Answers every request with that method and path (query ignored) with `reply`, replacing
    // what was scripted before. Unscripted routes answer 404.
    void route(const QByteArray& method, const QByteArray& path, const Reply& reply);
    // Answers the next request of that route, once, with `reply`. Requests take queued streams
    // first, then queued replies, in order; when none is left they get the route's reply.
    void queue(const QByteArray& method, const QByteArray& path, const Reply& reply);
    // Queues a chunked reply for that route. Requests take queued streams first, one each, in
    // order; when none is left they get the route's reply.
    std::shared_ptr<Stream> stream(const QByteArray& method, const QByteArray& path, int status = 200,
                                   const QList<Header>& headers = {
                                       {"Content-Type", "text/event-stream; charset=utf-8"}});

    // The most queued streams that were open at the same time: taken by a request, and neither
    // finished nor aborted by the test nor left by the client when the next one was taken.
    int peakOpenStreams() const;

    // Holds the requests of that route that `which` picks (every one when it is empty) until the
    // hold is released; the other requests of the route are answered as before.
    std::shared_ptr<Hold> hold(const QByteArray& method, const QByteArray& path,
                               std::function<bool(const Request&)> which = {});

    QList<Request> requests() const;
    // Waits until at least `count` requests arrived. On the thread of a running Qt application it
    // keeps processing that thread's events meanwhile, so a client on that thread can make progress.
    bool waitForRequests(int count, int timeoutMs = 5000) const;
    void clearRequests();

private:
    struct Connection;
    struct RouteEntry {
        std::optional<Reply> reply;
        std::deque<std::shared_ptr<Stream>> streams;
        std::vector<std::pair<std::shared_ptr<Hold>, std::function<bool(const Request&)>>> holds;
        std::deque<Reply> queued;
    };

    void acceptLoop();
    void serve(Connection& connection);
    void reapFinished();

    int listenFd_ = -1;
    int wakeRead_ = -1;
    int wakeWrite_ = -1;
    quint16 port_ = 0;
    std::thread acceptThread_;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    bool stopping_ = false;
    std::map<std::pair<QByteArray, QByteArray>, RouteEntry> routes_;
    QList<Request> requests_;
    std::vector<std::unique_ptr<Connection>> connections_;
    std::vector<std::shared_ptr<Stream>> takenStreams_;
    int peakOpenStreams_ = 0;
};

} // namespace qm
