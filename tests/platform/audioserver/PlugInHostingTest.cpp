/*
 * These tests take a fake loopback driver bundle through its whole life in an AudioServer:
 * loading, refusal, notices, unloading and storage. They watch the plug-in from two sides, through
 * the server's properties and translated object IDs, and through functions that fakeSymbol looks
 * up in the loaded module. Tasks the plug-in queues wait on the server's driver queue until a test
 * runs them, so a test can look at the state before and after. What the plug-in wrote to the
 * server's storage can still be read once its module is closed, and storedNumber relies on that.
 */
#include "ServerTestSupport.h"

#include "platform/dispatch/ManualExecutor.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace qm;
using namespace qm::test;

namespace {

// Gives -1 both for a missing key and for a value that is neither a number nor a boolean, so
// neither can be mistaken for a stored count of 0.
SInt32 storedNumber(AudioServer& s, const char* key)
{
    CFPropertyListRef v = s.storage().copy(QString::fromUtf8(kFakeBundleID), QString::fromUtf8(key));
    if (!v)
        return -1;
    SInt32 n = -1;
    // Numbers and booleans are separate CF types, so the type is checked before the matching
    // getter is called; a stored true reads as 1.
    if (CFGetTypeID(v) == CFNumberGetTypeID())
        CFNumberGetValue(static_cast<CFNumberRef>(v), kCFNumberSInt32Type, &n);
    else if (CFGetTypeID(v) == CFBooleanGetTypeID())
        n = CFBooleanGetValue(static_cast<CFBooleanRef>(v)) ? 1 : 0;
    // The copy belongs to this function, and the early return above has nothing to release.
    CFRelease(v);
    return n;
}

} // namespace

TEST(PlugInHosting, LoadsTheBundleAndGivesItsObjectsServerIDs)
{
    auto server = manualServer(fakePlugInFolder());
    ASSERT_EQ(server->loadPlugIns(), 1);
    EXPECT_EQ(server->plugIns(), QStringList{QString::fromUtf8(kFakeBundleID)});
    ASSERT_NE(server->plugIn(QString::fromUtf8(kFakeBundleID)), nullptr);
    EXPECT_EQ(server->plugIn(QString::fromUtf8(kFakeBundleID))->factoryName(), QStringLiteral("FakeLoopback_Create"));

    // The plug-in's own object 1 is not the system object: it has a server ID of its own.
    const AudioObjectID plugInObject = server->serverObjectID(QString::fromUtf8(kFakeBundleID), 1);
    // 0 means no object, so going on with it would make the reads below meaningless.
    ASSERT_NE(plugInObject, 0u);
    EXPECT_NE(plugInObject, AudioObjectID(kAudioObjectSystemObject));
    EXPECT_EQ(readProperty<UInt32>(*server, plugInObject, kAudioObjectPropertyClass), UInt32(kAudioPlugInClassID));
    EXPECT_EQ(readProperty<UInt32>(*server, kAudioObjectSystemObject, kAudioObjectPropertyClass),
              UInt32(kAudioSystemObjectClassID));

    const AudioObjectID device = server->deviceWithName(QStringLiteral("Fake Loopback"));
    ASSERT_NE(device, 0u);
    // The loopback is the whole list because manualServer switches the built-in devices off.
    EXPECT_EQ(server->devices(), std::vector<AudioObjectID>{device});
    // Lists the plug-in answers come back in server IDs.
    EXPECT_EQ(readIDs(*server, plugInObject, kAudioPlugInPropertyDeviceList), std::vector<AudioObjectID>{device});
    const auto inputs = readIDs(*server, device, kAudioDevicePropertyStreams, kAudioObjectPropertyScopeInput);
    ASSERT_EQ(inputs.size(), 1u);
    // 3 is the plug-in's own number for this stream. The list read through the server and the
    // direct lookup have to arrive at the same server ID.
    EXPECT_EQ(inputs[0], server->serverObjectID(QString::fromUtf8(kFakeBundleID), 3));
    EXPECT_EQ(readProperty<AudioObjectID>(*server, inputs[0], kAudioObjectPropertyOwner), device);
    EXPECT_EQ(readString(*server, device, kAudioDevicePropertyDeviceUID), QStringLiteral("FakeLoopback_UID"));

    // The system object translates the UID to the server's ID.
    CFStringRef uid = CFSTR("FakeLoopback_UID");
    const AudioObjectPropertyAddress a{kAudioHardwarePropertyTranslateUIDToDevice, kAudioObjectPropertyScopeGlobal, 0};
    AudioObjectID found = 0;
    UInt32 size = sizeof found;
    // The qualifier is the CFStringRef variable itself, so its address and the size of a pointer
    // are passed, not the characters of the string.
    ASSERT_EQ(server->getPropertyData(kAudioObjectSystemObject, &a, sizeof uid, &uid, &size, &found), 0);
    EXPECT_EQ(found, device);
}

