/*
 * Relays TCP connections from a loopback port to a target server and injects faults on the way:
 * resets, stalls, HTTP 500 answers, cut or stalled bodies and WebSocket closes. One thread runs a
 * poll loop that owns the connections and rules; methods that change them queue a closure, wake
 * the loop through a pipe and wait for it. A complete request head picks the fault and opens the
 * upstream connection; bytes of both directions are buffered per connection and sent by flush. The
 * mutex guards the counters, the command queue and the stop flag.
 */
#include "fakes/net/FaultProxy.h"

#include <QList>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace qm {

namespace {

// Size of the stack buffer for one recv; a longer burst is read in later rounds, since poll
// reports the socket again.
constexpr qsizetype kReadChunk = 64 * 1024;

void setNonBlocking(int fd)
{
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
}

// A linger time of zero makes close drop unsent data and send RST instead of FIN, so the client
// sees a reset rather than an orderly end.
void resetAndClose(int fd)
{
    const linger hard{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    ::close(fd);
}

// The size of the WebSocket frame at the start of `bytes`, or 0 while it is not all there.
qsizetype wholeFrameSize(const QByteArray& bytes)
{
    if (bytes.size() < 2)
        return 0;
    const auto b1 = quint8(bytes[1]);
    qsizetype header = 2;
    // A value up to 125 is the payload size itself; 126 means that the next two bytes hold it, 127
    // the next eight, both big-endian. With 0x7e 0x01 0x00 the size is 256, the header 4 bytes and
    // the whole unmasked frame 260.
    quint64 length = b1 & 0x7f;
    if (length == 126) {
        header += 2;
        if (bytes.size() < header)
            return 0;
        length = (quint64(quint8(bytes[2])) << 8) | quint8(bytes[3]);
    } else if (length == 127) {
        header += 8;
        if (bytes.size() < header)
            return 0;
        length = 0;
        for (int i = 2; i < 10; ++i)
            length = (length << 8) | quint8(bytes[i]);
    }
    if (b1 & 0x80)
        header += 4; // a mask key (a client's frame)
    // Compared as unsigned 64-bit and narrowed to qsizetype only once the buffer is known to hold
    // that much.
    const quint64 total = quint64(header) + length;
    return quint64(bytes.size()) >= total ? qsizetype(total) : 0;
}

// Trimming removes the carriage return left by splitting at '\n'. Without the header the result is
// empty, which onRequestHead takes as a body of 0 bytes.
std::optional<qsizetype> contentLength(const QByteArray& head)
{
    for (const QByteArray& line : head.split('\n')) {
        const qsizetype colon = line.indexOf(':');
        if (colon > 0 && line.left(colon).trimmed().toLower() == "content-length")
            return line.mid(colon + 1).trimmed().toLongLong();
    }
    return std::nullopt;
}

} // namespace

// State of one client connection, used by the proxy thread alone while it runs. A closed
// connection is only marked dead and is removed at the end of the loop round, so pointers to it
// hold until then.
struct FaultProxy::Connection {
    int client = -1;
    int upstream = -1;
    QByteArray toUpstream; // what the client sent that is not forwarded yet
    QByteArray toClient;   // what the server sent that is not forwarded yet
    QByteArray framesIn;   // a WebSocket's server bytes not yet making a whole frame

    bool headSeen = false;     // the client's request head has arrived
    QByteArray requestLine;
    bool responseHeadSeen = false;
    QByteArray responseHead;
    bool webSocket = false;
    // Response bytes after the head, counted when they are queued for the client, not when they
    // are sent.
    qsizetype bodyForwarded = 0;

