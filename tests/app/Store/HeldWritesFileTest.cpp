// The file of writes held for the next start, as the application finds it at a start: only what it
// writes itself is read; anything else is moved aside, kept and named in the log, and never read,
// written over or made to hold up the start. Its own saves replace it whole or not at all.
#include "DamagedFiles.h"
#include "StoreFixture.h"

#include "app/Store/HeldWritesFile.h"
#include "platform/dispatch/ManualExecutor.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <csignal>
#include <fcntl.h>
#include <functional>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace damaged;

namespace {

constexpr qint64 kInterview = 1700000000;

// One line of the interview, as the application saves it.
QByteArray heldLine(const QString& sourceText)
{
    const QJsonObject line{{"kind", "line"},        {"historyId", kInterview}, {"time", "2026-01-01 09:00:00"},
                           {"timeStr", 9.0},        {"sourceText", sourceText}, {"resultText", ""},
                           {"sourceColor", "#f9f9f9"}, {"resultColor", "#f9f9f9"}, {"streamID", 0},
                           {"aiResultText", ""},    {"startTime", 9},          {"endTime", 0}};
    return QJsonDocument(QJsonArray{line}).toJson(QJsonDocument::Compact);
}

void writeFile(const QString& path, const QByteArray& bytes, mode_t mode)
{
    overwrite(path, bytes);
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0);
}

struct OddFile {
    const char* name;
    std::function<void(const QString& path)> make;
    int linesWrittenFromIt;
};

std::vector<OddFile> oddFiles()
{
    return {
        {"NotJson", [](const QString& p) { writeFile(p, "[{\"kind\": \"line\", \"sourceText\": ", 0600); }, 0},
        {"NotAList", [](const QString& p) { writeFile(p, "{\"kind\": \"line\"}", 0600); }, 0},
        {"Garbage", [](const QString& p) { writeFile(p, garbage(4096), 0600); }, 0},
        {"LinkToDevZero",
         [](const QString& p) { ASSERT_EQ(::symlink("/dev/zero", QFile::encodeName(p).constData()), 0); }, 0},
        {"Fifo", [](const QString& p) { ASSERT_EQ(::mkfifo(QFile::encodeName(p).constData(), 0600), 0); }, 0},
        {"SparseGigabyte",
         [](const QString& p) {
             writeFile(p, heldLine("sparse"), 0600);
             ASSERT_EQ(::truncate(QFile::encodeName(p).constData(), off_t(1) << 30), 0);
         },
         0},
        {"OthersMayWrite", [](const QString& p) { writeFile(p, heldLine("others"), 0666); }, 0},
        {"GroupMayWrite", [](const QString& p) { writeFile(p, heldLine("group"), 0620); }, 0},
        {"AnotherUsersFile",
         [](const QString& p) {
             writeFile(p, heldLine("another user's"), 0600);
             ASSERT_EQ(::chown(QFile::encodeName(p).constData(), ::geteuid() + 1, ::getegid()), 0);
         },
         0},
        // What this version can read of a file that holds more still goes in; the file is kept.
        {"EntriesOfAnUnknownKind",
         [](const QString& p) {
             QJsonArray list = QJsonDocument::fromJson(heldLine("known")).array();
             list.prepend(QJsonObject{{"kind", "photo"}, {"historyId", kInterview}});
             writeFile(p, QJsonDocument(list).toJson(QJsonDocument::Compact), 0600);
         },
         1},
    };
}

class HeldFileAtStart : public StoreFixture {
protected:
    HistoryStore::Options options()
    {
        HistoryStore::Options o;
        o.busyTimeoutMs = 50;
        o.timer = &timer;
        return o;
    }
    QString heldPath() const { return storeDirectory() + "/history-held.json"; }
    QStringList setAside() const
    {
        return QDir(storeDirectory()).entryList({"history-held.unread-*.json"}, QDir::AllEntries | QDir::System | QDir::Hidden);
    }
    static std::optional<struct stat> statOf(const QString& path)
    {
        struct stat st {};
        if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
            return std::nullopt;
        return st;
    }

    qm::ManualExecutor timer;
};

} // namespace