TEST(PlugInHosting, RefusesBrokenBundlesAndLeavesNothingBehind)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString module = fakeBundlePath() + QStringLiteral("/Contents/Linux/FakeLoopback.so");
    const QString typeUUID = QStringLiteral("443ABAB8-E7B3-491A-B985-BEB9187030DB");
    const QString factoryUUID = QStringLiteral("5A2E0C1D-7B3F-4C8E-9D21-3F6A8B0C4E17");
    // Writes the info text for one case. %3 appears twice because the factory UUID is the key in
    // the factory table and also the entry listed under the type. An empty id drops the whole
    // identifier entry, not just its value.
    auto info = [&](const QString& id, const QString& exe, const QString& type, const QString& factory) {
        return QStringLiteral(R"({%1"CFBundleExecutable": "%2", "CFPlugInFactories": {"%3": "%4"},
                                 "CFPlugInTypes": {"%5": ["%3"]}})")
            .arg(id.isEmpty() ? QString() : QStringLiteral("\"CFBundleIdentifier\": \"%1\", ").arg(id), exe,
                 factoryUUID, factory, type);
    };
    struct Case {
        const char* name;
        QString infoText; // empty: no info file
        bool withModule;
    };
    // Each row spoils one thing and keeps the rest usable, so a refusal can be traced to it. The
    // third row, for example, passes the factory UUID as the type, so the types table has no entry
    // for typeUUID.
    const Case cases[] = {
        {"no info file", QString(), true},
        {"no identifier", info({}, "FakeLoopback", typeUUID, "FakeLoopback_Create"), true},
        {"no factory for the plug-in type", info("t.a", "FakeLoopback", factoryUUID, "FakeLoopback_Create"), true},
        {"no module", info("t.b", "FakeLoopback", typeUUID, "FakeLoopback_Create"), false},
        {"factory not exported", info("t.c", "FakeLoopback", typeUUID, "Missing_Create"), true},
        {"not JSON", QStringLiteral("{ not json"), true},
    };
    // Counted before the server exists, so the comparison at the end covers the server's own CF
    // objects as well as those of the failed loads.
    const CFIndex baseline = qm_CFLiveObjectCount();
    auto server = manualServer();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case gets a folder of its own, such as "no_info_file.driver", so files of an
        // earlier case cannot complete a later one.
        const QString bundle = dir.filePath(QString::fromUtf8(c.name).replace(' ', '_') + ".driver");
        ASSERT_TRUE(QDir().mkpath(bundle + "/Contents/Linux"));
        if (!c.infoText.isEmpty()) {
            // The file object ends with this block, which flushes and closes it before loadPlugIn
            // reads the text.
            QFile f(bundle + "/Contents/Info.json");
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(c.infoText.toUtf8());
        }
        if (c.withModule) {
            ASSERT_TRUE(QFile::copy(module, bundle + "/Contents/Linux/FakeLoopback.so"));
        }
        QString error;
        EXPECT_FALSE(server->loadPlugIn(bundle, &error));
        // The message has to begin with the bundle's path, which tells the user which of several
        // bundles failed.
        EXPECT_TRUE(error.startsWith(bundle)) << error.toStdString();
    }
    EXPECT_TRUE(server->plugIns().isEmpty());
    EXPECT_TRUE(server->devices().empty());
    // The server must go before the count is taken, or objects it still holds would look like
    // leaks.
    server.reset();
    EXPECT_EQ(qm_CFLiveObjectCount(), baseline);
}

// Unloads while a client is running and a task is waiting, the two things that could still call
// into code that is about to be unmapped.
TEST(PlugInHosting, UnloadStopsIODrainsQueuedTasksReleasesAndClosesTheModule)
{
    auto server = manualServer(fakePlugInFolder());
    ASSERT_EQ(server->loadPlugIns(), 1);
    const AudioObjectID device = server->deviceWithName(QStringLiteral("Fake Loopback"));
    const UInt32 client = server->addInputClient(device, [](const IOBuffer&) {});
    ASSERT_NE(client, 0u);
    // Adding the client has already started the device, before any cycle has run.
    EXPECT_EQ(fakeSymbol<int (*)()>("fake_starts")(), 1);
    server->runCycles(2);

    // A task the plug-in queued and that would call into it after the unload.
    fakeSymbol<void (*)(bool)>("fake_publish")(false);
    // Nobody runs the queue here, so the task is certain to be still waiting when the unload
    // begins.
    ASSERT_EQ(server->driverQueue()->pendingCount(), 1u);

    ASSERT_TRUE(server->unloadPlugIn(QString::fromUtf8(kFakeBundleID)));
    EXPECT_FALSE(fakeIsLoaded());
    EXPECT_EQ(server->driverQueue()->pendingCount(), 0u);
    // The module is closed by now and fakeSymbol would give null, so the counts are read from the
    // server's storage.
    EXPECT_EQ(storedNumber(*server, "starts"), 0);   // StopIO came before the close
    EXPECT_EQ(storedNumber(*server, "released"), 1); // and so did Release
    EXPECT_TRUE(server->plugIns().isEmpty());
    EXPECT_TRUE(server->devices().empty());
    EXPECT_EQ(server->clientDevice(client), 0u);
    // The client went with its device, so there is nothing left to run. A second unload reports
    // failure because the bundle is no longer known.
    EXPECT_EQ(server->runCycles(3), 0);
    EXPECT_FALSE(server->unloadPlugIn(QString::fromUtf8(kFakeBundleID)));
}

