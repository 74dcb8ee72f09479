/*
 * Tests the audio router against an in-process audio server whose devices, defaults and failures
 * are set up by the tests. A switch to system sound builds or reuses a stacked multi-output device
 * from the loopback device and the real output, moves the default input to the loopback at once
 * and the default output one second later; a restore undoes this. Time passes when a test advances
 * the ManualExecutor, so the delay costs no real waiting. Outcomes are read from the server's
 * devices and defaults, from the router's remembered state and from the captured log, mostly
 * compared as exact lines.
 */
#include "app/Engine/QMAudioRouter.h"
#include "platform/audioserver/AudioServer.h"
#include "platform/audioserver/CapturingSpeaker.h"
#include "platform/audioserver/GeneratorMicrophone.h"
#include "platform/dispatch/ManualExecutor.h"
#include "platform/log/LogCapture.h"

#include <gtest/gtest.h>

using namespace qm;

namespace {

const QString kLoopbackUID = "zelkorOutput2ch_UID";
const QString kSpeakersUID = "speakers_UID";
const QString kHeadphonesUID = "headphones_UID";
const QString kMicUID = "mic_UID";
// Must equal the UID the router gives its own device: Rig::aggregate() finds the device by it, and
// leftovers are built under it so that the router takes them for its own.
const QString kAggregateUID = "kez-Multi-Output_UID";

// One value of a description or composition dictionary, as the tests write them.
struct Sub {
    QString uid;
    // Null makes dict() leave the drift key out, which is a different case from a drift of 0.
    CFTypeRef drift = nullptr; // not retained: a constant boolean or a number the test keeps
};

// The caller gets the only reference made here. Written as text(s).get() inside a call, the
// temporary lives until the end of the full expression, long enough for a dictionary to retain the
// string.
CFRef<CFTypeRef> text(const QString& s)
{
    return CFRef<CFTypeRef>::adopt(cfqt::newString(s));
}

// CFNumberCreate copies the int, so passing the address of the parameter is fine.
CFRef<CFTypeRef> integer(int v)
{
    return CFRef<CFTypeRef>::adopt(CFNumberCreate(kCFAllocatorDefault, kCFNumberIntType, &v));
}

// A dictionary from (key, value) pairs; a null value leaves the key out.
CFRef<CFDictionaryRef> dict(std::initializer_list<std::pair<const char*, CFTypeRef>> entries)
{
    // Capacity 0 sets no limit. The type callbacks retain keys and values, so callers may drop
    // their own references as soon as dict() returns.
    auto d = CFDictionaryCreateMutable(kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks,
        &kCFTypeDictionaryValueCallBacks);
    for (const auto& [k, v] : entries) {
        // The value callbacks retain what is stored, and retaining null would crash, so a null
        // must not reach CFDictionarySetValue.
        if (!v)
            continue;
        // The key's own reference goes at the end of each round; the dictionary keeps the one it
        // took.
        auto key = CFRef<CFStringRef>::adopt(CFStringCreateWithCString(kCFAllocatorDefault, k, kCFStringEncodingUTF8));
        CFDictionarySetValue(d, key.get(), v);
    }
    return CFRef<CFDictionaryRef>::adopt(d);
}

CFRef<CFArrayRef> array(const std::vector<CFTypeRef>& items)
{
    // CFArrayCreate wants an array of untyped pointers and copies it, retaining the elements, so
    // this vector may go afterwards.
    std::vector<const void*> values(items.begin(), items.end());
    return CFRef<CFArrayRef>::adopt(
        CFArrayCreate(kCFAllocatorDefault, values.data(), CFIndex(values.size()), &kCFTypeArrayCallBacks));
}

// A multi-output description in the router's shape, with the parts a case changes.
CFRef<CFDictionaryRef> multiOutput(const QString& master, const std::vector<Sub>& subs, CFTypeRef stacked,
    CFTypeRef clock = nullptr)
{
    // Keeps the sub-device dictionaries alive until array() has retained them; items holds bare
    // pointers that own nothing.
    std::vector<CFRef<CFDictionaryRef>> owned;
    std::vector<CFTypeRef> items;
    for (const auto& s : subs) {
        owned.push_back(dict({{"uid", text(s.uid).get()}, {"drift", s.drift}}));
        items.push_back(owned.back().get());
    }
    return dict({{"name", text("kez Multi-Output").get()}, {"uid", text(kAggregateUID).get()},
        {"subdevices", array(items).get()}, {"master", text(master).get()}, {"stacked", stacked}, {"clock", clock}});
}

// A server with a known set of devices, a hand-driven main queue and the router under test. The
// members are initialised in this order, and the router needs the server and the executor to exist
// already.
struct Rig {
    // Options are filled in by a lambda because the server takes them at construction. Without
    // built-in devices the device list holds just what the tests add, and manual I/O keeps the
    // server from running on its own clock.
    AudioServer server{[] {
        AudioServer::Options o;
        o.ioMode = IOScheduler::Mode::Manual;
        o.builtInDevices = false;
        return o;
    }()};
    ManualExecutor main;
    QMAudioRouter router{server, main};
    // 0 stands for a device that this rig was built without.
    AudioObjectID loopback = 0, speakers = 0, headphones = 0, mic = 0;
    // Kept as members because Sub::drift does not retain: the numbers must outlive the
    // descriptions made from them.
    CFRef<CFTypeRef> zero = integer(0), one = integer(1);

