/*
 * An HTTP/1.1 server on the loopback interface that records requests and answers them from a table
 * a test fills in. One thread accepts connections, and each connection gets a thread that reads
 * one request, files it, picks an answer for its method and path, and closes. mutex_ guards the
 * routes, the recorded requests and the connection list; streams and holds have a state and mutex
 * of their own, shared by the test and the serving thread. Server threads wait in poll() on a
 * socket and a wake pipe, so that a test's write or release, or the destructor, can interrupt
 * them.
 */
#include "fakes/backend/FakeBackend.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QThread>
#include <QUrlQuery>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <stdexcept>

namespace qm {

namespace {

using Clock = std::chrono::steady_clock;
// A request that reaches this size is dropped: readMore() in serve() returns false and the
// connection closes without an answer.
constexpr qsizetype kMaxRequestBytes = 256 * 1024 * 1024;

QByteArray standardReason(int status)
{
    switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

// Loops because send() may take only part of the bytes. MSG_NOSIGNAL turns a client that has left
// into an error return; otherwise SIGPIPE would end the test program. False means that the peer
// can no longer be written to.
bool sendAll(int fd, const QByteArray& bytes)
{
    qsizetype sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.constData() + sent, size_t(bytes.size() - sent), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        sent += n;
    }
    return true;
}

// Ends when the pipe is empty, which works only because the pipes are created with O_NONBLOCK; a
// blocking one would hang here. Several wakes may collapse into one, so a woken thread has to look
// at the shared state again instead of counting bytes.
void drain(int fd)
{
    char buf[64];
    while (::read(fd, buf, sizeof buf) > 0) {
    }
}

// A negative descriptor means nobody is waiting and is ignored. A failed write to a full pipe does
// no harm, as the pipe is readable already.
void wake(int fd)
{
    if (fd >= 0) {
        const char c = 'x';
        [[maybe_unused]] ssize_t n = ::write(fd, &c, 1);
    }
}

// Bit flags: both events in one poll give 3, so callers test with & and not for equality.
enum WaitResult { TimedOut = 0, Readable = 1, Woken = 2 };

// Waits until `fd` is readable (or closed), the wake pipe is written, or `timeoutMs` passes (-1: no limit).
int waitFor(int fd, int wakeFd, int timeoutMs)
{
    // poll() skips a negative descriptor, so passing -1 as fd waits for the wake pipe or the
    // timeout alone; the reply delay in serve() uses that.
    pollfd fds[2] = {{fd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
    int r;
    do {
        r = ::poll(fds, 2, timeoutMs);
    } while (r < 0 && errno == EINTR);
    // An error other than EINTR is reported as a timeout too.
    if (r <= 0)
        return TimedOut;
    int result = 0;
    if (fds[0].revents)
        result |= Readable;
    if (fds[1].revents) {
        drain(wakeFd);
        result |= Woken;
    }
    return result;
}

QByteArray lower(QByteArray s)
{
    return s.toLower();
}

// Splits "form-data; name=\"file\"; filename=\"a\\\"b\"" into its parameters (unquoted).
QList<FakeBackend::Header> headerParameters(const QByteArray& value)
{
    QList<FakeBackend::Header> out;
    // What stands before the first semicolon, such as form-data, is not a parameter; without a
    // semicolon the list is empty.
    qsizetype i = value.indexOf(';');
    if (i < 0)
        return out;
    ++i;
    while (i < value.size()) {
        while (i < value.size() && (value[i] == ' ' || value[i] == '\t' || value[i] == ';'))
            ++i;
        // The key runs up to = or ;, so a parameter without a value is kept with an empty one.
        qsizetype eq = i;
        while (eq < value.size() && value[eq] != '=' && value[eq] != ';')
            ++eq;
        const QByteArray key = value.mid(i, eq - i).trimmed();
        QByteArray val;
        i = eq;
        if (i < value.size() && value[i] == '=') {
            ++i;
            if (i < value.size() && value[i] == '"') {
                ++i;
                while (i < value.size() && value[i] != '"') {
                    // A backslash is dropped and the character after it taken literally, so an
                    // escaped quote does not end the value.
                    if (value[i] == '\\' && i + 1 < value.size())
                        ++i;
                    val.append(value[i]);
                    ++i;
                }
                ++i; // closing quote
            } else {
                const qsizetype end = value.indexOf(';', i);
                val = value.mid(i, end < 0 ? -1 : end - i).trimmed();
                i = end < 0 ? value.size() : end;
            }
        }
        if (!key.isEmpty())
            out.append({key, val});
    }
    return out;
}

// Compares whole names without regard to case, so asking for name does not match filename. The
// first match wins.
std::optional<QByteArray> parameter(const QByteArray& headerValue, const QByteArray& name)
{
    for (const auto& p : headerParameters(headerValue)) {
        if (lower(p.name) == lower(name))
            return p.value;
    }
    return std::nullopt;
}

QList<FakeBackend::Header> parseHeaderLines(const QByteArray& block)
{
    QList<FakeBackend::Header> headers;
    for (const QByteArray& line : block.split('\n')) {
        const QByteArray l = line.endsWith('\r') ? line.chopped(1) : line;
        const qsizetype colon = l.indexOf(':');
        if (colon <= 0)
            continue;
        headers.append({l.left(colon).trimmed(), l.mid(colon + 1).trimmed()});
    }
    return headers;
}

// Steps from delimiter to delimiter; two dashes right after one end the list. With boundary b, in
// "--b\r\nA: 1\r\n\r\nhi\r\n--b--" the header block ends at 9, the data is bytes 13 and 14, and
// pos moves to 20, where the dashes are. A part with no delimiter after it is left out, while the
// parts before it are kept.
QList<FakeBackend::Part> parseMultipart(const QByteArray& body, const QByteArray& boundary)
{
    QList<FakeBackend::Part> parts;
    const QByteArray delimiter = "--" + boundary;
    qsizetype pos = body.indexOf(delimiter);
    if (pos < 0)
        return parts;
    pos += delimiter.size();
    while (pos < body.size() && body.mid(pos, 2) != "--") {
        if (body.mid(pos, 2) == "\r\n")
            pos += 2;
        const qsizetype headerEnd = body.indexOf("\r\n\r\n", pos);
        if (headerEnd < 0)
            break;
        // The line break before a delimiter belongs to the delimiter, so it is searched for as one
        // piece and stays out of the data.
        const qsizetype next = body.indexOf("\r\n" + delimiter, headerEnd + 4);
        if (next < 0)
            break;
        FakeBackend::Part part;
        part.headers = parseHeaderLines(body.mid(pos, headerEnd - pos));
        part.data = body.mid(headerEnd + 4, next - headerEnd - 4);
        for (const auto& h : part.headers) {
            const QByteArray name = lower(h.name);
            if (name == "content-disposition") {
                part.contentDisposition = h.value;
                part.name = parameter(h.value, "name").value_or(QByteArray());
                // Stays unset when there is no filename parameter, which tells a plain field from
                // a file with an empty name.
                part.fileName = parameter(h.value, "filename");
            } else if (name == "content-type") {
                part.contentType = h.value;
            }
        }
        parts.append(part);
        pos = next + 2 + delimiter.size();
    }
    return parts;
}

// Decodes a chunked body that starts at `from`; nothing while it is still incomplete.
std::optional<QByteArray> dechunk(const QByteArray& raw, qsizetype from)
{
    // Starts over at each call, so the caller can simply add bytes and try again. For
    // "5\r\nhello\r\n0\r\n\r\n" the size line gives 5, the data starts at 3, the next size line at
    // 10 is 0, and the result is hello.
    QByteArray out;
    qsizetype pos = from;
    for (;;) {
        const qsizetype lineEnd = raw.indexOf("\r\n", pos);
        if (lineEnd < 0)
            return std::nullopt;
        QByteArray sizeText = raw.mid(pos, lineEnd - pos);
        // A size line may carry extensions after a semicolon; they are cut off before the
        // hexadecimal number is read.
        if (const qsizetype semi = sizeText.indexOf(';'); semi >= 0)
            sizeText.truncate(semi);
        bool ok = false;
        const qlonglong size = sizeText.trimmed().toLongLong(&ok, 16);
        if (!ok || size < 0)
            return QByteArray(); // malformed: treat as an empty body
        pos = lineEnd + 2;
        if (size == 0) {
            // Trailers, then the final empty line.
            if (raw.indexOf("\r\n", pos) < 0)
                return std::nullopt;
            return out;
        }
        // The 2 is for the line break after the data: a chunk counts as complete only once that
        // has arrived too.
        if (raw.size() < pos + size + 2)
            return std::nullopt;
        out.append(raw.mid(pos, size));
        pos += size + 2;
    }
}

// Header names are matched without regard to case, and the first of several equal ones is
// returned.
std::optional<QByteArray> findHeader(const QList<FakeBackend::Header>& headers, const QByteArray& name)
{
    const QByteArray wanted = lower(name);
    for (const auto& h : headers) {
        if (lower(h.name) == wanted)
            return h.value;
    }
    return std::nullopt;
}

} // namespace

// ---- Request ----------------------------------------------------------------------------------

std::optional<QByteArray> FakeBackend::Request::header(const QByteArray& name) const
{
    return findHeader(headers, name);
}

QList<QByteArray> FakeBackend::Request::headerNames() const
{
    QList<QByteArray> names;
    for (const auto& h : headers)
        names.append(h.name);
    return names;
}

// Unset when the key is absent, an empty string when it is there without a value.
std::optional<QString> FakeBackend::Request::queryItem(const QString& key) const
{
    const QUrlQuery q(QString::fromUtf8(query));
    if (!q.hasQueryItem(key))
        return std::nullopt;
    return q.queryItemValue(key, QUrl::FullyDecoded);
}

// The brackets let a bare scalar parse: 5 becomes [5]. The size check turns down an empty body,
// which gives an empty array, and text such as 1,2, which gives two elements. Both come back as
// Undefined, like a syntax error.
QJsonValue FakeBackend::Request::json() const
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson("[" + body + "]", &error);
    if (error.error != QJsonParseError::NoError || doc.array().size() != 1)
        return QJsonValue(QJsonValue::Undefined);
    return doc.array().first();
}

// ---- Reply ------------------------------------------------------------------------------------

FakeBackend::Reply FakeBackend::Reply::json(const QJsonValue& value, int status)
{
    Reply r;
    r.status = status;
    r.headers = {{"Content-Type", "application/json; charset=utf-8"}};
    // The counterpart of Request::json(): the value is written inside an array, and the first and
    // last character, the brackets, are cut off again.
    QJsonArray wrapper{value};
    QByteArray text = QJsonDocument(wrapper).toJson(QJsonDocument::Compact);
    r.body = text.mid(1, text.size() - 2); // any top-level value, scalars included
    return r;
}

FakeBackend::Reply FakeBackend::Reply::text(const QByteArray& body, int status, const QByteArray& contentType)
{
    Reply r;
    r.status = status;
    r.headers = {{"Content-Type", contentType}};
    r.body = body;
    return r;
}

// serve() then keeps the connection open and silent until the client leaves or the server stops.
FakeBackend::Reply FakeBackend::Reply::hang()
{
    Reply r;
    r.behaviour = Behaviour::Hang;
    return r;
}

FakeBackend::Reply FakeBackend::Reply::closeWithoutReply()
{
    Reply r;
    r.behaviour = Behaviour::CloseWithoutReply;
    return r;
}

// ---- Stream -----------------------------------------------------------------------------------

struct FakeBackend::Stream::State {
    // Guards the fields below, which the test's thread and the serving thread both use.
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::deque<QByteArray> chunks;
    bool finished = false;
    bool aborted = false;
    // Set once the response head has been sent, not when the request arrives.
    bool attached = false;
    // Set when the client left first, or when sending to it failed; an end through finish() or
    // abort() leaves it false.
    bool peerClosed = false;
    int wakeFd = -1; // the serving connection's wake pipe while it runs
};

FakeBackend::Stream::Stream() : state_(std::make_shared<State>()) {}

void FakeBackend::Stream::write(const QByteArray& bytes)
{
    if (bytes.isEmpty())
        return; // an empty chunk would end the body
    // Works before a client is there as well: the bytes wait in the queue, and the serving thread
    // picks them up on its first pass.
    std::lock_guard lock(state_->mutex);
    state_->chunks.push_back(bytes);
    // Done under the lock on purpose. serve() puts wakeFd back to -1 under the same lock before
    // the pipe is closed, so the byte cannot go to a descriptor that has been closed and reused.
    wake(state_->wakeFd);
}

void FakeBackend::Stream::writeLine(const QByteArray& line)
{
    write(line + '\n');
}

// Bytes written earlier still go out before the end marker, since the serving thread takes the
// queue and the flag together. Bytes written afterwards may never be sent.
void FakeBackend::Stream::finish()
{
    std::lock_guard lock(state_->mutex);
    state_->finished = true;
    wake(state_->wakeFd);
}

// Queued bytes are still sent, but the connection then closes without the final empty chunk, so
// the client sees a body that broke off.
void FakeBackend::Stream::abort()
{
    std::lock_guard lock(state_->mutex);
    state_->aborted = true;
    wake(state_->wakeFd);
}

// Blocks without running the event loop, so a client that needs the calling thread's event loop
// makes no progress during this wait.
bool FakeBackend::Stream::waitForClient(int timeoutMs) const
{
    std::unique_lock lock(state_->mutex);
    return state_->changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return state_->attached; });
}