    std::optional<Rule> rule;  // the HTTP fault this connection's request met
    qsizetype requestBodyLeft = 0; // for Status500: the request body still to be read before answering
    bool refused = false; // reset as soon as the client sends
    // While set, nothing is read or sent in either direction.
    bool stalled = false;
    bool responseStalled = false; // StallBody reached its point: nothing more from the server
    bool closeAfterFlush = false;
    bool dead = false;
};

FaultProxy::FaultProxy(const QString& targetHost, quint16 targetPort)
    : targetHost_(targetHost)
    , targetPort_(targetPort)
{
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (listenFd_ < 0 || ::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0
        || ::listen(listenFd_, 64) != 0)
        throw std::runtime_error("fault proxy: cannot listen");
    socklen_t len = sizeof addr;
    ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    setNonBlocking(listenFd_);
    // Both ends are non-blocking: draining must stop at an empty pipe, and a wake-up must not wait
    // on a full one, which wakes the loop anyway.
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0)
        throw std::runtime_error("fault proxy: no pipe");
    wakeRead_ = pipeFds[0];
    wakeWrite_ = pipeFds[1];
    // Started last, because the loop uses the listening socket and the pipe from its first round.
    thread_ = std::thread([this] { loop(); });
}

FaultProxy::~FaultProxy()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    // The loop looks at stopping_ only after poll returns, so it has to be woken. The descriptors
    // are closed after the join, as the loop may use them until then.
    [[maybe_unused]] ssize_t n = ::write(wakeWrite_, "x", 1);
    thread_.join();
    for (auto& c : connections_)
        closeConnection(*c, false);
    ::close(listenFd_);
    ::close(wakeRead_);
    ::close(wakeWrite_);
}

QString FaultProxy::httpBase() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(port_);
}

QString FaultProxy::wsBase() const
{
    return QStringLiteral("ws://127.0.0.1:%1").arg(port_);
}

// Runs `fn` in the loop and blocks until it is done or the proxy stops. Tickets number the
// commands: the sixth one queued waits until commandsDone_ reaches 6. Calling this from the proxy
// thread would make the loop wait for itself.
void FaultProxy::onProxyThread(const std::function<void()>& fn)
{
    std::unique_lock lock(mutex_);
    commands_.push_back(fn);
    const auto ticket = ++commandsQueued_;
    [[maybe_unused]] ssize_t n = ::write(wakeWrite_, "x", 1);
    changed_.wait(lock, [&] { return commandsDone_ >= ticket || stopping_; });
}

void FaultProxy::closeWebSockets(int code, const QByteArray& reason)
{
    onProxyThread([this, code, reason] {
        for (auto& c : connections_) {
            if (!c->webSocket || c->dead)
                continue;
            QByteArray frame;
            frame.append(char(0x88)); // FIN + close, no mask: a server's frame
            // The length counts the two code bytes and the reason, and must stay within 125 for
            // this one-byte form, so a reason has at most 123 bytes. Code 1001 with "bye" gives
            // 0x88 0x05 0x03 0xE9 and the three letters.
            frame.append(char(2 + reason.size()));
            frame.append(char((code >> 8) & 0xff));
            frame.append(char(code & 0xff));
            frame.append(reason);
            c->framesIn.clear(); // a partial frame of the server's never reaches the client
            // The queue ends after the upgrade response or a whole frame, so the close frame
            // starts where the client expects a frame.
            c->toClient.append(frame);
            // Otherwise flush would hold the close frame back on a stalled connection.
            c->stalled = false;
            c->closeAfterFlush = true;
            flush(*c);
        }
    });
}

void FaultProxy::resetConnections()
{
    onProxyThread([this] {
        for (auto& c : connections_)
            if (!c->dead)
                closeConnection(*c, true);
    });
}

// Bytes already queued or still unread are kept for resume. stallNew_ is set either way, so
// stall(false) also ends an earlier stall of new connections.
void FaultProxy::stall(bool alsoNewConnections)
{
    onProxyThread([this, alsoNewConnections] {
        for (auto& c : connections_)
            c->stalled = true;
        stallNew_ = alsoNewConnections;
    });
}

void FaultProxy::resume()
{
    onProxyThread([this] {
        stallNew_ = false;
        for (auto& c : connections_) {
            if (!c->stalled || c->dead)
                continue;
            c->stalled = false;
            if (c->headSeen && c->upstream < 0 && !c->rule)
                onRequestHead(*c);
            // Sends what was queued before the stall; unread data follows in the next round, when
            // poll asks for it again.
            flush(*c);
        }
    });
}