    explicit Rig(bool withLoopback = true, bool withMic = true)
    {
        speakers = server.addHardwareDevice(
            std::make_shared<CapturingSpeaker>(HardwareDevice::Info{"Speakers", kSpeakersUID, "", 0, 2}));
        headphones = server.addHardwareDevice(
            std::make_shared<CapturingSpeaker>(HardwareDevice::Info{"Headphones", kHeadphonesUID, "", 0, 2}));
        if (withMic) {
            mic = server.addHardwareDevice(std::make_shared<GeneratorMicrophone>(
                HardwareDevice::Info{"Built-in Microphone", kMicUID, "", 1, 0},
                GeneratorMicrophone::sine(440, 0.1f, 48000)));
        }
        if (withLoopback) {
            loopback = server.addHardwareDevice(std::make_shared<CapturingSpeaker>(
                HardwareDevice::Info{"zelkorOutput 2ch", kLoopbackUID, "", 2, 2}));
        }
        // The state that later checks compare with: speakers as output and, when there is one, the
        // microphone as input.
        server.setDefaultDevice(false, speakers);
        if (mic)
            server.setDefaultDevice(true, mic);
    }
    // The flag given to defaultDevice and setDefaultDevice picks the direction: true is input,
    // false is output.
    AudioObjectID in() const { return server.defaultDevice(true); }
    AudioObjectID out() const { return server.defaultDevice(false); }
    // Gives 0 when no device has this UID, which is how the tests see that the multi-output device
    // was destroyed or not made.
    AudioObjectID aggregate() const { return server.deviceWithUID(kAggregateUID); }
    CFRef<CFDictionaryRef> composition() { return router.readAggregateComposition(aggregate()); }
    // A multi-output device left from an earlier run.
    AudioObjectID leftover(CFRef<CFDictionaryRef> description)
    {
        AudioObjectID id = 0;
        // EXPECT and not ASSERT, since a fatal assertion returns without a value and cannot stand
        // in a function that returns one.
        EXPECT_EQ(server.createAggregateDevice(description.get(), &id), 0);
        return id;
    }
    QString subUID(int i)
    {
        // Goes through the router's own check, so the result is empty unless the composition has
        // the loopback first, exactly two sub-devices and the right master.
        auto subs = router.validateMultiOutputComposition(composition().get(), kLoopbackUID);
        return subs ? cfqt::toQString(cfqt::value((*subs)[i].get(), "uid")) : QString();
    }
    std::optional<bool> drift(int i)
    {
        // Gives no value both for a rejected composition and for a missing drift key, so comparing
        // the result with false also proves that the key is there.
        auto subs = router.validateMultiOutputComposition(composition().get(), kLoopbackUID);
        if (!subs)
            return std::nullopt;
        CFTypeRef v = cfqt::value((*subs)[i].get(), "drift");
        if (!v)
            return std::nullopt;
        int n = -1;
        CFNumberGetValue(static_cast<CFNumberRef>(v), kCFNumberIntType, &n);
        return n != 0;
    }
};

// The number in the text is kNope in decimal: 'nope' is 0x6E6F7065, which is 1852797029. The two
// constants must change together.
const QString kFailure = "The operation couldn’t be completed. (OSStatus error 1852797029.)"; // 'nope'
constexpr OSStatus kNope = kAudioHardwareIllegalOperationError;

} // namespace