TEST(PlugInHosting, ADeviceListNoticeMakesTheServerRescan)
{
    auto server = manualServer(fakePlugInFolder());
    // Added before the plug-in's device so that there is another input left to become the default.
    const AudioObjectID mic = server->addHardwareDevice(
        std::make_shared<GeneratorMicrophone>(deviceInfo("Mic", "mic", 1, 0), GeneratorMicrophone::Generator{}));
    ASSERT_EQ(server->loadPlugIns(), 1);
    const AudioObjectID device = server->deviceWithName(QStringLiteral("Fake Loopback"));
    // The loopback is made the default on purpose: only then does its removal have to change the
    // default as well.
    ASSERT_EQ(server->setDefaultDevice(true, device), 0);

    std::vector<std::vector<AudioObjectPropertySelector>> systemNotices;
    // The first field is the selector, so the wildcard code stands for both selector and scope,
    // and one listener hears of the device list and of the default.
    server->addPropertyListener(kAudioObjectSystemObject,
                                {kAudioObjectPropertyScopeWildcard, kAudioObjectPropertyScopeWildcard, 0},
                                [&](AudioObjectID, const std::vector<AudioObjectPropertyAddress>& list) {
                                    std::vector<AudioObjectPropertySelector> s;
                                    for (const auto& a : list)
                                        s.push_back(a.mSelector);
                                    systemNotices.push_back(s);
                                });
    std::vector<AudioObjectID> plugInNotices;
    const AudioObjectID plugInObject = server->serverObjectID(QString::fromUtf8(kFakeBundleID), 1);
    server->addPropertyListener(plugInObject,
                                {kAudioPlugInPropertyDeviceList, kAudioObjectPropertyScopeGlobal, 0},
                                [&](AudioObjectID id, const auto&) { plugInNotices.push_back(id); });

    fakeSymbol<void (*)(bool)>("fake_publish")(false);
    EXPECT_NE(server->deviceWithName(QStringLiteral("Fake Loopback")), 0u); // nothing until the task runs
    server->driverQueue()->runPending();

    EXPECT_EQ(server->devices(), std::vector<AudioObjectID>{mic});
    EXPECT_EQ(server->defaultDevice(true), mic); // the default falls back to what is left
    // Listeners get the server's ID for the plug-in object, while the host's own record below
    // keeps the plug-in's number 1.
    EXPECT_EQ(plugInNotices, std::vector<AudioObjectID>{plugInObject});
    const auto notices = server->plugIn(QString::fromUtf8(kFakeBundleID))->host().notices();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].objectID, 1u); // recorded as the plug-in sent it
    EXPECT_EQ(notices[0].addresses.at(0).mSelector, UInt32(kAudioPlugInPropertyDeviceList));
    // Collected over all the notices, because the test does not care whether the two changes
    // arrive together or one after the other.
    bool sawDevices = false, sawDefault = false;
    for (const auto& n : systemNotices)
        for (auto sel : n) {
            sawDevices = sawDevices || sel == kAudioHardwarePropertyDevices;
            sawDefault = sawDefault || sel == kAudioHardwarePropertyDefaultInputDevice;
        }
    EXPECT_TRUE(sawDevices);
    EXPECT_TRUE(sawDefault);

    fakeSymbol<void (*)(bool)>("fake_publish")(true);
    server->driverQueue()->runPending();
    EXPECT_EQ(server->deviceWithName(QStringLiteral("Fake Loopback")), device); // the same server ID again
}

TEST(PlugInHosting, StorageSurvivesAReloadInMemoryAndAcrossServersInAFile)
{
    {
        // Without a storage folder the values live in memory: the count goes from 1 to 2 over the
        // reload, and the servers below do not see it.
        auto server = manualServer(fakePlugInFolder());
        ASSERT_EQ(server->loadPlugIns(), 1);
        EXPECT_EQ(storedNumber(*server, "loads"), 1);
        ASSERT_TRUE(server->reloadPlugIn(QString::fromUtf8(kFakeBundleID)));
        EXPECT_EQ(storedNumber(*server, "loads"), 2);
    }
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Each server is destroyed at the end of its round. Round 1 starts from an empty folder and
    // reads 1; round 2 can only reach 2 by finding what round 1 saved.
    for (int round = 1; round <= 2; ++round) {
        auto server = manualServer(fakePlugInFolder(), dir.path());
        ASSERT_EQ(server->loadPlugIns(), 1);
        EXPECT_EQ(storedNumber(*server, "loads"), round);
    }
    EXPECT_TRUE(QFile::exists(dir.filePath(QString::fromUtf8(kFakeBundleID) + ".json")));
}