bool FakeBackend::Stream::waitForPeerClosed(int timeoutMs) const
{
    std::unique_lock lock(state_->mutex);
    return state_->changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return state_->peerClosed; });
}

bool FakeBackend::Stream::peerClosed() const
{
    std::lock_guard lock(state_->mutex);
    return state_->peerClosed;
}

// ---- Hold -------------------------------------------------------------------------------------

struct FakeBackend::Hold::State {
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    // Counts the requests held so far and is not lowered when they go on, so waitForHeld(2) is
    // also satisfied by one held earlier and one held now.
    int held = 0;
    // Stays true once set: later requests pass this hold without stopping.
    bool released = false;
    std::vector<int> wakeFds; // the wake pipes of the connections waiting now
};

FakeBackend::Hold::Hold() : state_(std::make_shared<State>()) {}

bool FakeBackend::Hold::waitForHeld(int count, int timeoutMs) const
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    auto* app = QCoreApplication::instance();
    // On the application's thread the client under test may live in the same event loop, and
    // blocking it would keep the awaited request from ever being sent.
    const bool pump = app && QThread::currentThread() == app->thread();
    std::unique_lock lock(state_->mutex);
    while (state_->held < count) {
        if (Clock::now() >= deadline)
            return false;
        if (pump) {
            // Unlocked while events run, because a handler may call held() or release(), and the
            // serving threads need the mutex to register.
            lock.unlock();
            QCoreApplication::processEvents(QEventLoop::AllEvents);
            lock.lock();
            // A short wait, so that the event loop gets its next turn soon even when nobody
            // notifies.
            state_->changed.wait_for(lock, std::chrono::milliseconds(2));
        } else {
            state_->changed.wait_until(lock, deadline);
        }
    }
    return true;
}