TEST(QMAudioRouter, SwitchesToSystemSoundThenMovesTheOutputOneSecondLaterAndRestores)
{
    Rig rig;
    LogCapture log;
    // setMode does the routing itself, unlike a plain assignment to the mode member, which a later
    // test shows to route nothing.
    rig.router.setMode(QMInputMode::system);
    EXPECT_EQ(rig.router.mode, QMInputMode::system);

    // The multi-output device: loopback first without drift correction, speakers second with it,
    // clocked by the loopback device, stacked, public.
    ASSERT_NE(rig.aggregate(), 0u);
    auto c = rig.composition();
    ASSERT_TRUE(c);
    EXPECT_EQ(cfqt::toQString(cfqt::value(c.get(), "name")), "kez Multi-Output");
    EXPECT_EQ(cfqt::toQString(cfqt::value(c.get(), "uid")), kAggregateUID);
    const auto* stacked = static_cast<CFNumberRef>(cfqt::value(c.get(), "stacked"));
    // A dictionary value can be of another CF type, so the type is checked before the number is
    // read. The rules would accept a boolean here too, but the router is expected to write the
    // number 1.
    ASSERT_TRUE(stacked && CFGetTypeID(stacked) == CFNumberGetTypeID());
    int stackedValue = 0;
    CFNumberGetValue(stacked, kCFNumberIntType, &stackedValue);
    EXPECT_EQ(stackedValue, 1);
    EXPECT_EQ(cfqt::toQString(cfqt::value(c.get(), "master")), kLoopbackUID);
    // These two want the key to be absent: a stored false would be a non-null pointer and fail the
    // check.
    EXPECT_FALSE(cfqt::value(c.get(), "clock"));
    EXPECT_FALSE(cfqt::value(c.get(), "private"));
    EXPECT_EQ(rig.subUID(0), kLoopbackUID);
    EXPECT_EQ(rig.subUID(1), kSpeakersUID);
    EXPECT_EQ(rig.drift(0), false);
    EXPECT_EQ(rig.drift(1), true);

    EXPECT_EQ(rig.in(), rig.loopback);
    EXPECT_EQ(rig.out(), rig.speakers) << "the output waits one second";
    EXPECT_TRUE(rig.router.hasPendingOutputSwitch());
    // These two remembered devices are what a restore goes back to, so they must hold the state
    // from before the switch.
    EXPECT_EQ(rig.router.currentOutputDevice()->id(), rig.speakers);
    EXPECT_EQ(rig.router.previousInputDevice()->id(), rig.mic);

    // Steps to just before the second is up and then exactly onto it (0.99 + 0.01), which pins the
    // delay from both sides.
    rig.main.advance(0.99);
    EXPECT_EQ(rig.out(), rig.speakers);
    rig.main.advance(0.01);
    EXPECT_EQ(rig.out(), rig.aggregate());
    EXPECT_FALSE(rig.router.hasPendingOutputSwitch());
    EXPECT_EQ(log.lines(), QStringList{"✅ 设置聚合设备为默认输出"});

    // Routed already: a second switch changes nothing.
    const auto devices = rig.server.devices();
    rig.router.switchToSystemAudio();
    // Advances well past the delay, so an output move queued by the second call would have run
    // before the check.
    rig.main.advance(2);
    EXPECT_EQ(rig.server.devices(), devices);

    log.clear();
    rig.router.restoreDevices();
    // The output comes first and the input second. The multi-output device can go once it is no
    // longer the default output.
    EXPECT_EQ(log.lines(), (QStringList{"✅ 恢复原始输出设备", "✅ 恢复麦克风输入：Built-in Microphone"}));
    EXPECT_EQ(rig.out(), rig.speakers);
    EXPECT_EQ(rig.in(), rig.mic);
    EXPECT_EQ(rig.aggregate(), 0u) << "the multi-output device is destroyed";
    EXPECT_FALSE(rig.router.systemAggregateID());
    EXPECT_FALSE(rig.router.previousInputDevice());
}

