// What setting each settable property does: the state it changes, what it announces, what it
// asks of the host, and what survives a reload.

#include "DriverHost.h"
#include "platform/coreaudio/DispatchGlobal.h"
#include "platform/coreaudio/SystemLog.h"

#include <gtest/gtest.h>

#include <cmath>
#include <dlfcn.h>
#include <limits>

namespace qmtest {
namespace {

// Sets properties on a loaded driver by object number and four-character selector, then checks the
// status, the value read back, the announcements and the requests to the host. Some effects show
// at once, while others wait on a queue that the tests run or advance by hand. Rate and clock
// changes need a further step: the set queues a request, running the queue delivers it, and
// performing it makes the change. takeNotices empties the record as it reads, so an expectation
// covers what happened since the last clearing.
class SettersTest : public DriverTest {
protected:
    // The announcements so far as (object, selectors), and forget them.
    std::vector<std::pair<AudioObjectID, std::vector<std::string>>> takeNotices()
    {
        std::vector<std::pair<AudioObjectID, std::vector<std::string>>> out;
        for (const qm::PropertyNotice& n : h().notices()) {
            std::vector<std::string> selectors;
            for (const auto& a : n.addresses) {
                // Scope and element are checked here because the returned pairs leave them out, so
                // a wrong one would otherwise go unseen.
                EXPECT_EQ(a.mScope, kGlobal);
                EXPECT_EQ(a.mElement, 0u);
                selectors.push_back(fourccText(a.mSelector));
            }
            out.emplace_back(n.objectID, selectors);
        }
        h().clearNotices();
        return out;
    }
    using Notices = std::vector<std::pair<AudioObjectID, std::vector<std::string>>>;
};

// The stored volume and its decibels are linked by a straight line over -64 to 0 dB: -20 gives (64
// - 20) / 64 = 0.6875, and 0.5 gives -64 + 32 = -32. Infinities are accepted and end at the nearer
// limit, while a NaN is refused.
TEST_F(SettersTest, VolumeIsOneAmplitudeReadAsScalarAndDecibels)
{
    const Float32 nan = std::numeric_limits<Float32>::quiet_NaN();
    const Float32 inf = std::numeric_limits<Float32>::infinity();
    struct Case {
        AudioObjectID control;
        const char* selector;
        Float32 value;
        OSStatus status;
        Float32 scalar, decibels;
    } cases[] = {
        {5, "lcdv", -70, 0, 0, -64},
        {8, "lcdv", -20, 0, 0.6875f, -20},
        {5, "lcdv", 3, 0, 1, 0},
        {8, "lcsv", 0.5f, 0, 0.5f, -32},
        {5, "lcsv", 1.5f, 0, 1, 0}, // not clamped, but the amplitude caps at 1
        {8, "lcsv", 0.25f, 0, 0.25f, -48},
        {5, "lcsv", -1, 0, 0, -64},
        {8, "lcdv", nan, kAudioDeviceUnsupportedFormatError, 0, -64},
        {5, "lcsv", inf, 0, 1, 0},
        {8, "lcdv", -inf, 0, 0, -64},
        {5, "lcdv", inf, 0, 1, 0},
        {8, "lcsv", -inf, 0, 0, -64},
        {5, "lcsv", nan, kAudioDeviceUnsupportedFormatError, 0, -64}, // refused: the value stays
    };
    // The driver keeps its state from row to row, so a refused row expects the result of the row
    // before it. The NaN on object 8 follows the -1 that left 0 and -64; reordering the rows
    // changes what they must expect.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.control) + " " + c.selector + " " + std::to_string(c.value));
        EXPECT_EQ(h().set(c.control, QM_4CC(c.selector[0], c.selector[1], c.selector[2], c.selector[3]), c.value), c.status);
        for (AudioObjectID other : {5u, 8u}) { // both controls show the one value
            EXPECT_NEAR(h().get<Float32>(other, fourcc("lcsv")), c.scalar, 1e-5);
            EXPECT_NEAR(h().get<Float32>(other, fourcc("lcdv")), c.decibels, 1e-4);
        }
    }
    // A change is announced on the control that was set only; no change, no announcement.
    h().clearNotices();
    // The table ends at 0, so this set is a change. The next one, through the other control, finds
    // 0.5 already there.
    EXPECT_EQ(h().set(8, fourcc("lcsv"), 0.5f), 0);
    EXPECT_EQ(h().set(5, fourcc("lcsv"), 0.5f), 0);
    EXPECT_EQ(takeNotices(), (Notices{{8, {"lcsv", "lcdv"}}}));
}

// These selectors convert a number with a different law from the stored volume: -64 + 64 * s * s.
// So 0.5 gives -48 here, where a stored 0.5 reads as -32, and -16 dB goes back to sqrt(48 / 64).
// The clamp has to act before the square, or -1 would come out as 0 dB instead of -64.
TEST_F(SettersTest, DecibelConversionsUseTheSquareLaw)
{
    struct Case {
        const char* selector;
        Float32 in, out;
    } cases[] = {
        {"lcsd", 0.5f, -48}, {"lcsd", 1, 0},  {"lcsd", 2, 0},      {"lcsd", -1, -64},  {"lcsd", 0, -64},
        {"lcds", -48, 0.5f}, {"lcds", 0, 1},  {"lcds", 10, 1},     {"lcds", -100, 0},  {"lcds", -16, std::sqrt(0.75f)},
    };
    for (const auto& c : cases) {
        // The same four bytes carry the question in and the answer out.
        Float32 v = c.in;
        UInt32 written = 0;
        ASSERT_EQ(h().getData(8, QM_4CC(c.selector[0], c.selector[1], c.selector[2], c.selector[3]), kGlobal, 4, &v, &written), 0);
        EXPECT_NEAR(v, c.out, 1e-5) << c.selector << " " << c.in;
    }
}

TEST_F(SettersTest, MuteStreamsPitchAnnounceOnTheObjectSetWhenChanged)
{
    const Float32 nan = std::numeric_limits<Float32>::quiet_NaN();
    const Float32 inf = std::numeric_limits<Float32>::infinity();
    // Mute is shared by objects 6 and 9 and kept as 0 or 1: the 5 set on one reads as 1 on the
    // other. Setting 1 on object 9 is then no change, which leaves one notice.
    EXPECT_EQ(h().set(6, fourcc("bcvl"), UInt32{5}), 0);
    EXPECT_EQ(h().get<UInt32>(9, fourcc("bcvl")), 1u);
    EXPECT_EQ(h().set(9, fourcc("bcvl"), UInt32{1}), 0);
    EXPECT_EQ(takeNotices(), (Notices{{6, {"bcvl"}}}));

    // Unlike mute, this flag belongs to a single stream: clearing it on 7 leaves 4 at 1.
    EXPECT_EQ(h().set(7, fourcc("sact"), UInt32{0}), 0);
    EXPECT_EQ(h().get<UInt32>(7, fourcc("sact")), 0u);
    EXPECT_EQ(h().get<UInt32>(4, fourcc("sact")), 1u);
    EXPECT_EQ(h().set(7, fourcc("sact"), UInt32{0}), 0);
    EXPECT_EQ(takeNotices(), (Notices{{7, {"sact"}}}));

    struct Case {
        Float32 value;
        OSStatus status;
        Float32 stored;
    } pitch[] = {{0.75f, 0, 0.75f}, {2, 0, 1}, {-3, 0, 0}, {inf, 0, 1}, {-inf, 0, 0},
                 {nan, kAudioDeviceUnsupportedFormatError, 0}};
    // Notices depend on the stored value after clamping to 0 to 1. The accepted values store 0.75,
    // 1, 0, 1 and 0, each a change from the one before, hence five notices. The NaN keeps the last
    // 0 and adds none.
    for (const auto& c : pitch) {
        EXPECT_EQ(h().set(10, fourcc("spcv"), c.value), c.status) << c.value;
        EXPECT_EQ(h().get<Float32>(10, fourcc("spcv")), c.stored) << c.value;
    }
    EXPECT_EQ(takeNotices(), (Notices{{10, {"spcv"}}, {10, {"spcv"}}, {10, {"spcv"}}, {10, {"spcv"}}, {10, {"spcv"}}}));
}

TEST_F(SettersTest, BoxNameIsRetainedAndAnnouncedEveryTime)
{
    CFStringRef name = CFStringCreateWithCString(nullptr, "Studio", kCFStringEncodingUTF8);
    EXPECT_EQ(h().set(2, fourcc("lnam"), name), 0);
    EXPECT_EQ(h().set(2, fourcc("lnam"), name), 0);
    CFRelease(name); // the driver keeps its own reference
    EXPECT_EQ(h().getString(2, fourcc("lnam")), "Studio");
    EXPECT_EQ(takeNotices(), (Notices{{2, {"lnam"}}, {2, {"lnam"}}}));

    const SInt32 n = 1;
    CFNumberRef number = CFNumberCreate(nullptr, kCFNumberSInt32Type, &n);
    CFStringRef nullName = nullptr;
    // This address holds no CF object. The driver has to find that out before it retains the new
    // name or lets go of the old one, which must still read as Studio afterwards.
    const void* garbage = reinterpret_cast<const void*>(0x10);
    EXPECT_EQ(h().set(2, fourcc("lnam"), nullName), kAudioHardwareIllegalOperationError);
    EXPECT_EQ(h().set(2, fourcc("lnam"), number), kAudioHardwareIllegalOperationError);
    EXPECT_EQ(h().set(2, fourcc("lnam"), garbage), kAudioHardwareIllegalOperationError);
    CFRelease(number);
    EXPECT_EQ(h().getString(2, fourcc("lnam")), "Studio");
    EXPECT_TRUE(takeNotices().empty());
    // The name lives only while the bundle is loaded, and is not stored.
    h().unload();
    ASSERT_TRUE(h().load());
    EXPECT_EQ(h().getString(2, fourcc("lnam")), "zelkorOutput Box");
    EXPECT_EQ(h().storedText("box acquired"), "");
}

TEST_F(SettersTest, BeforeInitializeTheBoxNameIsTheDefaultAndNothingIsAnnounced)
{
    // The fixture's host has already initialized the driver, so it goes first. The test then opens
    // the bundle itself and calls the driver without Initialize.
    host_.reset();
    qm::ManualExecutor queue;
    qm::ca::setGlobalQueue(&queue);
    void* module = dlopen((bundlePath("zelkorOutput") + "/Contents/Linux/zelkorOutput.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr);
    auto factory = reinterpret_cast<void* (*)(CFAllocatorRef, CFUUIDRef)>(dlsym(module, "zelkorOutput_Create"));
    ASSERT_NE(factory, nullptr);
    EXPECT_EQ(factory(nullptr, IUnknownUUID), nullptr) << "only the server plug-in type is made";
    auto driver = static_cast<AudioServerPlugInDriverRef>(factory(nullptr, kAudioServerPlugInTypeUUID));
    ASSERT_NE(driver, nullptr);

    const AudioObjectPropertyAddress a{fourcc("lnam"), kGlobal, 0};
    CFStringRef name = nullptr;
    UInt32 written = 0;
    ASSERT_EQ((*driver)->GetPropertyData(driver, 2, 0, &a, 0, nullptr, 8, &written, &name), 0);
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(std::string(CFStringGetCStringPtr(name, kCFStringEncodingUTF8)), "zelkorOutput Box");
    CFRelease(name);
    // With no host every setter still works, and nothing is announced, stored or requested.
    const UInt32 off = 0, one = 1;
    const AudioObjectPropertyAddress acquired{fourcc("bxon"), kGlobal, 0};
    const AudioObjectPropertyAddress clock{fourcc("scci"), kGlobal, 0};
    const AudioObjectPropertyAddress identify{fourcc("iden"), kGlobal, 0};
    EXPECT_EQ((*driver)->SetPropertyData(driver, 2, 0, &acquired, 0, nullptr, 4, &off), 0);
    EXPECT_EQ((*driver)->SetPropertyData(driver, 11, 0, &clock, 0, nullptr, 4, &one), 0);
    EXPECT_EQ((*driver)->SetPropertyData(driver, 2, 0, &identify, 0, nullptr, 4, &one), 0);
    // Identify announces after two seconds, so three are enough to run its delayed work with no
    // host to receive it. This must precede dlclose, since queued work may run code in the module,
    // and the global queue is cleared before the local object behind it is destroyed.
    queue.advance(3);
    qm::ca::setGlobalQueue(nullptr);
    dlclose(module);
}

TEST_F(SettersTest, AcquiredFlagHidesDevicesAndPersistsAcrossReload)
{
    // The box announces its own two selectors during the set, but the plug-in's list is announced
    // from the queue. That is why notices are taken twice, before and after the queue runs.
    EXPECT_EQ(h().set(2, fourcc("bxon"), UInt32{0}), 0);
    EXPECT_EQ(takeNotices(), (Notices{{2, {"bxon", "bdv#"}}}));
    EXPECT_EQ(h().storedText("box acquired"), "false");
    h().queue.runPending(); // the plug-in's device list is announced from the global queue
    EXPECT_EQ(takeNotices(), (Notices{{1, {"dev#"}}}));

    // Runs once on live state and once after a reload, when the flag has to come back from
    // storage.
    auto checkHidden = [&] {
        EXPECT_EQ(h().get<UInt32>(2, fourcc("bxon")), 0u);
        EXPECT_EQ(h().getList(1, fourcc("dev#")), std::vector<UInt32>{});
        EXPECT_EQ(h().getList(1, fourcc("ownd")), std::vector<UInt32>{2});
        EXPECT_EQ(h().getList(2, fourcc("bdv#")), std::vector<UInt32>{});
        // The starting 99 proves that the call itself writes the 0. Two bytes cannot hold an
        // object ID, yet an empty list has nothing to fit, so the call succeeds.
        UInt32 v = 0xDEADBEEF, written = 99;
        EXPECT_EQ(h().getData(2, fourcc("bdv#"), kGlobal, 2, &v, &written), 0) << "no '!siz' while not acquired";
        EXPECT_EQ(written, 0u);
    };
    checkHidden();
    EXPECT_EQ(h().set(2, fourcc("bxon"), UInt32{0}), 0);
    h().queue.runPending();
    EXPECT_TRUE(takeNotices().empty());

    h().unload();
    // A module that stayed mapped would keep its globals, and the next check could pass without
    // storage being read.
    EXPECT_FALSE(h().isLoadedInProcess()) << "the module kept its state across the reload";
    ASSERT_TRUE(h().load());
    checkHidden();

    EXPECT_EQ(h().set(2, fourcc("bxon"), UInt32{9}), 0);
    EXPECT_EQ(h().storedText("box acquired"), "true");
    h().unload();
    ASSERT_TRUE(h().load());
    EXPECT_EQ(h().getList(1, fourcc("dev#")), (std::vector<UInt32>{3, 12}));
    EXPECT_EQ(h().getList(1, fourcc("ownd")), (std::vector<UInt32>{2, 3}));
}

TEST_F(SettersTest, StoredAcquiredValuesOfEveryKind)
{
    host_.reset();
    const SInt32 zero = 0, seven = 7;
    // The type of the stored value decides its meaning: a number acts as a flag, so 7 means
    // acquired, and a string leaves the box acquired and becomes its name. An array changes
    // neither default.
    struct Case {
        CFPropertyListRef stored; // released once stored
        UInt32 acquired;
        const char* boxName;
    } cases[] = {
        {CFNumberCreate(nullptr, kCFNumberSInt32Type, &zero), 0, "zelkorOutput Box"},
        {CFNumberCreate(nullptr, kCFNumberSInt32Type, &seven), 1, "zelkorOutput Box"},
        {CFRetain(kCFBooleanFalse), 0, "zelkorOutput Box"},
        {CFStringCreateWithCString(nullptr, "Stored Box", kCFStringEncodingUTF8), 1, "Stored Box"},
        {CFArrayCreate(nullptr, nullptr, 0, &kCFTypeArrayCallBacks), 1, "zelkorOutput Box"},
        {nullptr, 1, "zelkorOutput Box"}, // nothing stored: nothing to release either
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        DriverHost host("zelkorOutput", false);
        if (cases[i].stored) {
            // The value must be in storage before load, because the driver takes it up while
            // starting.
            host.store("box acquired", cases[i].stored);
            CFRelease(cases[i].stored);
        }
        ASSERT_TRUE(host.load()) << host.lastError;
        EXPECT_EQ(host.get<UInt32>(2, fourcc("bxon")), cases[i].acquired);
        EXPECT_EQ(host.getString(2, fourcc("lnam")), cases[i].boxName);
    }
}

TEST_F(SettersTest, IdentifyLogsAtOnceAndAnnouncesTwoSecondsLater)
{
    std::vector<std::string> log;
    // The sink writes into a local vector, so it has to be removed before log is destroyed. The
    // checks in between are EXPECTs, which do not return early and skip that step.
    qm::ca::setSystemLogSink([&](std::string_view s) { log.emplace_back(s); });
    const std::string message = "The identify property has been set on the Box implemented by the Voidwell driver.";

    EXPECT_EQ(h().set(2, fourcc("iden"), UInt32{1}), 0);
    EXPECT_EQ(log, std::vector<std::string>{message});
    // 1.9 seconds must yield nothing; the further 0.1 reaches the two-second mark exactly.
    h().queue.advance(1.9);
    EXPECT_TRUE(takeNotices().empty());
    h().queue.advance(0.1);
    EXPECT_EQ(takeNotices(), (Notices{{2, {"iden"}}}));
    EXPECT_EQ(h().get<UInt32>(2, fourcc("iden")), 0u) << "identify stores nothing";

    // The wrong size still logs, but nothing is announced.
    EXPECT_EQ(h().set(2, fourcc("iden"), UInt64{1}), kAudioHardwareBadPropertySizeError);
    EXPECT_EQ(log.size(), 2u);
    h().queue.advance(5);
    EXPECT_TRUE(takeNotices().empty());
    qm::ca::setSystemLogSink({});
}

TEST_F(SettersTest, SampleRateChangesThroughAConfigurationChange)
{
    auto rateOf = [&](AudioObjectID object) { return h().get<Float64>(object, fourcc("nsrt")); };
    // The rate is set on device 12, yet the request names device 3, with action 1. Both devices
    // show the new rate once it is performed.
    EXPECT_EQ(h().set(12, fourcc("nsrt"), 44100.0), 0);
    EXPECT_EQ(rateOf(3), 48000.0) << "nothing changes before the server performs the change";
    EXPECT_TRUE(h().pendingRequests().empty()) << "the request is made from the global queue";
    h().queue.runPending();
    ASSERT_EQ(h().pendingRequests(), (std::vector<std::pair<AudioObjectID, UInt64>>{{3, 1}}));
    EXPECT_EQ(h().performRequestedChanges(), std::vector<OSStatus>{0});
    EXPECT_EQ(rateOf(3), 44100.0);
    EXPECT_EQ(rateOf(12), 44100.0);
    EXPECT_EQ(h().get<AudioStreamBasicDescription>(4, fourcc("pft ")).mSampleRate, 44100.0);
    EXPECT_TRUE(takeNotices().empty()) << "a rate change is not announced by the driver";

    // The same rate requests nothing; a rate outside the table is refused.
    EXPECT_EQ(h().set(3, fourcc("nsrt"), 44100.0), 0);
    EXPECT_EQ(h().set(3, fourcc("nsrt"), 12345.0), kAudioHardwareIllegalOperationError);
    EXPECT_EQ(h().set(3, fourcc("nsrt"), std::nan("")), kAudioHardwareIllegalOperationError);
    h().queue.runPending();
    EXPECT_TRUE(h().pendingRequests().empty());

    // Stream formats: the format is checked before the rate.
    auto format = h().get<AudioStreamBasicDescription>(7, fourcc("sfmt"));
    struct Case {
        void (*change)(AudioStreamBasicDescription&);
        OSStatus status;
    } cases[] = {
        {[](AudioStreamBasicDescription& f) { f.mChannelsPerFrame = 1; }, kAudioDeviceUnsupportedFormatError},
        {[](AudioStreamBasicDescription& f) { f.mFormatFlags = 1; }, kAudioDeviceUnsupportedFormatError},
        {[](AudioStreamBasicDescription& f) { f.mFormatID = fourcc("aac "); }, kAudioDeviceUnsupportedFormatError},
        {[](AudioStreamBasicDescription& f) { f.mBitsPerChannel = 16; }, kAudioDeviceUnsupportedFormatError},
        {[](AudioStreamBasicDescription& f) { f.mSampleRate = 22050; }, kAudioHardwareIllegalOperationError},
        {[](AudioStreamBasicDescription& f) { f.mSampleRate = 22050, f.mChannelsPerFrame = 1; }, kAudioDeviceUnsupportedFormatError},
        {[](AudioStreamBasicDescription& f) { f.mSampleRate = 96000; }, 0},
    };
    // Seven sets lead to a single request, because the six refused formats must queue nothing.
    // Each case alters a fresh copy, so changes do not add up.
    for (const auto& c : cases) {
        auto f = format;
        c.change(f);
        EXPECT_EQ(h().set(4, fourcc("pft "), f), c.status);
    }
    h().queue.runPending();
    EXPECT_EQ(h().pendingRequests(), (std::vector<std::pair<AudioObjectID, UInt64>>{{3, 1}}));
    EXPECT_EQ(h().performRequestedChanges(), std::vector<OSStatus>{0});
    EXPECT_EQ(rateOf(12), 96000.0);
}

TEST_F(SettersTest, ConfigurationChangeActions)
{
    // No rate was requested: action 1 finds no valid rate.
    EXPECT_EQ(h().fn().PerformDeviceConfigurationChange(h().driver(), 3, 1, nullptr), kAudioHardwareBadObjectError);
    EXPECT_EQ(h().fn().PerformDeviceConfigurationChange(h().driver(), 12, 99, nullptr), 0);

    // The item changes and is announced during the set, while the control list waits for the host.
    // Action 2 adds control 10 to device 3 but not to device 12, and action 3 below takes it out
    // again.
    EXPECT_EQ(h().set(11, fourcc("scci"), UInt32{7}), 0);
    EXPECT_EQ(h().get<UInt32>(11, fourcc("scci")), 1u) << "any non-zero item is item 1";
    EXPECT_EQ(takeNotices(), (Notices{{11, {"scci"}}}));
    h().queue.runPending();
    EXPECT_EQ(h().pendingRequests(), (std::vector<std::pair<AudioObjectID, UInt64>>{{3, 2}}));
    EXPECT_EQ(h().getList(3, fourcc("ctrl")), (std::vector<UInt32>{5, 6, 8, 9, 11})) << "listed only once performed";
    EXPECT_EQ(h().performRequestedChanges(), std::vector<OSStatus>{0});
    EXPECT_EQ(h().getList(3, fourcc("ctrl")), (std::vector<UInt32>{5, 6, 8, 9, 10, 11}));
    EXPECT_EQ(h().getList(3, fourcc("ctrl"), kOutput), (std::vector<UInt32>{8, 9, 10}));
    EXPECT_EQ(h().getList(12, fourcc("ctrl")), (std::vector<UInt32>{5, 6, 8, 9}));

    EXPECT_EQ(h().set(11, fourcc("scci"), UInt32{1}), 0);
    h().queue.runPending();
    EXPECT_TRUE(h().pendingRequests().empty());
    EXPECT_EQ(h().set(11, fourcc("scci"), UInt32{0}), 0);
    h().queue.runPending();
    EXPECT_EQ(h().pendingRequests(), (std::vector<std::pair<AudioObjectID, UInt64>>{{3, 3}}));
    EXPECT_EQ(h().performRequestedChanges(), std::vector<OSStatus>{0});
    EXPECT_EQ(h().getList(3, fourcc("ctrl")), (std::vector<UInt32>{5, 6, 8, 9, 11}));
}

TEST_F(SettersTest, TimeBaseWithAZeroTermIsRefused)
{
    host_.reset();
    // With a zero term the time base fraction is either zero or undefined, so host ticks cannot be
    // converted.
    qm::ca::setHostTimeBase(0, 1);
    DriverHost host("zelkorOutput", false);
    EXPECT_FALSE(host.load());
    EXPECT_NE(host.lastError.find("Initialize failed with " + std::to_string(kAudioHardwareUnspecifiedError)),
              std::string::npos)
        << host.lastError;
    qm::ca::setHostTimeBase(1, 1);
    ASSERT_TRUE(host.load());
    EXPECT_EQ(host.set(3, fourcc("nsrt"), 96000.0), 0);
    // The time base is spoiled only after the set, so the failure arises in the change itself. The
    // error is not the one for a missing rate, which shows that 96000 had been recorded; the
    // device still keeps 48000.
    qm::ca::setHostTimeBase(0, 1);
    EXPECT_EQ(host.fn().PerformDeviceConfigurationChange(host.driver(), 3, 1, nullptr), kAudioHardwareUnspecifiedError);
    qm::ca::setHostTimeBase(1, 1);
    EXPECT_EQ(host.get<Float64>(3, fourcc("nsrt")), 48000.0);
}

} // namespace
} // namespace qmtest