int FakeBackend::Hold::held() const
{
    std::lock_guard lock(state_->mutex);
    return state_->held;
}

void FakeBackend::Hold::release()
{
    // The descriptors are used under the lock, and each serving thread takes its own out under the
    // same lock before its pipe goes.
    std::lock_guard lock(state_->mutex);
    state_->released = true;
    for (int fd : state_->wakeFds)
        wake(fd);
}

// ---- Server -----------------------------------------------------------------------------------

struct FakeBackend::Connection {
    // Closed by the connection's own thread when serve() returns; the destructor closes just the
    // two pipe ends.
    int fd = -1;
    int wakeRead = -1;
    int wakeWrite = -1;
    std::thread thread;
    std::atomic<bool> done{false};

    // Joins first, because the thread may still be polling the pipe. Destroying a Connection
    // therefore blocks until its thread has ended.
    ~Connection()
    {
        if (thread.joinable())
            thread.join();
        ::close(wakeRead);
        ::close(wakeWrite);
    }
};

FakeBackend::FakeBackend()
{
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd_ < 0)
        throw std::runtime_error("fake backend: socket failed");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system pick a free one, so that several servers can run side by side;
    // getsockname() below reads back which it was.
    addr.sin_port = 0;
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listenFd_, 64) != 0)
        throw std::runtime_error("fake backend: bind/listen failed");
    socklen_t len = sizeof addr;
    ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);

    int pipeFds[2];
    if (::pipe2(pipeFds, O_NONBLOCK | O_CLOEXEC) != 0)
        throw std::runtime_error("fake backend: pipe failed");
    wakeRead_ = pipeFds[0];
    wakeWrite_ = pipeFds[1];
    // Started last, since the accept loop uses the listening socket and the wake pipe at once.
    acceptThread_ = std::thread([this] { acceptLoop(); });
}