TEST(QMAudioRouter, TheStartPageSetsTheModeThenSwitchesOnce)
{
    // Without a loopback device the switch fails: once, with one log line, whatever the mode says.
    Rig rig(false);
    LogCapture log;
    rig.router.mode = QMInputMode::system;
    EXPECT_TRUE(log.lines().isEmpty()) << "setting the mode routes nothing";
    rig.router.switchToSystemAudio();
    // Two seconds leave room for delayed work; the single log line afterwards shows that nothing
    // was tried again.
    rig.main.advance(2);
    EXPECT_EQ(log.lines(), QStringList{"❌ 找不到合法的 Voidwell 或输出设备"});
    EXPECT_EQ(rig.router.mode, QMInputMode::system);
    EXPECT_EQ(rig.in(), rig.mic);
    EXPECT_EQ(rig.out(), rig.speakers);
}

TEST(QMAudioRouter, RestoreWithinTheSecondPreventsTheOutputSwitch)
{
    Rig rig;
    rig.router.switchToSystemAudio();
    // Stops halfway through the delay, when the input has already moved and the output has not.
    rig.main.advance(0.5);
    rig.router.restoreDevices();
    EXPECT_FALSE(rig.router.hasPendingOutputSwitch());
    // Runs past the moment the output move was due, so a task that had not been cancelled would
    // show up here.
    rig.main.advance(5);
    EXPECT_EQ(rig.out(), rig.speakers);
    EXPECT_EQ(rig.in(), rig.mic);
    EXPECT_EQ(rig.aggregate(), 0u);
}

TEST(QMAudioRouter, NoUsableLoopbackOrOutputChangesNothing)
{
    struct Case {
        const char* name;
        std::function<void(Rig&)> arrange;
        // Rows that leave this out get a loopback device; the first row turns it off.
        bool withLoopback = true;
    };
    const Case cases[] = {
        {"no loopback device", [](Rig&) {}, false},
        {"default output is another aggregate",
            [](Rig& r) {
                // An aggregate under a UID other than the router's, so it cannot be mistaken for a
                // leftover that may be reused.
                AudioObjectID other = 0;
                auto d = dict({{"name", text("Other").get()}, {"uid", text("other_UID").get()},
                    {"subdevices", array({dict({{"uid", text(kHeadphonesUID).get()}}).get()}).get()},
                    {"master", text(kHeadphonesUID).get()}, {"stacked", r.one.get()}});
                ASSERT_EQ(r.server.createAggregateDevice(d.get(), &other), 0);
                r.server.setDefaultDevice(false, other);
            }},
        {"default output is the loopback device itself",
            [](Rig& r) { r.server.setDefaultDevice(false, r.loopback); }},
        {"leftover in use with another master",
            [](Rig& r) {
                // This one has the router's UID but is clocked by the headphones. Being the
                // default output already, it may not be rewritten, so the switch has to give up.
                r.server.setDefaultDevice(false,
                    r.leftover(multiOutput(kHeadphonesUID, {{kHeadphonesUID, nullptr}, {kSpeakersUID, r.one.get()}},
                        r.one.get())));
            }},
    };
    for (const auto& c : cases) {
        Rig rig(c.withLoopback);
        c.arrange(rig);
        // Taken after arrange, which itself adds devices or moves the defaults; the comparison
        // covers the switch alone.
        const auto devices = rig.server.devices();
        const auto in = rig.in(), out = rig.out();
        LogCapture log;
        rig.router.switchToSystemAudio();
        rig.main.advance(2);
        // The four situations end in the same message; the case name tells which one broke.
        EXPECT_EQ(log.lines(), QStringList{"❌ 找不到合法的 Voidwell 或输出设备"}) << c.name;
        EXPECT_EQ(rig.server.devices(), devices) << c.name;
        EXPECT_EQ(rig.in(), in) << c.name;
        EXPECT_EQ(rig.out(), out) << c.name;
        EXPECT_FALSE(rig.router.systemAggregateID()) << c.name;
    }
}

