/*
 * Drives an audio server through the calls an application makes for an aggregate device: create it
 * from a dictionary, read and rewrite its composition, play through it and destroy it. The helpers
 * build descriptions, wrap the composition property and supply a client with a known sample value,
 * and capturing speakers show what reached which device. Sound advances by runCycles, 512 frames a
 * cycle, so the expected frame counts are exact. Core Foundation references are counted by hand in
 * the helpers, and the last test checks that the balance comes out even.
 */
#include "ServerTestSupport.h"

#include <gtest/gtest.h>

using namespace qm;
using namespace qm::test;

namespace {

// Returns a reference the caller owns and must release, as Core Foundation's Create functions do.
CFStringRef str(const char* s)
{
    return CFStringCreateWithCString(kCFAllocatorDefault, s, kCFStringEncodingUTF8);
}

CFNumberRef num(SInt32 v)
{
    return CFNumberCreate(kCFAllocatorDefault, kCFNumberSInt32Type, &v);
}

// A description dictionary as an application builds one.
CFRef<CFDictionaryRef> description(const char* uid, const std::vector<std::pair<const char*, int>>& subs,
                                   const char* master, int stacked = 1, const char* name = "Multi")
{
    // The kCFType callbacks make the containers retain what is put in them, which is why each
    // created value is released once it has been stored.
    CFMutableArrayRef array = CFArrayCreateMutable(kCFAllocatorDefault, 0, &kCFTypeArrayCallBacks);
    for (const auto& [subUID, drift] : subs) {
        CFMutableDictionaryRef sub = CFDictionaryCreateMutable(kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks,
                                                               &kCFTypeDictionaryValueCallBacks);
        CFStringRef u = str(subUID);
        CFNumberRef d = num(drift);
        CFDictionarySetValue(sub, CFSTR("uid"), u);
        CFDictionarySetValue(sub, CFSTR("drift"), d);
        CFRelease(u);
        CFRelease(d);
        CFArrayAppendValue(array, sub);
        CFRelease(sub);
    }
    CFMutableDictionaryRef dict = CFDictionaryCreateMutable(kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks,
                                                            &kCFTypeDictionaryValueCallBacks);
    CFStringRef n = str(name), u = str(uid), m = str(master);
    CFNumberRef st = num(stacked);
    CFDictionarySetValue(dict, CFSTR("name"), n);
    CFDictionarySetValue(dict, CFSTR("uid"), u);
    CFDictionarySetValue(dict, CFSTR("subdevices"), array);
    CFDictionarySetValue(dict, CFSTR("master"), m);
    CFDictionarySetValue(dict, CFSTR("stacked"), st);
    for (CFTypeRef r : {CFTypeRef(n), CFTypeRef(u), CFTypeRef(m), CFTypeRef(st), CFTypeRef(array)})
        CFRelease(r);
    // Hands over the reference from the Create call without a further retain, so the CFRef's
    // release is the one that balances it.
    return CFRef<CFDictionaryRef>::adopt(dict);
}

const AudioObjectPropertyAddress kComposition{kAudioAggregateDevicePropertyComposition, kAudioObjectPropertyScopeGlobal, 0};

// The server hands out a reference that the caller owns, so it is adopted here. A failed read
// gives an empty CFRef, which callers can test.
CFRef<CFDictionaryRef> composition(AudioServer& s, AudioObjectID id)
{
    CFDictionaryRef d = nullptr;
    UInt32 size = sizeof d;
    if (s.getPropertyData(id, &kComposition, 0, nullptr, &size, &d) != 0)
        return {};
    return CFRef<CFDictionaryRef>::adopt(d);
}

// The property's value is the dictionary reference itself, hence the address of the pointer and
// the size of a pointer, not of the contents.
OSStatus writeComposition(AudioServer& s, AudioObjectID id, CFDictionaryRef d)
{
    return s.setPropertyData(id, &kComposition, 0, nullptr, sizeof d, &d);
}

IOProc constant(Float32 v)
{
    return [v](const IOBuffer& b) {
        for (UInt32 i = 0; i < b.frames * b.channels; ++i)
            b.data[i] += v;
    };
}

// Members are initialised in declaration order: the server and both speakers must stay above the
// two IDs, whose initialisers register the speakers with the server.
struct Speakers {
    CFIndex baseline = qm_CFLiveObjectCount();
    std::unique_ptr<AudioServer> server = manualServer();
    std::shared_ptr<CapturingSpeaker> a = std::make_shared<CapturingSpeaker>(deviceInfo("Speaker A", "A", 0, 2));
    std::shared_ptr<CapturingSpeaker> b = std::make_shared<CapturingSpeaker>(deviceInfo("Speaker B", "B", 0, 2));
    AudioObjectID idA = server->addHardwareDevice(a);
    AudioObjectID idB = server->addHardwareDevice(b);
};

} // namespace

