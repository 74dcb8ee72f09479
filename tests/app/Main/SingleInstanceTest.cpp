// ctest-labels: ui
#include "app/Main/SingleInstance.h"

#include "fakes/backend/EventPump.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTemporaryDir>
#include <QUuid>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Makes the application object on first use, or takes the one that exists. argc and argv are
// static because QCoreApplication refers to them for its whole life.
QCoreApplication& app()
{
    static int argc = 1;
    static char name[] = "single_instance_test";
    static char* argv[] = {name, nullptr};
    static auto* instance = QCoreApplication::instance() ? QCoreApplication::instance() : new QCoreApplication(argc, argv);
    return *instance;
}

// A random name keeps tests that run at the same time from reaching each other's sockets. The
// Id128 form is 32 hex digits with no braces or dashes.
QString uniqueName()
{
    return QStringLiteral("qm-test-") + QUuid::createUuid().toString(QUuid::Id128);
}

class SingleInstanceTest : public ::testing::Test {
protected:
    void SetUp() override { app(); }
    // googletest builds a new fixture for each test, so each gets a name of its own.
    QString name = uniqueName();
};

// Another user of the machine: a process that has left this user, for as long as it lives.
constexpr uid_t kOtherUser = 65534; // nobody

// Sets environment variables for its own life.
class ScopedEnvironment {
public:
    // A null value removes the variable, while an empty one that isn't null sets it to nothing.
    // Only the pointer to the name is kept, so it has to outlive this object, as a literal does.
    void set(const char* name, const QByteArray& value)
    {
        // Noted before the change. The flag tells a variable that was set but empty from one that
        // wasn't there.
        saved_.push_back({name, qgetenv(name), qEnvironmentVariableIsSet(name)});
        if (value.isNull())
            qunsetenv(name);
        else
            qputenv(name, value);
    }
    ~ScopedEnvironment()
    {
        // Undone from the last change to the first. If a variable went from A to B to C, the saved
        // values are A and B; restoring B and then A ends at A, while the other order would leave
        // B.
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->wasSet)
                qputenv(it->name, it->value);
            else
                qunsetenv(it->name);
        }
    }

private:
    struct Saved {
        const char* name;
        QByteArray value;
        bool wasSet;
    };
    std::vector<Saved> saved_;
};