// Replaces the count rather than adding to it, so 0 cancels refusals not yet given to a
// connection.
void FaultProxy::refuseNextConnections(int count)
{
    onProxyThread([this, count] { refuseNext_ = count; });
}

void FaultProxy::addHttpFault(const QByteArray& path, HttpFault fault, int times,
                              std::optional<std::chrono::milliseconds> duration, qsizetype afterBodyBytes)
{
    // A duration takes precedence over `times`: the count becomes -1, meaning unlimited, and the
    // rule ends at a point in time measured from this call.
    Rule rule{path, fault, duration ? -1 : times, std::nullopt, afterBodyBytes};
    if (duration)
        rule.until = Clock::now() + *duration;
    onProxyThread([this, rule] { rules_.push_back(rule); });
}

void FaultProxy::clearHttpFaults()
{
    onProxyThread([this] { rules_.clear(); });
}

int FaultProxy::acceptedConnections() const
{
    std::lock_guard lock(mutex_);
    return accepted_;
}

int FaultProxy::openConnections() const
{
    std::lock_guard lock(mutex_);
    return open_;
}

int FaultProxy::openWebSockets() const
{
    std::lock_guard lock(mutex_);
    return openWebSockets_;
}

// Counts connections whose request head has arrived, WebSockets included; one that is kept alive
// stays counted after its response.
int FaultProxy::openRequests() const
{
    std::lock_guard lock(mutex_);
    return openRequests_;
}

int FaultProxy::faultedRequests() const
{
    std::lock_guard lock(mutex_);
    return faulted_;
}

int FaultProxy::refusedConnections() const
{
    std::lock_guard lock(mutex_);
    return refused_;
}

QString FaultProxy::describeOpenConnections() const
{
    QString out;
    // connections_ has no lock, so even reading it happens on the proxy thread; queuing the
    // command changes the object, hence the const_cast.
    const_cast<FaultProxy*>(this)->onProxyThread([this, &out] {
        for (const auto& c : connections_) {
            if (c->dead)
                continue;
            const QByteArray request = c->headSeen ? c->requestLine : QByteArray("(no request yet)");
            out += QStringLiteral("%1 | upstream %2, websocket %3, response head %4, body %5, pending %6/%7, %8%9\n")
                       .arg(QString::fromLatin1(request))
                       .arg(c->upstream >= 0 ? "open" : "none")
                       .arg(c->webSocket)
                       .arg(c->responseHeadSeen)
                       .arg(c->bodyForwarded)
                       .arg(c->toUpstream.size())
                       .arg(c->toClient.size())
                       .arg(c->stalled || c->responseStalled ? "stalled " : "")
                       .arg(c->rule ? "faulted" : "");
        }
    });
    return out;
}

// The condition is called without the lock, so it can use the counter getters, which take the same
// mutex. A wait lasts at most 20 ms because changed_ does not announce state outside the proxy; at
// the deadline the condition is checked once more.
bool FaultProxy::waitUntil(const std::function<bool()>& condition, int timeoutMs) const
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition()) {
        std::unique_lock lock(mutex_);
        if (changed_.wait_until(lock, std::min(deadline, Clock::now() + std::chrono::milliseconds(20)))
                == std::cv_status::timeout
            && Clock::now() >= deadline)
            return condition();
    }
    return true;
}

void FaultProxy::updateCounts()
{
    int open = 0;
    int ws = 0;
    int requests = 0;
    for (auto& c : connections_) {
        open += !c->dead;
        ws += !c->dead && c->webSocket;
        requests += !c->dead && c->headSeen;
    }
    // Only publishing needs the lock: the counting above reads connections_, which belongs to this
    // thread.
    std::lock_guard lock(mutex_);
    open_ = open;
    openWebSockets_ = ws;
    openRequests_ = requests;
    changed_.notify_all();
}