TEST(AggregateDevice, IsCreatedFromADescriptionAndReadsItBack)
{
    Speakers sp;
    auto& s = *sp.server;
    auto desc = description("multi-uid", {{"A", 0}, {"B", 1}}, "A");
    AudioObjectID id = 0;
    ASSERT_EQ(s.createAggregateDevice(desc.get(), &id), 0);
    EXPECT_TRUE(s.isAggregate(id));
    EXPECT_EQ(s.devices(), (std::vector<AudioObjectID>{sp.idA, sp.idB, id}));
    EXPECT_EQ(readProperty<UInt32>(s, id, kAudioObjectPropertyClass), UInt32(kAudioAggregateDeviceClassID));
    EXPECT_EQ(readString(s, id, kAudioObjectPropertyName), QStringLiteral("Multi"));
    EXPECT_EQ(readString(s, id, kAudioDevicePropertyDeviceUID), QStringLiteral("multi-uid"));
    auto back = composition(s, id);
    ASSERT_TRUE(back);
    // CFEqual compares contents, not addresses, so a copy held by the server still matches.
    EXPECT_TRUE(CFEqual(back.get(), desc.get()));
    const auto owned = readIDs(s, id, kAudioObjectPropertyOwnedObjects);
    // Searched for rather than compared as a whole list, so the aggregate may own other objects as
    // well.
    EXPECT_NE(std::find(owned.begin(), owned.end(), sp.idA), owned.end());
    EXPECT_NE(std::find(owned.begin(), owned.end(), sp.idB), owned.end());

    // The stored composition is a copy: changing the caller's dictionary afterwards changes nothing.
    CFDictionarySetValue(const_cast<CFMutableDictionaryRef>(reinterpret_cast<const __CFDictionary*>(desc.get())),
                         CFSTR("name"), CFSTR("Changed"));
    EXPECT_EQ(readString(s, id, kAudioObjectPropertyName), QStringLiteral("Multi"));
}