TEST(QMAudioRouter, ALeftoverInUseIsReusedAndConfirmedWithoutBeingSetAgain)
{
    Rig rig;
    const AudioObjectID left = rig.leftover(
        multiOutput(kLoopbackUID, {{kLoopbackUID, rig.zero.get()}, {kSpeakersUID, rig.one.get()}}, rig.one.get()));
    rig.server.setDefaultDevice(false, left);
    rig.server.setDefaultDevice(true, rig.loopback); // the earlier run left the loopback as input too
    rig.server.failNextCompositionWrite(kNope);      // a rewrite would show in the log
    LogCapture log;
    // With the write failure armed, a needless rewrite would log an update error and break the
    // empty-log check below.
    rig.router.switchToSystemAudio();
    EXPECT_EQ(rig.router.systemAggregateID(), left);
    // The default output is now the leftover itself, so the real device has to come from its
    // sub-devices: the one that is not the loopback.
    EXPECT_EQ(rig.router.currentOutputDevice()->id(), rig.speakers) << "the real output behind the leftover";
    EXPECT_FALSE(rig.router.previousInputDevice()) << "the loopback device is not remembered as the input";
    rig.main.advance(1);
    // Confirmed as it is: setting the output again would have logged its success.
    EXPECT_TRUE(log.lines().isEmpty()) << log.joined().toStdString();
    EXPECT_EQ(rig.out(), left);

    // Restoring goes back to the speakers and, with no remembered input, to the first microphone.
    rig.router.restoreDevices();
    EXPECT_EQ(rig.out(), rig.speakers);
    EXPECT_EQ(rig.in(), rig.mic);
    EXPECT_EQ(rig.aggregate(), 0u);
}

TEST(QMAudioRouter, ALeftoverIsRewrittenOrItsDriftFlagsRepaired)
{
    struct Case {
        const char* name;
        std::vector<Sub> subs;
        bool clock;
    };
    // Lends its numbers to the table below. Sub does not retain them, so this rig has to live as
    // long as the cases.
    Rig proto;
    const Case cases[] = {
        {"other second device", {{kLoopbackUID, proto.zero.get()}, {kHeadphonesUID, proto.one.get()}}, false},
        {"both drift flags off", {{kLoopbackUID, proto.zero.get()}, {kSpeakersUID, proto.zero.get()}}, false},
        {"both drift flags on", {{kLoopbackUID, proto.one.get()}, {kSpeakersUID, kCFBooleanTrue}}, false},
        {"a clock of its own", {{kLoopbackUID, proto.zero.get()}, {kSpeakersUID, proto.one.get()}}, true},
    };
    for (const auto& c : cases) {
        Rig rig;
        // The leftover exists but is not the default output, which is what allows the router to
        // change it. The temporary clock text lives until the call is over, and by then the
        // description has retained it.
        const AudioObjectID left
            = rig.leftover(multiOutput(kLoopbackUID, c.subs, rig.one.get(), c.clock ? text("x").get() : nullptr));
        LogCapture log;
        rig.router.switchToSystemAudio();
        // An equal ID means the device was changed in place and not destroyed and created anew.
        EXPECT_EQ(rig.router.systemAggregateID(), left) << c.name << ": the same device, reused";
        EXPECT_EQ(rig.subUID(1), kSpeakersUID) << c.name;
        EXPECT_EQ(rig.drift(0), false) << c.name;
        EXPECT_EQ(rig.drift(1), true) << c.name;
        rig.main.advance(1);
        EXPECT_EQ(rig.out(), left) << c.name;
        EXPECT_EQ(log.lines(), QStringList{"✅ 设置聚合设备为默认输出"}) << c.name;
    }
}

TEST(QMAudioRouter, ALeftoverInUseIsNotRewritten)
{
    Rig rig;
    const AudioObjectID left = rig.leftover(
        multiOutput(kLoopbackUID, {{kLoopbackUID, rig.zero.get()}, {kHeadphonesUID, rig.one.get()}}, rig.one.get()));
    rig.server.setDefaultDevice(false, left);
    LogCapture log;
    // Called directly, without the switch around it, to show the refusal and its own message. The
    // speakers are asked for while the device in use holds the headphones.
    EXPECT_FALSE(rig.router.createOrUpdateMultiOutputDevice(kLoopbackUID, kSpeakersUID));
    EXPECT_EQ(log.lines(), QStringList{"❌ 正在使用的多输出设备配置不匹配"});
    // The headphones still in second place show that nothing was written.
    EXPECT_EQ(rig.subUID(1), kHeadphonesUID);
}

