#include "platform/defaults/DefaultsSecretStore.h"
#include "platform/defaults/FallbackSecretStore.h"
#include "platform/defaults/KeychainSecretStore.h"
#include "platform/defaults/UserDefaults.h"
#include "fakes/platform/FakeKeychain.h"
#include "fakes/platform/SlowKeychain.h"
#include "platform/dispatch/ManualExecutor.h"
#include "platform/log/LogCapture.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>
#include <QHash>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

using namespace qm;

namespace {

const QString kToken = QStringLiteral("LOGIN_TOKEN");

// At each launch the secret service answers, refuses writes, or is not there at all; or it is
// still silent when the step runs and answers right after it (a keyring unlocked late), or it
// never answers during that launch.
enum class Service { Answers, RefusesWrites, Away, AnswersLate, NeverAnswers };
enum class Op { Read, Write, Remove };
using Value = std::optional<QString>;
const Value nothing;
struct Step {
    Service service;
    Op op;
    Value value; // Write: what is written; Read: what is expected
    Value late = std::nullopt; // AnswersLate: what a read finds once the service has answered
};
struct Scenario {
    const char* name;
    Value keptBefore;     // in the defaults file before the first launch, as an older build left it
    Value keychainBefore; // in the secret service before the first launch
    std::vector<Step> launches;
    Value keychainAfter;
    Value defaultsAfter;
};

void PrintTo(const Scenario& s, std::ostream* os) { *os << s.name; }

class FallbackSecretStoreScenario : public testing::TestWithParam<Scenario> {};

TEST_P(FallbackSecretStoreScenario, TheTokenIsNeitherLostNorLeftBehindWhicheverStoreAnswers)
{
    const Scenario& s = GetParam();
    QHash<QString, QString> keychain;
    if (s.keychainBefore)
        keychain.insert(kToken, *s.keychainBefore);
    UserDefaults defaults{QString()};
    if (s.keptBefore)
        defaults.setString(kToken, *s.keptBefore);

    int n = 0;
    for (const Step& step : s.launches) {
        SCOPED_TRACE("launch " + std::to_string(++n));
        const bool silent = step.service == Service::AnswersLate || step.service == Service::NeverAnswers;
        std::unique_ptr<SecretStore> service;
        if (step.service == Service::Answers || step.service == Service::RefusesWrites)
            service = std::make_unique<FakeKeychain>(keychain, step.service == Service::RefusesWrites);
        std::optional<FallbackSecretStore> store;
        if (silent)
            store.emplace(std::make_unique<DefaultsSecretStore>(defaults), defaults);
        else
            store.emplace(std::move(service), std::make_unique<DefaultsSecretStore>(defaults), defaults);
        int answers = 0;
        store->whenAnswered([&answers] { ++answers; });
        EXPECT_EQ(answers, silent ? 0 : 1);
        switch (step.op) {
        case Op::Read:
            EXPECT_EQ(store->read(kToken), step.value);
            break;
        case Op::Write:
            EXPECT_TRUE(store->write(kToken, *step.value));
            EXPECT_EQ(store->read(kToken), step.value);
            break;
        case Op::Remove:
            EXPECT_TRUE(store->remove(kToken));
            EXPECT_FALSE(store->read(kToken));
            break;
        }
        if (step.service == Service::AnswersLate) {
            store->settle(std::make_unique<FakeKeychain>(keychain));
            EXPECT_EQ(answers, 1);
            // Carried into the service by its answer, before anyone reads again.
            EXPECT_EQ(keychain.contains(kToken) ? Value(keychain.value(kToken)) : nothing, step.late);
            EXPECT_EQ(store->read(kToken), step.late);
        }
    }
    EXPECT_EQ(keychain.contains(kToken) ? Value(keychain.value(kToken)) : nothing, s.keychainAfter);
    EXPECT_EQ(defaults.string(kToken), s.defaultsAfter);
}

using S = Service;
INSTANTIATE_TEST_SUITE_P(Table, FallbackSecretStoreScenario,
    testing::Values(
        Scenario{"KeptInTheDefaultsThenMovedIntoTheServiceWhenItAnswers", nothing, nothing,
                 {{S::Away, Op::Write, "t1"}, {S::Answers, Op::Read, "t1"}, {S::Away, Op::Read, nothing},
                  {S::Answers, Op::Read, "t1"}},
                 "t1", nothing},
        Scenario{"ANewerLoginWhileTheServiceWasAwayWinsOverItsOldCopy", nothing, nothing,
                 {{S::Answers, Op::Write, "t1"}, {S::Away, Op::Read, nothing}, {S::Away, Op::Write, "t2"},
                  {S::Answers, Op::Read, "t2"}},
                 "t2", nothing},
        Scenario{"AnOlderBuildsTokenInTheDefaultsIsFoundAndMoved", "t0", nothing, {{S::Answers, Op::Read, "t0"}}, "t0",
                 nothing},
        Scenario{"ALogoutRemovesItFromBoth", "t0", "t1", {{S::Answers, Op::Remove, nothing}, {S::Away, Op::Read, nothing}},
                 nothing, nothing},
        Scenario{"ACopyOutOfReachAtTheLogoutIsRemovedWhenNextSeen", nothing, nothing,
                 {{S::Answers, Op::Write, "t1"}, {S::Away, Op::Remove, nothing}, {S::Answers, Op::Read, nothing}},
                 nothing, nothing},
        Scenario{"ARefusedWriteKeepsTheLoginInTheDefaults", nothing, "t0",
                 {{S::RefusesWrites, Op::Write, "t1"}, {S::RefusesWrites, Op::Read, "t1"}, {S::Answers, Op::Read, "t1"}},
                 "t1", nothing},
        Scenario{"AnEmptyTokenIsAStoredValue", nothing, nothing,
                 {{S::Answers, Op::Write, ""}, {S::Answers, Op::Read, ""}}, "", nothing},
        Scenario{"TheServicesTokenArrivesWhenItAnswersLate", nothing, nothing,
                 {{S::Answers, Op::Write, "t1"}, {S::AnswersLate, Op::Read, nothing, "t1"}}, "t1", nothing},
        Scenario{"ALoginWhileTheServiceIsSilentReplacesItsOlderCopyWhenItAnswers", nothing, nothing,
                 {{S::Answers, Op::Write, "t1"}, {S::AnswersLate, Op::Write, "t2", "t2"}, {S::Answers, Op::Read, "t2"}},
                 "t2", nothing},
        Scenario{"ALogoutWhileTheServiceIsSilentRemovesItsCopyWhenItAnswers", nothing, nothing,
                 {{S::Answers, Op::Write, "t1"}, {S::AnswersLate, Op::Remove, nothing, nothing},
                  {S::Answers, Op::Read, nothing}},
                 nothing, nothing},
        Scenario{"ALoginWhileTheServiceNeverAnswersIsTheOneFoundNextTime", nothing, nothing,
                 {{S::Answers, Op::Write, "t1"}, {S::NeverAnswers, Op::Read, nothing}, {S::NeverAnswers, Op::Write, "t2"},
                  {S::NeverAnswers, Op::Read, "t2"}, {S::Answers, Op::Read, "t2"}},
                 "t2", nothing}),
    [](const auto& info) { return std::string(info.param.name); });

// The secret service answers a login or a logout late (its prompt answered after a while), refuses
// it, or never answers. Nothing waits for it; a read sees the newest value at once; one copy of the
// newest token is kept, in the service once it has taken it, else in the file; a late answer never
// brings back what a later change replaced or removed; the next launch finds the newest token.
// The service is given 5 s to answer: Wait goes past that, WaitAlmost stays short of it.
enum class Do { Write, Remove, Answer, Refuse, Wait, WaitAlmost, Quit, Read };
struct Act {
    Do what;
    Value value = nothing; // Write: what is written; Read: what is expected
};
struct Ordering {
    const char* name;
    Value keychainBefore;
    std::vector<Act> acts;
    Value keychainAfter;
    Value fileAfter;
    const char* markAfter;
    int logLines;
};

void PrintTo(const Ordering& o, std::ostream* os) { *os << o.name; }

class SlowSecretService : public testing::TestWithParam<Ordering> {};

TEST_P(SlowSecretService, TheNewestTokenIsKeptOnceWhateverTheServiceAnswersAndWhen)
{
    const Ordering& o = GetParam();
    QHash<QString, QString> keychain;
    if (o.keychainBefore)
        keychain.insert(kToken, *o.keychainBefore);
    UserDefaults defaults{QString()};
    ManualExecutor clock;
    LogCapture log;
    Value newest = o.keychainBefore;
    {
        auto slow = std::make_unique<SlowKeychain>(keychain);
        SlowKeychain* service = slow.get();
        FallbackSecretStore store(std::move(slow), std::make_unique<DefaultsSecretStore>(defaults), defaults, &clock);
        int n = 0;
        for (const Act& act : o.acts) {
            SCOPED_TRACE("act " + std::to_string(++n));
            switch (act.what) {
            case Do::Write:
                EXPECT_TRUE(store.write(kToken, *act.value));
                newest = act.value;
                break;
            case Do::Remove:
                EXPECT_TRUE(store.remove(kToken));
                newest = nothing;
                break;
            case Do::Answer: ASSERT_TRUE(service->answer(true)); break;
            case Do::Refuse: ASSERT_TRUE(service->answer(false)); break;
            case Do::Wait: clock.advance(5.5); break;
            case Do::WaitAlmost: clock.advance(4.5); break;
            case Do::Quit: store.keepUnconfirmed(); break;
            case Do::Read: EXPECT_EQ(store.read(kToken), act.value); break;
            }
            EXPECT_EQ(store.read(kToken), newest) << "a read sees the newest value at once";
        }
        EXPECT_EQ(keychain.contains(kToken) ? Value(keychain.value(kToken)) : nothing, o.keychainAfter);
        EXPECT_EQ(defaults.string(kToken), o.fileAfter);
        EXPECT_EQ(defaults.string(FallbackSecretStore::markKey(kToken)), QString::fromLatin1(o.markAfter));
        EXPECT_EQ(log.lines().size(), o.logLines) << log.joined().toStdString();
        for (const char* token : {"t1", "t2"})
            EXPECT_FALSE(log.contains(QString::fromLatin1(token)));
    }
    // The next launch, with a service that answers, logs in with the newest token or with none.
    FallbackSecretStore next(std::make_unique<FakeKeychain>(keychain), std::make_unique<DefaultsSecretStore>(defaults),
                             defaults, &clock);
    EXPECT_EQ(next.read(kToken), newest);
}

INSTANTIATE_TEST_SUITE_P(Table, SlowSecretService,
    testing::Values(
        Ordering{"AnsweredInTime", nothing, {{Do::Write, "t1"}, {Do::Answer}}, "t1", nothing, "keychain", 0},
        Ordering{"NeverAnsweredGoesToTheFileOnce", nothing, {{Do::Write, "t1"}, {Do::Wait}, {Do::Wait}}, nothing, "t1",
                 "defaults", 1},
        Ordering{"AnsweredJustInTimeKeepsTheFileOutOfIt", nothing, {{Do::Write, "t1"}, {Do::WaitAlmost}, {Do::Answer}},
                 "t1", nothing, "keychain", 0},
        Ordering{"AnsweredAfterTheBoundKeepsOneCopy", nothing, {{Do::Write, "t1"}, {Do::Wait}, {Do::Answer}}, "t1",
                 nothing, "keychain", 1},
        Ordering{"RefusedGoesToTheFile", "t0", {{Do::Write, "t1"}, {Do::Refuse}, {Do::Answer}}, nothing, "t1",
                 "defaults", 1},
        Ordering{"RefusedAfterTheBoundIsLoggedOnce", nothing, {{Do::Write, "t1"}, {Do::Wait}, {Do::Refuse}}, nothing,
                 "t1", "defaults", 1},
        Ordering{"ALateLoginNeverComesBackAfterALogout", nothing,
                 {{Do::Write, "t1"}, {Do::Wait}, {Do::Remove}, {Do::Answer}, {Do::Read, nothing}, {Do::Answer}},
                 nothing, nothing, "none", 1},
        Ordering{"ALateLoginGivesWayToTheNextLogin", nothing,
                 {{Do::Write, "t1"}, {Do::Wait}, {Do::Remove}, {Do::Write, "t2"}, {Do::Answer}, {Do::Read, "t2"},
                  {Do::Answer}, {Do::Answer}},
                 "t2", nothing, "keychain", 1},
        Ordering{"TwoLoginsOnTheirWayReadAsTheSecond", nothing,
                 {{Do::Write, "t1"}, {Do::Write, "t2"}, {Do::Answer}, {Do::Read, "t2"}, {Do::Answer}}, "t2", nothing,
                 "keychain", 0},
        Ordering{"ALogoutTheServiceNeverAnswers", nothing,
                 {{Do::Write, "t1"}, {Do::Answer}, {Do::Remove}, {Do::Wait}}, "t1", nothing, "none", 1},
        Ordering{"AQuitBeforeTheAnswerKeepsTheLoginInTheFile", nothing, {{Do::Write, "t1"}, {Do::Quit}}, nothing, "t1",
                 "defaults", 1}),
    [](const auto& info) { return std::string(info.param.name); });

// Every backend request reads the token: while the service has not taken a token found in the
// file, reads must not start another move each (nor wait for one).
TEST(SlowSecretService, ReadsStartOneMoveIntoTheServiceAndNeverWait)
{
    QHash<QString, QString> keychain;
    UserDefaults defaults{QString()};
    defaults.setString(kToken, QStringLiteral("t1"));
    defaults.setString(FallbackSecretStore::markKey(kToken), QStringLiteral("defaults"));
    ManualExecutor clock;
    LogCapture log;
    auto slow = std::make_unique<SlowKeychain>(keychain);
    SlowKeychain* service = slow.get();
    FallbackSecretStore store(std::move(slow), std::make_unique<DefaultsSecretStore>(defaults), defaults, &clock);
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(store.read(kToken), QStringLiteral("t1"));
    EXPECT_EQ(service->waiting(), 1);
    clock.advance(5.5); // past the 5 s the service is given
    ASSERT_TRUE(service->answer(false));
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(store.read(kToken), QStringLiteral("t1"));
    EXPECT_EQ(service->waiting(), 0) << "a service that refused is not asked again at this launch";
    EXPECT_EQ(defaults.string(kToken), QStringLiteral("t1"));
    EXPECT_EQ(log.lines().size(), 1) << log.joined().toStdString();
}

// Each test runs in a process of its own; in one process, a job left running by an earlier test
// (its application object gone before the service answered) may hold up the keychain library's queue.
TEST(KeychainSecretStore, AStartedChangeReturnsAtOnceAndIsAnsweredOnTheMainThread)
{
    // No session bus at all: the service cannot take the token.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/quillmate-test-bus");
    int argc = 0;
    QCoreApplication app(argc, nullptr);
    KeychainSecretStore store(QStringLiteral("QuillmateTest"));
    struct Answered {
        bool done = true;
        bool onMainThread = false;
    };
    std::vector<Answered> answers;
    auto note = [&answers](bool done, const QString&) {
        answers.push_back({done, QThread::currentThread() == QCoreApplication::instance()->thread()});
    };
    store.startWrite(kToken, QStringLiteral("tok-123"), note);
    store.startRemove(kToken, note);
    EXPECT_TRUE(answers.empty()) << "answered while the caller waited";
    QDeadlineTimer deadline(20000);
    while (answers.size() < 2 && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_FALSE(answers[0].done);
    for (const Answered& a : answers)
        EXPECT_TRUE(a.onMainThread);
    EXPECT_FALSE(store.read(kToken)) << "nothing kept that the service did not take";
}

TEST(KeychainSecretStore, AWriteTheServiceNeverConfirmedIsNotReportedDone)
{
    // No session bus at all: the service cannot take the token.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/quillmate-test-bus");
    int argc = 0;
    QCoreApplication app(argc, nullptr);
    LogCapture log;
    KeychainSecretStore store(QStringLiteral("QuillmateTest"), 2000);
    EXPECT_FALSE(store.write(kToken, QStringLiteral("tok-123")));
    EXPECT_FALSE(store.read(kToken)) << "nothing kept that the service did not take";
    ASSERT_EQ(log.lines().size(), 1);
    EXPECT_TRUE(log.lines()[0].startsWith(QStringLiteral("❌ 登录凭据保存失败: ")));
    EXPECT_FALSE(log.joined().contains(QStringLiteral("tok-123")));

    // Through the application's store the login is kept in the defaults file all the same.
    UserDefaults defaults{QString()};
    auto shared = SecretStore::make(QStringLiteral("QuillmateTest"), kToken, defaults);
    EXPECT_TRUE(shared->write(kToken, QStringLiteral("tok-123")));
    EXPECT_EQ(defaults.string(kToken), QStringLiteral("tok-123"));
}

TEST(SecretStore, TheStoreIsThereAtOnceWhileTheSecretServiceStaysSilent)
{
    // A session bus that takes the connection but never says a word, like a secret service that
    // is registered and never starts.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray path = dir.filePath(QStringLiteral("bus")).toUtf8();
    const int bus = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(bus, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(path.size(), qsizetype(sizeof(address.sun_path)));
    std::memcpy(address.sun_path, path.constData(), path.size());
    ASSERT_EQ(::bind(bus, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(::listen(bus, 8), 0);
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + path);
    int argc = 0;
    QCoreApplication app(argc, nullptr);

    UserDefaults defaults{QString()};
    defaults.setString(FallbackSecretStore::markKey(kToken), QStringLiteral("keychain"));
    auto store = SecretStore::make(QStringLiteral("QuillmateTest"), kToken, defaults);
    bool answered = false;
    store->whenAnswered([&answered] { answered = true; });
    QCoreApplication::processEvents();
    EXPECT_FALSE(answered);
    EXPECT_TRUE(store->awaiting(kToken)) << "the token noted in the service may still come";
    // A login meanwhile is kept, in the file, and noted there.
    EXPECT_TRUE(store->write(kToken, QStringLiteral("tok-new")));
    EXPECT_EQ(defaults.string(kToken), QStringLiteral("tok-new"));
    EXPECT_EQ(store->read(kToken), QStringLiteral("tok-new"));
    EXPECT_FALSE(store->awaiting(kToken));
    ::close(bus);
}

} // namespace