TEST(AggregateDevice, RefusesBadDescriptionsAndInjectedFaults)
{
    Speakers sp;
    auto& s = *sp.server;
    AudioObjectID id = 0;
    CFMutableDictionaryRef noUID = CFDictionaryCreateMutable(kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks,
                                                             &kCFTypeDictionaryValueCallBacks);
    CFDictionarySetValue(noUID, CFSTR("name"), CFSTR("x"));
    CFMutableDictionaryRef badSubs = CFDictionaryCreateMutable(kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks,
                                                               &kCFTypeDictionaryValueCallBacks);
    CFDictionarySetValue(badSubs, CFSTR("uid"), CFSTR("y"));
    CFDictionarySetValue(badSubs, CFSTR("subdevices"), CFSTR("A"));
    // Three malformed inputs share one error: no dictionary, a dictionary without a uid, and
    // subdevices given as a string where an array belongs.
    EXPECT_EQ(s.createAggregateDevice(nullptr, &id), kAudioHardwareIllegalOperationError);
    EXPECT_EQ(s.createAggregateDevice(noUID, &id), kAudioHardwareIllegalOperationError);
    EXPECT_EQ(s.createAggregateDevice(badSubs, &id), kAudioHardwareIllegalOperationError);
    CFRelease(noUID);
    CFRelease(badSubs);
    auto taken = description("A", {{"B", 0}}, "B"); // a UID some device already has
    EXPECT_EQ(s.createAggregateDevice(taken.get(), &id), kAudioHardwareIllegalOperationError);

    auto desc = description("multi-uid", {{"A", 0}, {"B", 1}}, "A");
    // The injected fault applies to one call. The failed attempt leaves id at 0 and the two
    // speakers as the only devices, and the same description then succeeds, so its UID was not
    // used up.
    s.failNextAggregateCreation(kAudioHardwareUnspecifiedError);
    EXPECT_EQ(s.createAggregateDevice(desc.get(), &id), kAudioHardwareUnspecifiedError);
    EXPECT_EQ(id, 0u);
    EXPECT_EQ(s.devices().size(), 2u);
    ASSERT_EQ(s.createAggregateDevice(desc.get(), &id), 0);

    auto other = description("multi-uid", {{"B", 0}}, "B");
    // A failed write must leave the previous composition in place, which the comparison with desc
    // confirms.
    s.failNextCompositionWrite(kAudioHardwareBadPropertySizeError);
    EXPECT_EQ(writeComposition(s, id, other.get()), kAudioHardwareBadPropertySizeError);
    EXPECT_TRUE(CFEqual(composition(s, id).get(), desc.get()));
    // A rewrite may replace the sub-devices and the master but not the UID: "another-uid" is
    // refused, while the write that keeps "multi-uid" goes through.
    auto renamed = description("another-uid", {{"B", 0}}, "B");
    EXPECT_EQ(writeComposition(s, id, renamed.get()), kAudioHardwareIllegalOperationError);
    EXPECT_EQ(writeComposition(s, id, other.get()), 0);
    EXPECT_TRUE(CFEqual(composition(s, id).get(), other.get()));

    // Hardware devices cannot be destroyed this way, and a destroyed aggregate's ID is no longer
    // valid, so both calls report a bad device.
    EXPECT_EQ(s.destroyAggregateDevice(sp.idA), kAudioHardwareBadDeviceError);
    EXPECT_EQ(s.destroyAggregateDevice(id), 0);
    EXPECT_EQ(s.destroyAggregateDevice(id), kAudioHardwareBadDeviceError);
}

TEST(AggregateDevice, MixesIntoEverySubDeviceAndFollowsANewComposition)
{
    Speakers sp;
    auto& s = *sp.server;
    auto desc = description("multi-uid", {{"A", 0}, {"B", 1}}, "A");
    AudioObjectID id = 0;
    ASSERT_EQ(s.createAggregateDevice(desc.get(), &id), 0);
    ASSERT_NE(s.addOutputClient(id, constant(0.25f)), 0u);
    ASSERT_NE(s.addOutputClient(id, constant(0.5f)), 0u);
    // The clients were added to the aggregate alone; it has to start the speakers beneath it.
    EXPECT_TRUE(s.isRunning(sp.idA));
    EXPECT_TRUE(s.isRunning(sp.idB));
    s.runCycles(4);
    for (auto* spk : {sp.a.get(), sp.b.get()}) {
        // Four cycles of 512 frames make 2048 on each speaker, so neither one missed or repeated a
        // cycle.
        EXPECT_EQ(spk->framesCaptured(), 4u * 512);
        for (Float32 v : spk->captured())
            ASSERT_FLOAT_EQ(v, 0.75f);
    }

    // Rewritten to B alone while playing: A stops, B goes on.
    sp.a->clear();
    // Emptied so that the counts below cover only the cycles after the rewrite: 0 frames for A,
    // 1024 for B.
    sp.b->clear();
    auto onlyB = description("multi-uid", {{"B", 1}}, "B");
    ASSERT_EQ(writeComposition(s, id, onlyB.get()), 0);
    EXPECT_FALSE(s.isRunning(sp.idA));
    s.runCycles(2);
    EXPECT_EQ(sp.a->framesCaptured(), 0u);
    EXPECT_EQ(sp.b->framesCaptured(), 2u * 512);

    ASSERT_EQ(s.destroyAggregateDevice(id), 0);
    // The two clients were never removed, yet losing their device must stop B as well.
    EXPECT_FALSE(s.isRunning(sp.idB));
    EXPECT_EQ(s.runCycles(1), 0);
}