// Gives the oldest live rule for the path and uses up one of its turns, dropping expired rules met
// on the way. A rule with times 2 goes to 1 on the first request and is erased on the second; -1
// is never counted down.
std::optional<FaultProxy::Rule> FaultProxy::takeRule(const QByteArray& path)
{
    const auto now = Clock::now();
    for (auto it = rules_.begin(); it != rules_.end();) {
        if ((it->until && now >= *it->until) || it->times == 0) {
            it = rules_.erase(it);
            continue;
        }
        if (it->path == path) {
            Rule rule = *it;
            if (it->times > 0 && --it->times == 0)
                rules_.erase(it);
            return rule;
        }
        ++it;
    }
    return std::nullopt;
}

void FaultProxy::acceptOne()
{
    // The listening socket is non-blocking, so this takes every waiting connection and ends when
    // accept4 has no more.
    for (;;) {
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0)
            return;
        {
            std::lock_guard lock(mutex_);
            ++accepted_;
        }
        auto c = std::make_unique<Connection>();
        c->client = fd;
        c->stalled = stallNew_;
        // The TCP handshake is already over, so the connection can only be marked here;
        // serviceConnection resets it later.
        if (refuseNext_ > 0) {
            --refuseNext_;
            c->refused = true;
        }
        connections_.push_back(std::move(c));
    }
}

// The request head is in: answer it here (Status500) or connect onward and forward it.
void FaultProxy::onRequestHead(Connection& c)
{
    const qsizetype end = c.toUpstream.indexOf("\r\n\r\n");
    const QByteArray head = c.toUpstream.left(end + 4);
    c.requestLine = head.left(head.indexOf("\r\n"));
    // For "GET /a?x=1 HTTP/1.1" the second word is cut at the question mark, so rules are matched
    // against "/a".
    QByteArray path = c.requestLine.split(' ').value(1);
    if (const qsizetype q = path.indexOf('?'); q >= 0)
        path.truncate(q);
    // A rule once found stays with the connection as a copy, even after clearHttpFaults.
    c.rule = takeRule(path);
    if (c.rule) {
        std::lock_guard lock(mutex_);
        ++faulted_;
        changed_.notify_all();
    }
    if (c.rule && c.rule->fault == HttpFault::Status500) {
        // The body is read before the answer, so that closing does not reset the client.
        c.requestBodyLeft = contentLength(head).value_or(0) - (c.toUpstream.size() - head.size());
        // With Content-Length 10 and 4 body bytes already here, 6 are still to come. Nothing of
        // this request is forwarded, so the buffer can go.
        c.toUpstream.clear();
        return;
    }

    // Lookup and connect block the whole proxy thread; the socket turns non-blocking only
    // afterwards. Only IPv4 is asked for, and only the first address found is tried.
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const QByteArray host = targetHost_.toUtf8();
    const QByteArray service = QByteArray::number(targetPort_);
    int fd = -1;
    if (::getaddrinfo(host.constData(), service.constData(), &hints, &found) == 0 && found) {
        fd = ::socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd >= 0 && ::connect(fd, found->ai_addr, found->ai_addrlen) != 0) {
            ::close(fd);
            fd = -1;
        }
        ::freeaddrinfo(found);
    }
    if (fd < 0) {
        closeConnection(c, true); // the target is not there: the client sees a failed connect
        return;
    }
    setNonBlocking(fd);
    // The request is still in toUpstream and goes out with the next flush.
    c.upstream = fd;
}