TEST(QMAudioRouter, CompositionRules)
{
    // Supplies the router and the numbers; the compositions below are checked as plain
    // dictionaries and are not given to the server.
    Rig rig;
    CFTypeRef zero = rig.zero.get(), one = rig.one.get();
    struct Case {
        const char* name;
        CFRef<CFDictionaryRef> composition;
        bool valid;
        // Looked at only when the composition is valid, so in rows with valid false it has no
        // effect.
        bool driftValid;
    };
    // Flags may be numbers or booleans, but not texts. A missing first drift counts as off, while
    // a missing second one is wrong because that device needs correction. Drift mistakes leave the
    // composition valid, as they can be repaired in place; a wrong master, order, count or stacked
    // flag does not. An empty or non-text clock counts as no clock, whereas the text "c" rejects
    // the composition.
    const Case cases[] = {
        {"as built", multiOutput(kLoopbackUID, {{kLoopbackUID, zero}, {kSpeakersUID, one}}, one), true, true},
        {"first drift absent, booleans",
            multiOutput(kLoopbackUID, {{kLoopbackUID, nullptr}, {kSpeakersUID, kCFBooleanTrue}}, kCFBooleanTrue), true,
            true},
        {"empty clock text", multiOutput(kLoopbackUID, {{kLoopbackUID, zero}, {kSpeakersUID, one}}, one, text("").get()),
            true, true},
        {"clock not a text", multiOutput(kLoopbackUID, {{kLoopbackUID, zero}, {kSpeakersUID, one}}, one, one), true, true},
        {"second drift absent", multiOutput(kLoopbackUID, {{kLoopbackUID, zero}, {kSpeakersUID, nullptr}}, one), true,
            false},
        {"first drift on", multiOutput(kLoopbackUID, {{kLoopbackUID, one}, {kSpeakersUID, one}}, one), true, false},
        {"drift as text", multiOutput(kLoopbackUID, {{kLoopbackUID, zero}, {kSpeakersUID, text("1").get()}}, one), true,
            false},
        {"other master", multiOutput(kSpeakersUID, {{kLoopbackUID, zero}, {kSpeakersUID, one}}, one), false, false},
        {"a clock", multiOutput(kLoopbackUID, {{kLoopbackUID, zero}, {kSpeakersUID, one}}, one, text("c").get()), false,
            false},
        {"not stacked", multiOutput(kLoopbackUID, {{kLoopbackUID, zero}, {kSpeakersUID, one}}, zero), false, false},
        {"stacked missing", multiOutput(kLoopbackUID, {{kLoopbackUID, zero}, {kSpeakersUID, one}}, nullptr), false,
            false},
        {"stacked as text", multiOutput(kLoopbackUID, {{kLoopbackUID, zero}, {kSpeakersUID, one}}, text("1").get()),
            false, false},
        {"one sub-device", multiOutput(kLoopbackUID, {{kLoopbackUID, zero}}, one), false, false},
        {"three sub-devices",
            multiOutput(kLoopbackUID, {{kLoopbackUID, zero}, {kSpeakersUID, one}, {kHeadphonesUID, one}}, one), false,
            false},
        {"loopback second", multiOutput(kLoopbackUID, {{kSpeakersUID, zero}, {kLoopbackUID, one}}, one), false, false},
    };
    for (const auto& c : cases) {
        const auto subs = rig.router.validateMultiOutputComposition(c.composition.get(), kLoopbackUID);
        EXPECT_EQ(subs.has_value(), c.valid) << c.name;
        if (subs) {
            EXPECT_EQ(rig.router.driftFlagsValid(*subs), c.driftValid) << c.name;
        }
    }
}