TEST(AggregateDevice, ClockedByTheMasterItCarriesWhatIsPlayedIntoALoopback)
{
    auto server = manualServer(fakePlugInFolder());
    auto speaker = std::make_shared<CapturingSpeaker>(deviceInfo("Speakers", "spk", 0, 2));
    const AudioObjectID spk = server->addHardwareDevice(speaker);
    ASSERT_EQ(server->loadPlugIns(), 1);
    const AudioObjectID loop = server->deviceWithName(QStringLiteral("Fake Loopback"));
    // The loopback is the master and has drift 0, while the speaker follows with drift 1.
    auto desc = description("multi-uid", {{"FakeLoopback_UID", 0}, {"spk", 1}}, "FakeLoopback_UID");
    AudioObjectID id = 0;
    ASSERT_EQ(server->createAggregateDevice(desc.get(), &id), 0);
    // The flag selects the direction: false sets the default output, true the default input.
    ASSERT_EQ(server->setDefaultDevice(false, id), 0);
    ASSERT_EQ(server->setDefaultDevice(true, loop), 0);

    std::vector<Float32> heard;
    // Clients added to the system object are served by the default devices, so this one records
    // from the loopback while the next plays into the aggregate.
    ASSERT_NE(server->addInputClient(kAudioObjectSystemObject,
                                     [&](const IOBuffer& b) { heard.insert(heard.end(), b.data, b.data + b.frames * b.channels); }),
              0u);
    ASSERT_NE(server->addOutputClient(kAudioObjectSystemObject, constant(0.5f)), 0u);
    // Of eight cycles the recorder hears six at 0.5: 2 channels × 512 frames × 6 = 6144 samples.
    // The speaker gets all eight, 4096 frames.
    server->runCycles(8);
    EXPECT_EQ(speaker->framesCaptured(), 8u * 512);
    // The first two input buffers lie before the first output time; the other six carry the mix.
    EXPECT_EQ(std::count(heard.begin(), heard.end(), 0.5f), std::ptrdiff_t(2 * 512 * 6));

    // Destroying the default output moves its clients back to a real output.
    ASSERT_EQ(server->destroyAggregateDevice(id), 0);
    EXPECT_EQ(server->defaultDevice(false), spk);
    speaker->clear();
    // No client is added again, so the 512 frames must come from the one that was playing into the
    // aggregate.
    server->runCycles(1);
    EXPECT_EQ(speaker->framesCaptured(), 512u);
}

TEST(AggregateDevice, LeavesNoCFObjectsBehind)
{
    // Counted outside the inner scope, whose end releases the server, the description and the
    // aggregate before the second count.
    const CFIndex baseline = qm_CFLiveObjectCount();
    {
        Speakers sp;
        auto desc = description("multi-uid", {{"A", 0}, {"B", 1}}, "A");
        AudioObjectID id = 0;
        ASSERT_EQ(sp.server->createAggregateDevice(desc.get(), &id), 0);
        // The result is dropped on purpose: its temporary CFRef must give back the reference that
        // the read handed out.
        composition(*sp.server, id);
        const AudioObjectPropertyAddress full{kAudioAggregateDevicePropertyFullSubDeviceList,
                                              kAudioObjectPropertyScopeGlobal, 0};
        CFArrayRef list = nullptr;
        UInt32 size = sizeof list;
        ASSERT_EQ(sp.server->getPropertyData(id, &full, 0, nullptr, &size, &list), 0);
        EXPECT_EQ(CFArrayGetCount(list), 2);
        // This read bypasses CFRef, so the caller's reference is released by hand; otherwise the
        // final count would stay above the baseline.
        CFRelease(list);
    }
    EXPECT_EQ(qm_CFLiveObjectCount(), baseline);
}