void FaultProxy::onResponseBytes(Connection& c, const char* data, qsizetype size)
{
    if (c.webSocket) {
        c.framesIn.append(data, size);
        // One read may hold several frames or part of one. Passing on whole frames only lets
        // closeWebSockets insert its own frame between two of them.
        while (const qsizetype n = wholeFrameSize(c.framesIn)) {
            c.toClient.append(c.framesIn.left(n));
            c.framesIn.remove(0, n);
        }
        return;
    }
    if (!c.responseHeadSeen) {
        // The blank line may be split across two reads, so the search runs over everything
        // gathered so far.
        c.responseHead.append(data, size);
        const qsizetype end = c.responseHead.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        c.responseHeadSeen = true;
        const QByteArray head = c.responseHead.left(end + 4);
        const QByteArray rest = c.responseHead.mid(end + 4);
        c.responseHead.clear();
        c.toClient.append(head);
        if (head.startsWith("HTTP/1.1 101") || head.startsWith("HTTP/1.0 101")) {
            c.webSocket = true;
            // Published before the 101 response is flushed, so a client that has finished its
            // handshake is already counted.
            updateCounts();
            if (!rest.isEmpty())
                onResponseBytes(c, rest.constData(), rest.size());
            return;
        }
        if (!rest.isEmpty())
            onResponseBytes(c, rest.constData(), rest.size());
        return;
    }
    c.toClient.append(data, size);
    c.bodyForwarded += size;
    // Checked after the whole read was queued, so the client gets at least afterBodyBytes: with a
    // limit of 100 and a first read of 300, all 300 go out before the cut or stall.
    if (c.rule && c.bodyForwarded >= c.rule->afterBodyBytes) {
        if (c.rule->fault == HttpFault::CutBody)
            c.closeAfterFlush = true;
        else if (c.rule->fault == HttpFault::StallBody)
            c.responseStalled = true;
    }
}

void FaultProxy::flush(Connection& c)
{
    // A send may take only part of the data or none; the rest stays queued, and the loop asks poll
    // for POLLOUT until it is gone. MSG_NOSIGNAL turns a write to a closed peer into an error
    // instead of SIGPIPE.
    while (!c.dead && !c.stalled && !c.toUpstream.isEmpty() && c.upstream >= 0) {
        const ssize_t n = ::send(c.upstream, c.toUpstream.constData(), size_t(c.toUpstream.size()), MSG_NOSIGNAL);
        if (n <= 0) {
            if (n < 0 && (errno == EAGAIN || errno == EINTR))
                break;
            closeConnection(c, false);
            return;
        }
        c.toUpstream.remove(0, n);
    }
    while (!c.dead && !c.stalled && !c.toClient.isEmpty()) {
        const ssize_t n = ::send(c.client, c.toClient.constData(), size_t(c.toClient.size()), MSG_NOSIGNAL);
        if (n <= 0) {
            if (n < 0 && (errno == EAGAIN || errno == EINTR))
                break;
            closeConnection(c, false);
            return;
        }
        c.toClient.remove(0, n);
    }
    if (!c.dead && c.closeAfterFlush && c.toClient.isEmpty())
        closeConnection(c, false);
}

void FaultProxy::closeConnection(Connection& c, bool resetClient)
{
    // Several paths may close the same connection in one round; only the first one acts, so no
    // descriptor is closed twice.
    if (c.dead)
        return;
    c.dead = true;
    if (c.client >= 0)
        resetClient ? resetAndClose(c.client) : void(::close(c.client));
    if (c.upstream >= 0)
        ::close(c.upstream);
    c.client = c.upstream = -1;
}

void FaultProxy::serviceConnection(Connection& c, short clientEvents, short upstreamEvents)
{
    char buf[kReadChunk];
    const bool stalledNow = c.stalled;

    if (clientEvents & (POLLIN | POLLRDHUP | POLLHUP | POLLERR)) {
        if (stalledNow || c.responseStalled) {
            // Only a peer that leaves is noticed; what it sends waits.
            if (clientEvents & (POLLRDHUP | POLLHUP | POLLERR)) {
                closeConnection(c, false);
                return;
            }
        } else if (c.refused) {
            closeConnection(c, true);
            std::lock_guard lock(mutex_);
            ++refused_;
            changed_.notify_all();
            return;
        } else {
            const ssize_t n = ::recv(c.client, buf, sizeof buf, 0);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
                // The client is done: what the server still sends has nowhere to go.
                closeConnection(c, false);
                return;
            }
            if (n > 0) {
                if (c.rule && c.rule->fault == HttpFault::Status500) {
                    // The body is counted but not kept, as it goes nowhere.
                    c.requestBodyLeft -= n;
                } else {
                    c.toUpstream.append(buf, n);
                    if (!c.headSeen && c.toUpstream.contains("\r\n\r\n")) {
                        c.headSeen = true;
                        onRequestHead(c);
                        if (c.dead)
                            return;
                    }
                }
            }
        }
    }
    // A request without a body is answered in the same round as its head. closeAfterFlush doubles
    // as the mark that the answer is queued, so it is not queued twice.
    if (c.rule && c.rule->fault == HttpFault::Status500 && c.requestBodyLeft <= 0 && !c.closeAfterFlush) {
        c.toClient = "HTTP/1.1 500 Internal Server Error\r\nContent-Type: text/plain\r\nContent-Length: 21\r\n"
                     "Connection: close\r\n\r\nInternal Server Error";
        c.closeAfterFlush = true;
    }

    // If the upstream socket was opened just above, its events are still 0, because it was not
    // part of this round's poll; reading starts in the next one.
    if (c.upstream >= 0 && (upstreamEvents & (POLLIN | POLLRDHUP | POLLHUP | POLLERR))) {
        if (!stalledNow && !c.responseStalled) {
            const ssize_t n = ::recv(c.upstream, buf, sizeof buf, 0);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
                // The server is done: the client gets what is left, then the close.
                if (!c.webSocket && !c.responseHeadSeen)
                    c.toClient.append(c.responseHead);
                c.closeAfterFlush = true;
                ::close(c.upstream);
                // Takes the server's socket out of poll, while the connection lives on until
                // toClient is empty.
                c.upstream = -1;
            } else if (n > 0) {
                onResponseBytes(c, buf, n);
            }
        }
    }
    flush(c);
}