TEST(QMAudioRouter, FailuresAreLoggedAndLeaveNoHalfSwitchedDevices)
{
    struct Case {
        const char* name;
        std::function<void(Rig&)> arrange;     // before the switch
        std::function<void(Rig&)> meanwhile;   // during the one-second delay
        QStringList log;
        bool aggregateLeft;
    };
    // Two messages print the bare status code, the others the longer text in kFailure.
    const QString nope = QString::number(kNope);
    // Rows with arrange alone fail before the delay starts. Rows with meanwhile fail when the
    // output is due to move: the input is on the loopback by then, so their logs also tell of the
    // microphone coming back. No row logs a restored output, because the output had not moved yet.
    const Case cases[] = {
        {"creation fails",
            [](Rig& r) { r.server.failNextAggregateCreation(kNope); }, nullptr,
            {"❌ 创建聚合设备失败，状态码: " + nope}, false},
        {"input switch fails",
            [](Rig& r) { r.server.failNextSet(kAudioObjectSystemObject, kAudioHardwarePropertyDefaultInputDevice, kNope); },
            nullptr, {"⚠️ 设置输入失败: " + kFailure}, false},
        {"rewrite fails",
            [](Rig& r) {
                // The headphones make this leftover need a rewrite, and the armed failure stops
                // it. The device was there before the switch, so it is expected to stay.
                r.leftover(multiOutput(kLoopbackUID, {{kLoopbackUID, r.zero.get()}, {kHeadphonesUID, r.one.get()}},
                    r.one.get()));
                r.server.failNextCompositionWrite(kNope);
            },
            nullptr, {"❌ 更新多输出设备配置失败，状态码: " + nope}, true},
        {"device gone before the output switch", nullptr,
            [](Rig& r) { r.server.destroyAggregateDevice(r.aggregate()); },
            {"❌ 多输出设备未找到", "✅ 恢复麦克风输入：Built-in Microphone"}, false},
        {"composition changed before the output switch", nullptr,
            [](Rig& r) {
                // Turns the second drift flag off during the delay. The composition keeps its
                // valid shape, so it is the drift check just before the output moves that must
                // catch it.
                auto changed = multiOutput(kLoopbackUID, {{kLoopbackUID, r.zero.get()}, {kSpeakersUID, r.zero.get()}},
                    r.one.get());
                // The property's data is the reference itself, so the call gets the address of a
                // variable holding it and the size of a pointer.
                CFDictionaryRef value = changed.get();
                const AudioObjectPropertyAddress a{kAudioAggregateDevicePropertyComposition,
                    kAudioObjectPropertyScopeGlobal, kAudioObjectPropertyElementMain};
                ASSERT_EQ(r.server.setPropertyData(r.aggregate(), &a, 0, nullptr, sizeof value, &value), 0);
            },
            {"❌ 多输出设备的漂移校正校验失败", "✅ 恢复麦克风输入：Built-in Microphone"}, false},
        {"output switch fails", nullptr,
            [](Rig& r) { r.server.failNextSet(kAudioObjectSystemObject, kAudioHardwarePropertyDefaultOutputDevice, kNope); },
            {"⚠️ 设置聚合输出失败: " + kFailure, "✅ 恢复麦克风输入：Built-in Microphone"}, false},
    };
    for (const auto& c : cases) {
        Rig rig;
        // A null entry in the table becomes an empty std::function, and calling that would throw.
        if (c.arrange)
            c.arrange(rig);
        LogCapture log;
        rig.router.switchToSystemAudio();
        if (c.meanwhile)
            c.meanwhile(rig);
        // Also run for the rows that failed at once, to show that they left no output move behind.
        rig.main.advance(1);
        EXPECT_EQ(log.lines(), c.log) << c.name;
        // Whatever failed, the defaults end where they began and the router remembers no device.
        EXPECT_EQ(rig.in(), rig.mic) << c.name;
        EXPECT_EQ(rig.out(), rig.speakers) << c.name;
        EXPECT_EQ(rig.aggregate() != 0, c.aggregateLeft) << c.name;
        EXPECT_FALSE(rig.router.systemAggregateID()) << c.name;
        EXPECT_FALSE(rig.router.hasPendingOutputSwitch()) << c.name;
    }
}

TEST(QMAudioRouter, AnOutputThatCannotBeRestoredKeepsTheMultiOutputDevice)
{
    Rig rig;
    rig.router.switchToSystemAudio();
    rig.main.advance(1);
    ASSERT_EQ(rig.out(), rig.aggregate());
    // Both directions are made to fail. The two log lines below show that a failed output restore
    // does not keep the router from trying the input.
    rig.server.failNextSet(kAudioObjectSystemObject, kAudioHardwarePropertyDefaultOutputDevice, kNope);
    rig.server.failNextSet(kAudioObjectSystemObject, kAudioHardwarePropertyDefaultInputDevice, kNope);
    LogCapture log;
    rig.router.restoreDevices();
    EXPECT_EQ(log.lines(), (QStringList{"⚠️ 恢复输出失败: " + kFailure, "⚠️ 恢复麦克风失败：" + kFailure}));
    EXPECT_NE(rig.aggregate(), 0u) << "still the default output, so it stays";
    EXPECT_EQ(rig.out(), rig.aggregate());
}