FakeBackend::~FakeBackend()
{
    {
        std::lock_guard lock(mutex_);
        // Set before the wakes, so that a thread they rouse finds the flag already true.
        stopping_ = true;
        for (auto& c : connections_)
            wake(c->wakeWrite);
    }
    wake(wakeWrite_);
    // Joined before the list is emptied: once the accept loop has ended, nobody adds connections
    // any more.
    acceptThread_.join();
    std::vector<std::unique_ptr<Connection>> connections;
    {
        std::lock_guard lock(mutex_);
        // Moved out so that the joins happen without mutex_. The connection threads take it to see
        // whether they should stop, and holding it here would deadlock.
        connections.swap(connections_);
    }
    connections.clear(); // joins every connection thread
    ::close(listenFd_);
    ::close(wakeRead_);
    ::close(wakeWrite_);
}

QString FakeBackend::baseUrl() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(port_);
}

// Sets the standing reply, used whenever the path has no stream or queued reply left. A second
// call replaces the first.
void FakeBackend::route(const QByteArray& method, const QByteArray& path, const Reply& reply)
{
    std::lock_guard lock(mutex_);
    routes_[{method, path}].reply = reply;
}

// Queued replies are used up one per request, in the order they were added.
void FakeBackend::queue(const QByteArray& method, const QByteArray& path, const Reply& reply)
{
    std::lock_guard lock(mutex_);
    routes_[{method, path}].queued.push_back(reply);
}