void FaultProxy::loop()
{
    for (;;) {
        std::vector<pollfd> fds;
        std::vector<Connection*> owners;
        fds.push_back({wakeRead_, POLLIN, 0});
        fds.push_back({listenFd_, POLLIN, 0});
        for (auto& c : connections_) {
            if (c->dead)
                continue;
            const bool quiet = c->stalled || c->responseStalled;
            // A quiet connection is watched for hang-up only; asking for POLLIN would make poll
            // return at once, over and over, for data that is left unread.
            short clientWant = quiet ? short(POLLRDHUP) : short(POLLIN | POLLRDHUP);
            if (!c->toClient.isEmpty() && !c->stalled)
                clientWant |= POLLOUT;
            fds.push_back({c->client, clientWant, 0});
            // A server that leaves a quiet connection is not passed on: nothing is.
            short upstreamWant = short(POLLIN | POLLRDHUP);
            if (!c->toUpstream.isEmpty())
                upstreamWant |= POLLOUT;
            fds.push_back({quiet ? -1 : c->upstream, upstreamWant, 0}); // -1 is ignored by poll
            owners.push_back(c.get());
        }
        int r;
        do {
            r = ::poll(fds.data(), fds.size(), -1);
        } while (r < 0 && errno == EINTR);

        if (fds[0].revents) {
            char drain[64];
            // Emptied before the commands are taken: one queued in between still runs in this
            // round, and its leftover byte costs one extra round. The other order could swallow
            // its wake-up.
            while (::read(wakeRead_, drain, sizeof drain) > 0) {
            }
        }
        std::vector<std::function<void()>> commands;
        {
            std::lock_guard lock(mutex_);
            if (stopping_) {
                changed_.notify_all();
                return;
            }
            commands.swap(commands_);
        }
        for (std::size_t i = 0; i < owners.size(); ++i) {
            Connection& c = *owners[i];
            // Entries 0 and 1 are the pipe and the listener, then come two per owner, client
            // before upstream: owner 1 has entries 4 and 5.
            if (!c.dead)
                serviceConnection(c, fds[2 + 2 * i].revents, fds[3 + 2 * i].revents);
        }
        if (fds[1].revents)
            acceptOne();
        // Run without the lock, since commands may reach code that takes mutex_ itself, such as
        // onRequestHead.
        for (auto& command : commands)
            command();
        // Removed only here, when the raw pointers in owners are no longer used.
        connections_.remove_if([](const auto& c) { return c->dead; });
        updateCounts();
        {
            std::lock_guard lock(mutex_);
            // Raised after updateCounts, so a caller returning from onProxyThread finds its
            // command's effect in the counters.
            commandsDone_ += commands.size();
            changed_.notify_all();
        }
    }
}

} // namespace qm