TEST_F(HeldFileAtStart, WhatTheApplicationDidNotWriteIsMovedAsideUnreadAndKept)
{
    const bool root = ::geteuid() == 0;
    for (const OddFile& odd : oddFiles()) {
        SCOPED_TRACE(odd.name);
        if (!root && std::string(odd.name) == "AnotherUsersFile")
            continue; // only root makes a file of another user's
        for (const QString& name : setAside())
            QFile::remove(storeDirectory() + "/" + name);
        {
            HistoryStore store(qm::Paths(documents()), options());
            store.insertHistory(interview(kInterview, "interview"));
            auto db = inspect();
            db->execute("DELETE FROM translationDetailRecord");
        }
        ASSERT_NO_FATAL_FAILURE(odd.make(heldPath()));
        const auto before = statOf(heldPath());
        ASSERT_TRUE(before);
        const QByteArray bytes = S_ISREG(before->st_mode) && before->st_size < 65536 ? contents(heldPath()) : QByteArray();
        log_.clear();

        auto store = std::make_unique<HistoryStore>(qm::Paths(documents()), options());
        EXPECT_EQ(store->heldWrites(), 0u);
        EXPECT_EQ(store->fetchTranslations(kInterview).size(), odd.linesWrittenFromIt) << "only what it wrote is read";
        EXPECT_EQ(names(store->fetchAllHistory()), QStringList{"interview"}) << "the store works";
        EXPECT_FALSE(statOf(heldPath())) << "nothing is left under the file's own name";
        const QStringList aside = setAside();
        ASSERT_EQ(aside.size(), 1) << "the file is moved aside, in the same folder";
        const QString asidePath = storeDirectory() + "/" + aside[0];
        const auto after = statOf(asidePath);
        ASSERT_TRUE(after);
        EXPECT_EQ(after->st_mode & S_IFMT, before->st_mode & S_IFMT) << "the very file, not a copy of what it points to";
        EXPECT_EQ(after->st_ino, before->st_ino);
        if (!S_ISLNK(after->st_mode)) {
            EXPECT_EQ(after->st_mode & 0777, 0600u) << "the user's alone";
        }
        if (!bytes.isEmpty()) {
            EXPECT_EQ(contents(asidePath), bytes) << "kept as it was";
        }
        EXPECT_TRUE(log_.contains(QStringLiteral("已移至 ") + asidePath)) << log_.joined().toStdString();

        // The next quit that holds lines writes a file of its own, and leaves the one aside alone.
        auto other = inspect();
        other->execute("BEGIN EXCLUSIVE");
        store->insertTranslation(line(kInterview, 20.0));
        store->finishAtQuit([] {});
        store.reset();
        other->execute("ROLLBACK");
        const auto fresh = statOf(heldPath());
        ASSERT_TRUE(fresh) << "the quit kept its lines";
        EXPECT_TRUE(S_ISREG(fresh->st_mode));
        EXPECT_EQ(fresh->st_mode & 0777, 0600u);
        EXPECT_EQ(QJsonDocument::fromJson(contents(heldPath())).array().size(), 1);
        EXPECT_EQ(setAside(), aside);
        EXPECT_EQ(statOf(asidePath)->st_ino, before->st_ino);
        QFile::remove(heldPath());
    }
}

// A second save fails partway through writing (the file size limit of the process is reached):
// the file saved first is still there whole, and nothing half-written is left beside it.
TEST_F(HeldFileAtStart, ASaveThatFailsPartwayLeavesThePreviousFileWholeAndNoPartOfItself)
{
    QDir().mkpath(storeDirectory());
    const HeldWritesFile file(heldPath());
    QJsonArray first;
    first.append(QJsonObject{{"kind", "line"}, {"sourceText", "first"}});
    ASSERT_EQ(file.save(first), std::nullopt);
    const QByteArray saved = contents(heldPath());
    ASSERT_FALSE(saved.isEmpty());

    QJsonArray second;
    for (int i = 0; i < 200; ++i)
        second.append(QJsonObject{{"kind", "line"}, {"sourceText", QString(100, QChar('x'))}});
    struct rlimit limit {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &limit), 0);
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = limit;
    small.rlim_cur = rlim_t(saved.size() + 1000); // more than the first file, far less than the second
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const auto failure = file.save(second);
    ::setrlimit(RLIMIT_FSIZE, &limit);
    std::signal(SIGXFSZ, previousHandler);

    ASSERT_TRUE(failure.has_value()) << "the second save cannot have succeeded";
    EXPECT_EQ(QString::fromUtf8(contents(heldPath())), QString::fromUtf8(saved)) << "the first file is whole";
    EXPECT_EQ(QDir(storeDirectory()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System),
              QStringList{"history-held.json"})
        << "nothing half-written is left";
}