// Prepares a chunked response for one later request to this method and path. The head is built
// now, and what the test writes to the returned stream follows it.
std::shared_ptr<FakeBackend::Stream> FakeBackend::stream(const QByteArray& method, const QByteArray& path, int status,
                                                         const QList<Header>& headers)
{
    auto s = std::make_shared<Stream>();
    QByteArray head = "HTTP/1.1 " + QByteArray::number(status) + ' ' + standardReason(status) + "\r\n";
    for (const auto& h : headers)
        head += h.name + ": " + h.value + "\r\n";
    head += "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
    s->state_->chunks.push_back(head); // the first "chunk" is the head, sent raw
    std::lock_guard lock(mutex_);
    routes_[{method, path}].streams.push_back(s);
    return s;
}

int FakeBackend::peakOpenStreams() const
{
    std::lock_guard lock(mutex_);
    return peakOpenStreams_;
}

// The predicate runs on the serving thread while mutex_ is held, so it should be quick and not
// call back into the backend. An empty one matches every request.
std::shared_ptr<FakeBackend::Hold> FakeBackend::hold(const QByteArray& method, const QByteArray& path,
                                                     std::function<bool(const Request&)> which)
{
    auto h = std::make_shared<Hold>();
    std::lock_guard lock(mutex_);
    routes_[{method, path}].holds.emplace_back(h, std::move(which));
    return h;
}

QList<FakeBackend::Request> FakeBackend::requests() const
{
    // Storage of its own, so that nothing the caller holds is shared with records still arriving.
    std::lock_guard lock(mutex_);
    QList<Request> copy = requests_;
    copy.detach();
    return copy;
}