// A listener of another user at `path`, as someone who made the name theirs first would have.
class OtherUsersListener {
public:
    // Forks a child that binds the path as the other user, and returns once the child has
    // reported. If a pipe or the fork fails, listening() stays false.
    explicit OtherUsersListener(const QString& path)
    {
        // The first pipe carries one byte from the child, its result. The second never carries
        // data: closing its write end is the signal for the child to leave.
        int ready[2];
        if (::pipe(ready) != 0 || ::pipe(release_) != 0)
            return;
        // Encoded before the fork, since this allocates memory and the child must not.
        const QByteArray name = QFile::encodeName(path);
        pid_t pid = ::fork();
        if (pid == 0) {
            // Only system calls from here on: the parent has threads.
            ::close(ready[0]);
            ::close(release_[1]);
            // Starts zeroed and is filled with at most one byte less than its size, so the path
            // stays terminated.
            sockaddr_un address {};
            address.sun_family = AF_UNIX;
            ::strncpy(address.sun_path, name.constData(), sizeof address.sun_path - 1);
            const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
            char ok = 0;
            // The group goes first, because a process that has given up root may no longer change
            // it. Binding comes after both, so that the socket file belongs to the other user.
            if (::setgid(kOtherUser) == 0 && ::setuid(kOtherUser) == 0 && s >= 0
                && ::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && ::listen(s, 8) == 0)
                ok = 1;
            (void)!::write(ready[1], &ok, 1);
            // Blocks until the parent closes its end, which also happens if the parent dies, so
            // the child can't be left waiting.
            char byte;
            (void)!::read(release_[0], &byte, 1); // until the test lets go
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(release_[0]);
        char ok = 0;
        // Waits for the child's byte. The parent has closed its own write end, so a child that
        // died early gives end of file here instead of a hang.
        listening_ = pid > 0 && ::read(ready[0], &ok, 1) == 1 && ok == 1;
        ::close(ready[0]);
        pid_ = pid;
    }
    // Closing the pipe has to come before the wait: the child leaves only on that end of file, and
    // waiting first would block for good.
    ~OtherUsersListener()
    {
        ::close(release_[1]);
        if (pid_ > 0)
            ::waitpid(pid_, nullptr, 0);
    }
    bool listening() const { return listening_; }

private:
    int release_[2] = {-1, -1};
    pid_t pid_ = -1;
    bool listening_ = false;
};

// A folder with that mode and owner, its parents made as usual.
void makeFolder(const QString& path, mode_t mode, uid_t owner)
{
    QDir().mkpath(path);
    const QByteArray name = QFile::encodeName(path);
    // An ASSERT in a helper leaves only the helper. The calling test goes on, with the failure
    // recorded.
    ASSERT_EQ(::chown(name.constData(), owner, owner), 0) << name.constData();
    // Set explicitly because the mode of a newly made folder depends on the umask.
    ASSERT_EQ(::chmod(name.constData(), mode), 0) << name.constData();
}

// The user's name as the system knows it (the temp folder's runtime folder is named after it).
QString userName()
{
    // The lookup can fail for a user without an entry, which gives an empty name.
    const passwd* entry = ::getpwuid(::geteuid());
    return entry ? QString::fromLocal8Bit(entry->pw_name) : QString();
}

// A home of the test's own with no runtime folder from the desktop: the temp folder (shared, sticky
// like /tmp) and the cache folder lie under `base`.
struct NoRuntimeFolder {
    // The order of these members matters. The path is read from dir, so dir comes first; the
    // environment comes last and is restored before the folder is removed.
    QTemporaryDir dir;
    const QString base = dir.path();
    ScopedEnvironment environment;
    NoRuntimeFolder()
    {
        // The null array removes the variable, so a runtime folder of the real desktop can't leak
        // into the test.
        environment.set("XDG_RUNTIME_DIR", QByteArray());
        environment.set("TMPDIR", QFile::encodeName(base + "/tmp"));
        environment.set("XDG_CACHE_HOME", QFile::encodeName(base + "/cache"));
        makeFolder(base + "/tmp", 01777, ::geteuid());
    }
};

// Owner and mode of a path, without following a link.
struct Ownership {
    uid_t owner;
    mode_t mode;
};
Ownership ownershipOf(const QString& path)
{
    struct stat st {};
    // A failed lookup gives an owner of -1 and mode 0, which doesn't match the owner and mode the
    // tests expect.
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return {uid_t(-1), 0};
    // The mask drops the file type and keeps the permission bits: 040700 becomes 0700.
    return {st.st_uid, mode_t(st.st_mode & 07777)};
}

TEST_F(SingleInstanceTest, aSecondLaunchHandsReopenToTheFirstAndDoesNotListen)
{
    SingleInstance first(name);
    int reopened = 0;
    ASSERT_TRUE(first.listen([&] { ++reopened; }));

    SingleInstance second(name);
    EXPECT_TRUE(second.handOver());
    // The first instance lives in this same thread, so its callback runs only while events are
    // pumped.
    EXPECT_TRUE(qm::EventPump::until([&] { return reopened == 1; }));
    EXPECT_FALSE(second.listen([] {})) << "the name belongs to the running instance";
    EXPECT_FALSE(second.isListening());

    // Every later launch is one more reopen.
    EXPECT_TRUE(SingleInstance(name).handOver());
    EXPECT_TRUE(qm::EventPump::until([&] { return reopened == 2; }));
}

TEST_F(SingleInstanceTest, theFirstLaunchFindsNobodyToHandOverTo)
{
    SingleInstance first(name);
    EXPECT_FALSE(first.handOver(200));
    // A failed hand-over leaves the object usable: the same instance can go on to listen.
    EXPECT_TRUE(first.listen([] {}));
}

TEST_F(SingleInstanceTest, aSocketLeftByAnEndedInstanceIsTakenOver)
{
    {
        SingleInstance ended(name);
        ASSERT_TRUE(ended.listen([] {}));
    }
    SingleInstance next(name);
    int reopened = 0;
    EXPECT_TRUE(next.listen([&] { ++reopened; }));
    // A successful listen() alone isn't enough; a later launch must also reach the new listener
    // under the old name.
    EXPECT_TRUE(SingleInstance(name).handOver());
    EXPECT_TRUE(qm::EventPump::until([&] { return reopened == 1; }));
}

TEST_F(SingleInstanceTest, onlyTheReopenLineReopens)
{
    SingleInstance first(name);
    int reopened = 0;
    ASSERT_TRUE(first.listen([&] { ++reopened; }));

    // Each entry is near to the request in some way, or long. The second and the last have no line
    // end at all.
    struct Case {
        const char* what;
        QByteArray bytes;
    } cases[] = {
        {"another word", "quit\n"},
        {"reopen without its line end", "reopen"},
        {"reopen with more on the line", "reopen now\n"},
        {"a long line", QByteArray(4096, 'x')},
    };
    // Holds the connections open to the end of the test, so the unfinished "reopen" stays pending
    // and isn't cut off by a disconnect.
    std::vector<std::unique_ptr<QLocalSocket>> sockets;
    for (const Case& c : cases) {
        auto socket = std::make_unique<QLocalSocket>();
        socket->connectToServer(name);
        ASSERT_TRUE(socket->waitForConnected(2000)) << c.what;
        socket->write(c.bytes);
        ASSERT_TRUE(socket->waitForBytesWritten(2000)) << c.what;
        sockets.push_back(std::move(socket));
    }
    // A proper request sent after all of them is the only one that reopens.
    EXPECT_TRUE(SingleInstance(name).handOver());
    EXPECT_TRUE(qm::EventPump::until([&] { return reopened == 1; }));
    // Gives reopens caused by the other sockets a chance to arrive after the count has reached
    // one. The check below would then see more than one.
    qm::EventPump::flush();
    EXPECT_EQ(reopened, 1);
}

TEST_F(SingleInstanceTest, eachConfigurationFolderHasAnApplicationOfItsOwn)
{
    const QByteArray saved = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", "/tmp/qm-config-a");
    const QString a = SingleInstance::defaultName();
    qputenv("XDG_CONFIG_HOME", "/tmp/qm-config-b");
    const QString b = SingleInstance::defaultName();
    // Put back before the checks. qgetenv returns a null array for a variable that wasn't set, so
    // that case is removed again rather than set to empty.
    if (saved.isNull())
        qunsetenv("XDG_CONFIG_HOME");
    else
        qputenv("XDG_CONFIG_HOME", saved);
    EXPECT_NE(a, b);
    EXPECT_TRUE(a.endsWith(QStringLiteral(".sock")));
}

TEST_F(SingleInstanceTest, anotherUsersListenerIsNeverHandedALaunchAndIsReplaced)
{
    // The child has to change its user, which only root may do.
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs the rights to run a process as another user";
    QTemporaryDir dir;
    // Qt's flags use one hex digit each for owner, user, group and others, so this opens the
    // folder to everyone. QTemporaryDir makes it private, and the other user couldn't create a
    // socket there.
    ASSERT_TRUE(QFile::setPermissions(dir.path(), QFileDevice::Permissions(0x7777)));
    const QString path = dir.filePath(QStringLiteral("quillmate.sock"));
    OtherUsersListener squatter(path);
    ASSERT_TRUE(squatter.listening());

    SingleInstance launch(path);
    // Something does accept connections at this path, so the refusal has to come from whose
    // listener it is.
    EXPECT_FALSE(launch.handOver()) << "the launch goes on as the first instance";
    int reopened = 0;
    ASSERT_TRUE(launch.listen([&] { ++reopened; })) << "the other user's listener is no live instance of ours";
    EXPECT_TRUE(SingleInstance(path).handOver());
    EXPECT_TRUE(qm::EventPump::until([&] { return reopened == 1; }));
}

TEST_F(SingleInstanceTest, theSocketLiesInAFolderOnlyThisUserMayEnter)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs the rights to give a folder to another user";
    const uid_t me = ::geteuid();
    struct Row {
        const char* what;
        // Runs after NoRuntimeFolder has cleared the environment, so a row only adds what differs
        // from a home without a runtime folder.
        std::function<void(const QString& base)> arrange;
        bool runtime; // whether the desktop's runtime folder holds the socket
    } rows[] = {
        {"the desktop's own runtime folder",
         [me](const QString& base) {
             makeFolder(base + "/xdg-runtime", 0700, me);
             // Set directly, yet undone all the same: NoRuntimeFolder has already saved this
             // variable and restores it at the end of the turn.
             qputenv("XDG_RUNTIME_DIR", QFile::encodeName(base + "/xdg-runtime"));
         },
         true},
        {"no runtime folder, and the temp folder's one made first by someone else",
         [](const QString& base) { makeFolder(base + "/tmp/runtime-" + userName(), 0700, kOtherUser); }, false},
        {"a runtime folder of someone else's, and the temp folder's one too",
         [](const QString& base) {
             // Open to everyone, so the folder would work for a socket; it must be passed over
             // because of its owner.
             makeFolder(base + "/theirs", 0777, kOtherUser);
             qputenv("XDG_RUNTIME_DIR", QFile::encodeName(base + "/theirs"));
             makeFolder(base + "/tmp/runtime-" + userName(), 0777, kOtherUser);
         },
         false},
        {"an earlier private folder left open to others",
         [me](const QString& base) {
             makeFolder(base + "/tmp/runtime-" + userName(), 0700, kOtherUser);
             // Owned by this user but readable by others. The folder finally chosen must have mode
             // 0700, so this one can't be used as it stands.
             makeFolder(base + "/cache/quillmate-run", 0755, me);
         },
         false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Made anew in each turn, so folders and variables of one row don't reach the next.
        const NoRuntimeFolder home;
        const QString& base = home.base;
        row.arrange(base);

        const QString socket = SingleInstance::defaultName();
        ASSERT_FALSE(socket.isEmpty());
        const QString folder = QFileInfo(socket).path();
        EXPECT_TRUE(QFileInfo(socket).isAbsolute()) << socket.toStdString();
        EXPECT_FALSE(socket.startsWith(base + "/tmp/")) << socket.toStdString();
        // Holds in both directions: the first row must use the runtime folder and the others must
        // not.
        EXPECT_EQ(folder == base + "/xdg-runtime", row.runtime) << socket.toStdString();
        // Read before anything listens, so defaultName() itself must have left the folder private.
        const Ownership ownership = ownershipOf(folder);
        EXPECT_EQ(ownership.owner, me) << folder.toStdString();
        EXPECT_EQ(ownership.mode, mode_t(0700)) << folder.toStdString();

        // Shows that the chosen path also works as a socket, for listening and for a hand-over.
        SingleInstance first(socket);
        ASSERT_TRUE(first.listen([] {}));
        EXPECT_TRUE(SingleInstance(socket).handOver());
    }
}

TEST_F(SingleInstanceTest, withoutAPrivateFolderThereIsNoSocketAtAll)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs the rights to give a folder to another user";
    const NoRuntimeFolder home;
    const QString& base = home.base;
    // Both fallback folders are taken by the other user, and no runtime folder is set.
    makeFolder(base + "/tmp/runtime-" + userName(), 0700, kOtherUser);
    makeFolder(base + "/cache/quillmate-run", 0700, kOtherUser);

    const QString socket = SingleInstance::defaultName();
    EXPECT_TRUE(socket.isEmpty()) << socket.toStdString();
    // An instance with the empty name must refuse both roles: it finds nobody to hand over to and
    // doesn't listen either.
    SingleInstance instance(socket);
    EXPECT_FALSE(instance.handOver(200));
    EXPECT_FALSE(instance.listen([] {}));
    // The System filter makes the listing include sockets, so one left in the temp folder would
    // show beside the folder the test made.
    EXPECT_EQ(QDir(base + "/tmp").entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot),
              QStringList{"runtime-" + userName()})
        << "nothing is made in the shared folder";
}

} // namespace
