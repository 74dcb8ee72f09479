#include "platform/defaults/DefaultsSecretStore.h"
#include "platform/defaults/FallbackSecretStore.h"
#include "platform/defaults/KeychainSecretStore.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/log/LogCapture.h"

#include <QCoreApplication>
#include <QHash>
#include <gtest/gtest.h>

#include <vector>

using namespace qm;

namespace {

// A secret service whose contents outlive each launch; it may refuse writes.
class FakeKeychain final : public SecretStore {
public:
    FakeKeychain(QHash<QString, QString>& kept, bool refuseWrites) : kept_(kept), refuseWrites_(refuseWrites) {}
    std::optional<QString> read(const QString& key) const override
    {
        const auto it = kept_.constFind(key);
        return it == kept_.constEnd() ? std::nullopt : std::optional(*it);
    }
    bool write(const QString& key, const QString& value) override
    {
        if (refuseWrites_)
            return false;
        kept_.insert(key, value);
        return true;
    }
    bool remove(const QString& key) override
    {
        kept_.remove(key);
        return true;
    }

private:
    QHash<QString, QString>& kept_;
    bool refuseWrites_;
};

const QString kToken = QStringLiteral("LOGIN_TOKEN");

// At each launch the secret service answers, refuses writes, or is not there at all.
enum class Service { Answers, RefusesWrites, Away };
enum class Op { Read, Write, Remove };
using Value = std::optional<QString>;
const Value nothing;
struct Step {
    Service service;
    Op op;
    Value value; // Write: what is written; Read: what is expected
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
        std::unique_ptr<SecretStore> service;
        if (step.service != Service::Away)
            service = std::make_unique<FakeKeychain>(keychain, step.service == Service::RefusesWrites);
        FallbackSecretStore store(std::move(service), std::make_unique<DefaultsSecretStore>(defaults), defaults);
        switch (step.op) {
        case Op::Read:
            EXPECT_EQ(store.read(kToken), step.value);
            break;
        case Op::Write:
            EXPECT_TRUE(store.write(kToken, *step.value));
            EXPECT_EQ(store.read(kToken), step.value);
            break;
        case Op::Remove:
            EXPECT_TRUE(store.remove(kToken));
            EXPECT_FALSE(store.read(kToken));
            break;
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
                 {{S::Answers, Op::Write, ""}, {S::Answers, Op::Read, ""}}, "", nothing}),
    [](const auto& info) { return std::string(info.param.name); });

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
    auto shared = SecretStore::make(QStringLiteral("QuillmateTest"), kToken, 2000, defaults);
    EXPECT_TRUE(shared->write(kToken, QStringLiteral("tok-123")));
    EXPECT_EQ(defaults.string(kToken), QStringLiteral("tok-123"));
}

} // namespace