// Counts what is recorded now, so clearRequests() starts the count again. A request is recorded
// before it is answered or held, hence reaching the count does not mean that the client has its
// reply.
bool FakeBackend::waitForRequests(int count, int timeoutMs) const
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    auto* app = QCoreApplication::instance();
    const bool pump = app && QThread::currentThread() == app->thread();
    std::unique_lock lock(mutex_);
    while (requests_.size() < count) {
        if (Clock::now() >= deadline)
            return false;
        if (pump) {
            // Released as in Hold::waitForHeld(), so that event handlers can call the backend and
            // serving threads can record.
            lock.unlock();
            QCoreApplication::processEvents(QEventLoop::AllEvents);
            lock.lock();
            changed_.wait_for(lock, std::chrono::milliseconds(2));
        } else {
            changed_.wait_until(lock, deadline);
        }
    }
    return true;
}

void FakeBackend::clearRequests()
{
    std::lock_guard lock(mutex_);
    requests_.clear();
}

// Takes the connections whose threads are through out of the list under the lock and destroys them
// after it, so that joining does not keep others from mutex_.
void FakeBackend::reapFinished()
{
    std::vector<std::unique_ptr<Connection>> finished;
    {
        std::lock_guard lock(mutex_);
        for (auto it = connections_.begin(); it != connections_.end();) {
            if ((*it)->done.load()) {
                finished.push_back(std::move(*it));
                it = connections_.erase(it);
            } else {
                ++it;
            }
        }
    }
    finished.clear();
}

void FakeBackend::acceptLoop()
{
    for (;;) {
        // No time limit: a new client or the destructor's wake ends the wait.
        const int r = waitFor(listenFd_, wakeRead_, -1);
        {
            std::lock_guard lock(mutex_);
            if (stopping_)
                return;
        }
        if (!(r & Readable))
            continue;
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        // Done at each new connection, so that ended threads and their pipes do not pile up during
        // a long test.
        reapFinished();
        auto c = std::make_unique<Connection>();
        c->fd = fd;
        int pipeFds[2];
        if (::pipe2(pipeFds, O_NONBLOCK | O_CLOEXEC) != 0) {
            ::close(fd);
            continue;
        }
        c->wakeRead = pipeFds[0];
        c->wakeWrite = pipeFds[1];
        // The vector may move its unique_ptrs when it grows, but the Connection itself stays where
        // it is, so the thread can keep this pointer.
        Connection* raw = c.get();
        std::lock_guard lock(mutex_);
        connections_.push_back(std::move(c));
        raw->thread = std::thread([this, raw] {
            serve(*raw);
            ::shutdown(raw->fd, SHUT_RDWR);
            ::close(raw->fd);
            // The last step, after the socket is closed: from here on reapFinished() may join the
            // thread and delete the Connection.
            raw->done.store(true);
        });
    }
}