TEST(QMAudioRouter, RestoreGoesBackToTheInputUsedBefore)
{
    Rig rig;
    // A second microphone was the input before the switch: it, not the first microphone, comes back.
    const AudioObjectID usb = rig.server.addHardwareDevice(std::make_shared<GeneratorMicrophone>(
        HardwareDevice::Info{"USB Audio", "usb_UID", "", 1, 0}, GeneratorMicrophone::sine(440, 0.1f, 48000)));
    // Makes the second microphone the default, so that going back to it differs from falling back
    // to the first one found.
    rig.server.setDefaultDevice(true, usb);
    rig.router.switchToSystemAudio();
    rig.main.advance(1);
    LogCapture log;
    rig.router.restoreDevices();
    EXPECT_EQ(rig.in(), usb);
    EXPECT_TRUE(log.contains("✅ 恢复麦克风输入：USB Audio"));

    // An input that is no longer the loopback device is left alone.
    rig.router.switchToSystemAudio();
    rig.main.advance(1);
    // Stands for a change of input made while system sound is on. The restore must respect it, so
    // the log tells of the output alone.
    rig.server.setDefaultDevice(true, rig.mic);
    log.clear();
    rig.router.restoreDevices();
    EXPECT_EQ(rig.in(), rig.mic);
    EXPECT_EQ(log.lines(), QStringList{"✅ 恢复原始输出设备"});
}

TEST(QMAudioRouter, MicrophoneMode)
{
    struct Case {
        const char* name;
        bool withMic;
        bool failSet;
        QStringList log;
    };
    const Case cases[] = {
        {"found", true, false, {"✅ 切换到麦克风输入：Built-in Microphone"}},
        {"none", false, false, {"❌ 未找到麦克风设备"}},
        {"set fails", true, true, {"❌ 设置麦克风输入失败：" + kFailure}},
    };
    for (const auto& c : cases) {
        Rig rig(true, c.withMic);
        // Starts on the loopback so that a successful change to the microphone can be told from no
        // change at all.
        rig.server.setDefaultDevice(true, rig.loopback);
        if (c.failSet)
            rig.server.failNextSet(kAudioObjectSystemObject, kAudioHardwarePropertyDefaultInputDevice, kNope);
        LogCapture log;
        rig.router.setMode(QMInputMode::microphone);
        EXPECT_EQ(log.lines(), c.log) << c.name;
        // The input moves only when there is a microphone and the set succeeds; in the other two
        // rows it stays on the loopback.
        EXPECT_EQ(rig.in(), c.withMic && !c.failSet ? rig.mic : rig.loopback) << c.name;
        // The mode is taken over even when no microphone could be set.
        EXPECT_EQ(rig.router.mode, QMInputMode::microphone);

        // The restore after a microphone interview does nothing at all.
        log.clear();
        rig.router.restoreDevices();
        EXPECT_TRUE(log.lines().isEmpty()) << c.name;
    }

    Rig rig;
    LogCapture log;
    rig.router.setMode(QMInputMode::screenCapture);
    EXPECT_EQ(log.lines(), QStringList{"✅ 切换为录屏"});
    EXPECT_EQ(rig.router.mode, QMInputMode::screenCapture);
}

TEST(QMAudioRouter, TheDelayedSwitchHoldsTheRouterWeakly)
{
    // Built by hand because in a Rig the router lives as long as its executor. Here the router has
    // to go first, with its task still queued.
    AudioServer::Options o;
    o.ioMode = IOScheduler::Mode::Manual;
    o.builtInDevices = false;
    AudioServer server(o);
    const auto speakers = server.addHardwareDevice(
        std::make_shared<CapturingSpeaker>(HardwareDevice::Info{"Speakers", kSpeakersUID, "", 0, 2}));
    server.addHardwareDevice(
        std::make_shared<CapturingSpeaker>(HardwareDevice::Info{"zelkorOutput 2ch", kLoopbackUID, "", 2, 2}));
    server.setDefaultDevice(false, speakers);
    ManualExecutor main;
    {
        // The inner scope destroys the router between queuing the output move and its due time.
        QMAudioRouter router(server, main);
        router.switchToSystemAudio();
    }
    main.advance(1); // the router is gone: nothing happens
    EXPECT_EQ(server.defaultDevice(false), speakers);
}