// Handles a single request from reading to answer; returning at any point closes the connection.
// The steps are: read head and body, record the request and choose the answer under one lock, wait
// out a hold, then stream or send the reply.
void FakeBackend::serve(Connection& c)
{
    // Takes mutex_, so it must not be called while that is held.
    auto stopping = [this] {
        std::lock_guard lock(mutex_);
        return stopping_;
    };
    // Reads more bytes into `buf`; false when the peer left or the server stops.
    auto readMore = [&](QByteArray& buf) {
        for (;;) {
            const int r = waitFor(c.fd, c.wakeRead, -1);
            if (stopping())
                return false;
            if (r & Readable) {
                char chunk[16384];
                const ssize_t n = ::recv(c.fd, chunk, sizeof chunk, 0);
                if (n <= 0)
                    return false;
                buf.append(chunk, n);
                return buf.size() < kMaxRequestBytes;
            }
        }
    };

    QByteArray buf;
    qsizetype headerEnd;
    // The head can arrive in several pieces; what was read beyond its end stays in buf as the
    // start of the body.
    while ((headerEnd = buf.indexOf("\r\n\r\n")) < 0) {
        if (!readMore(buf))
            return;
    }
    Request req;
    {
        const QByteArray head = buf.left(headerEnd);
        const qsizetype firstEnd = head.indexOf("\r\n");
        const QList<QByteArray> requestLine = head.left(firstEnd < 0 ? head.size() : firstEnd).split(' ');
        if (requestLine.size() < 2)
            return;
        req.method = requestLine[0];
        const QByteArray target = requestLine[1];
        // Routes match the path without the query: /a?x=1 gives path /a and query x=1.
        const qsizetype q = target.indexOf('?');
        req.path = q < 0 ? target : target.left(q);
        req.query = q < 0 ? QByteArray() : target.mid(q + 1);
        if (firstEnd >= 0)
            req.headers = parseHeaderLines(head.mid(firstEnd + 2));
    }
    const qsizetype bodyStart = headerEnd + 4;
    if (lower(req.header("Transfer-Encoding").value_or("")).contains("chunked")) {
        std::optional<QByteArray> body;
        // Decoding is tried again after each read until the last chunk is in.
        while (!(body = dechunk(buf, bodyStart))) {
            if (!readMore(buf))
                return;
        }
        req.body = *body;
    } else {
        // Without a Content-Length the body is empty. Bytes beyond the given length are ignored.
        const qlonglong length = req.header("Content-Length").value_or("0").toLongLong();
        while (buf.size() < bodyStart + length) {
            if (!readMore(buf))
                return;
        }
        req.body = buf.mid(bodyStart, length);
    }
    const QByteArray contentType = req.header("Content-Type").value_or("");
    if (lower(contentType).startsWith("multipart/form-data")) {
        if (auto boundary = parameter(contentType, "boundary"))
            req.parts = parseMultipart(req.body, *boundary);
    }

    std::optional<Reply> reply;
    std::shared_ptr<Stream> stream;
    std::shared_ptr<Hold> hold;
    {
        std::lock_guard lock(mutex_);
        // The time is taken after the whole body has arrived. Recording and choosing under the
        // same lock means that queued replies are handed out in the order of requests_.
        req.receivedAt = Clock::now();
        requests_.append(req);
        auto it = routes_.find({req.method, req.path});
        // A HEAD request without a route of its own uses the GET route, including its queue; the
        // body is left out when the reply is sent.
        if (it == routes_.end() && req.method == "HEAD")
            it = routes_.find({QByteArray("GET"), req.path});
        if (it != routes_.end()) {
            for (const auto& [h, which] : it->second.holds) {
                // The first hold that matches and is not released yet is taken; later ones are
                // passed over.
                if (hold || (which && !which(req)))
                    continue;
                // Lock order: mutex_ first, then the mutex of a hold or stream. Nothing here takes
                // them the other way round, which could deadlock.
                std::lock_guard held(h->state_->mutex);
                if (!h->state_->released)
                    hold = h;
            }
            // Streams come first, then queued replies, then the standing reply.
            if (!it->second.streams.empty()) {
                stream = it->second.streams.front();
                it->second.streams.pop_front();
                takenStreams_.push_back(stream);
                int open = 0;
                // The stream just taken is in the list already, so a lone one counts as 1.
                for (const auto& taken : takenStreams_) {
                    std::lock_guard streamLock(taken->state_->mutex);
                    open += !(taken->state_->finished || taken->state_->aborted || taken->state_->peerClosed);
                }
                peakOpenStreams_ = std::max(peakOpenStreams_, open);
            } else if (!it->second.queued.empty()) {
                reply = it->second.queued.front();
                it->second.queued.pop_front();
            } else {
                reply = it->second.reply;
            }
        }
    }
    // Before the hold below, so that waitForRequests() sees a held request as well.
    changed_.notify_all();

    if (hold) {
        auto& st = *hold->state_;
        {
            std::lock_guard lock(st.mutex);
            ++st.held;
            st.wakeFds.push_back(c.wakeWrite);
            st.changed.notify_all();
        }
        auto released = [&st] {
            std::lock_guard lock(st.mutex);
            return st.released;
        };
        bool peerGone = false;
        // Checked before the first wait, so a release that came before this connection registered
        // its pipe is not missed. The answer was chosen before the hold: routes changed meanwhile
        // do not affect this request.
        while (!released()) {
            const int r = waitFor(c.fd, c.wakeRead, -1);
            if (stopping()) {
                peerGone = true;
                break;
            }
            // Data that arrives during a hold is read and discarded; a result of 0 or less means
            // that the client has gone.
            if (r & Readable) {
                char scratch[4096];
                if (::recv(c.fd, scratch, sizeof scratch, 0) <= 0) {
                    peerGone = true;
                    break;
                }
            }
        }
        {
            std::lock_guard lock(st.mutex);
            // Must happen before the Connection closes the pipe, or release() could write to a
            // stale descriptor.
            std::erase(st.wakeFds, c.wakeWrite);
        }
        if (peerGone)
            return;
    }

    if (stream) {
        auto& st = *stream->state_;
        {
            std::lock_guard lock(st.mutex);
            st.wakeFd = c.wakeWrite;
        }
        bool headSent = false;
        bool peerGone = false;
        for (;;) {
            std::deque<QByteArray> chunks;
            bool finished, aborted;
            {
                std::lock_guard lock(st.mutex);
                // Taken in one swap and sent without the lock, so a slow client does not block the
                // test in write().
                chunks.swap(st.chunks);
                finished = st.finished;
                aborted = st.aborted;
            }
            for (const QByteArray& chunk : chunks) {
                // The first entry is the head and goes out as it is. Later ones get their length
                // in hexadecimal and line breaks around them: 26 bytes are announced as 1a.
                const QByteArray wire = headSent ? QByteArray::number(chunk.size(), 16) + "\r\n" + chunk + "\r\n" : chunk;
                if (!sendAll(c.fd, wire)) {
                    peerGone = true;
                    break;
                }
                if (!headSent) {
                    headSent = true;
                    std::lock_guard lock(st.mutex);
                    st.attached = true;
                    st.changed.notify_all();
                }
            }
            // Leaves without the end marker, which is what makes an abort visible to the client.
            if (peerGone || aborted)
                break;
            if (finished) {
                sendAll(c.fd, "0\r\n\r\n");
                break;
            }
            const int r = waitFor(c.fd, c.wakeRead, -1);
            if (stopping())
                break;
            if (r & Readable) {
                char scratch[4096];
                if (::recv(c.fd, scratch, sizeof scratch, 0) <= 0) {
                    peerGone = true;
                    break;
                }
            }
        }
        std::lock_guard lock(st.mutex);
        // From here on, writes to the stream only fill its queue and wake nobody.
        st.wakeFd = -1;
        st.peerClosed = st.peerClosed || peerGone;
        st.changed.notify_all();
        return;
    }

    if (!reply)
        reply = Reply::text("no route", 404);

    switch (reply->behaviour) {
    case Behaviour::CloseWithoutReply:
        return;
    case Behaviour::Hang:
        for (;;) {
            const int r = waitFor(c.fd, c.wakeRead, -1);
            if (stopping())
                return;
            if (r & Readable) {
                char scratch[4096];
                if (::recv(c.fd, scratch, sizeof scratch, 0) <= 0)
                    return;
            }
        }
    case Behaviour::Respond:
        break;
    }

    // The delay comes after any hold, and waits on the wake pipe so that stopping the server cuts
    // it short.
    if (reply->delaySeconds > 0) {
        const auto until = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                              std::chrono::duration<double>(reply->delaySeconds));
        while (Clock::now() < until) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
            // The count is cut to whole milliseconds, so 0.4 ms left would become 0 and spin, and
            // a negative value would wait without limit; hence at least 1.
            waitFor(-1, c.wakeRead, int(std::max<long long>(1, left)));
            if (stopping())
                return;
        }
    }

    QByteArray out = "HTTP/1.1 " + QByteArray::number(reply->status) + ' '
        + (reply->reason.isEmpty() ? standardReason(reply->status) : reply->reason) + "\r\n";
    for (const auto& h : reply->headers)
        out += h.name + ": " + h.value + "\r\n";
    // A length among the reply's own headers takes precedence, so a test can announce one that
    // differs from the body. The computed one is sent for HEAD too, though no body follows.
    if (!findHeader(reply->headers, "Content-Length"))
        out += "Content-Length: " + QByteArray::number(reply->body.size()) + "\r\n";
    out += "Connection: close\r\n\r\n";
    if (req.method != "HEAD")
        out += reply->body;
    sendAll(c.fd, out);
}

} // namespace qm
