// The server's own objects answer has, settable, size and get from one row per property: for every
// object, scope and selector the four answers agree, and a value is exactly as big as its size says.
#include "ServerTestSupport.h"

#include "platform/audioserver/ServerProperties.h"

#include <gtest/gtest.h>

#include <set>

using namespace qm;
using namespace qm::test;

namespace {

// The union over all four kinds, with duplicates removed by the set. Every object is therefore
// also asked for selectors that belong only to other kinds, which exercises the refusals.
std::set<AudioObjectPropertySelector> allSelectors()
{
    std::set<AudioObjectPropertySelector> all;
    for (auto kind : {ServerProperties::Kind::System, ServerProperties::Kind::Device, ServerProperties::Kind::Aggregate,
                      ServerProperties::Kind::Stream})
        for (AudioObjectPropertySelector s : ServerProperties::selectors(kind))
            all.insert(s);
    // Ones no object of the server has.
    all.insert(QM_4CC('z', 'z', 'z', 'z'));
    // A real selector, but one that plug-in objects answer, not the server's own.
    all.insert(kAudioPlugInPropertyDeviceList);
    return all;
}

// Values handed out as CF references the caller releases.
bool givesCF(AudioObjectPropertySelector s)
{
    // Keep this list in step with the properties: a CF selector missing here leaks its value in
    // the test, and a plain number listed here could be released as if it were a pointer.
    switch (s) {
    case kAudioObjectPropertyName:
    case kAudioObjectPropertyManufacturer:
    case kAudioDevicePropertyDeviceUID:
    case kAudioDevicePropertyModelUID:
    case kAudioAggregateDevicePropertyComposition:
    case kAudioAggregateDevicePropertyMainSubDevice:
    case kAudioAggregateDevicePropertyFullSubDeviceList:
        return true;
    default:
        return false;
    }
}

// Describes an aggregate with the UID "agg-uid" whose single sub-device, "spk-uid", is also its
// master. The caller owns the result.
CFRef<CFDictionaryRef> multiOutput()
{
    auto sub = [](const char* uid) {
        CFMutableDictionaryRef d = CFDictionaryCreateMutable(kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks,
                                                             &kCFTypeDictionaryValueCallBacks);
        // The dictionary's value callbacks retain the string, so this reference may be dropped
        // when the lambda returns.
        auto u = CFRef<CFStringRef>::adopt(CFStringCreateWithCString(kCFAllocatorDefault, uid, kCFStringEncodingUTF8));
        CFDictionarySetValue(d, CFSTR("uid"), u.get());
        return CFRef<CFDictionaryRef>::adopt(d);
    };
    auto subs = CFRef<CFMutableArrayRef>::adopt(CFArrayCreateMutable(kCFAllocatorDefault, 0, &kCFTypeArrayCallBacks));
    // The temporary from sub() dies at the end of this statement; the array's own retain keeps the
    // dictionary alive.
    CFArrayAppendValue(subs.get(), sub("spk-uid").get());
    CFMutableDictionaryRef d = CFDictionaryCreateMutable(kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks,
                                                         &kCFTypeDictionaryValueCallBacks);
    CFDictionarySetValue(d, CFSTR("uid"), CFSTR("agg-uid"));
    CFDictionarySetValue(d, CFSTR("master"), CFSTR("spk-uid"));
    CFDictionarySetValue(d, CFSTR("subdevices"), subs.get());
    return CFRef<CFDictionaryRef>::adopt(d);
}

} // namespace

// Walks every object through three scopes and all selectors, and takes the answer of hasProperty
// as the one the other calls must match.
TEST(PropertyAnswers, HasSettableSizeAndGetAgreeForEveryObjectScopeAndSelector)
{
    auto server = manualServer();
    AudioServer& s = *server;
    const AudioObjectID mic =
        s.addHardwareDevice(std::make_shared<GeneratorMicrophone>(deviceInfo("Mic", "mic-uid", 1, 0), nullptr));
    // The speaker has to exist before the aggregate is created, since the composition refers to it
    // by UID.
    const AudioObjectID speaker = s.addHardwareDevice(std::make_shared<CapturingSpeaker>(deviceInfo("Spk", "spk-uid", 0, 2)));
    AudioObjectID aggregate = 0;
    ASSERT_EQ(s.createAggregateDevice(multiOutput().get(), &aggregate), 0);

    struct Object {
        const char* name;
        AudioObjectID id;
    };
    std::vector<Object> objects{{"system", kAudioObjectSystemObject}, {"microphone", mic}, {"speaker", speaker},
                                {"aggregate", aggregate}};
    for (AudioObjectID stream : readIDs(s, mic, kAudioDevicePropertyStreams))
        objects.push_back({"microphone's stream", stream});
    for (AudioObjectID stream : readIDs(s, speaker, kAudioDevicePropertyStreams))
        objects.push_back({"speaker's stream", stream});
    for (AudioObjectID stream : readIDs(s, aggregate, kAudioDevicePropertyStreams))
        objects.push_back({"aggregate's stream", stream});
    // Four objects and one stream from each of the three devices. An empty stream list would
    // otherwise quietly shrink the coverage.
    ASSERT_EQ(objects.size(), 7u);

    // A qualifier every call carries; only the UID translation reads it.
    CFStringRef uid = CFSTR("spk-uid");
    // Counts the properties that were really answered, for the check after the loops.
    int answered = 0;
    for (const Object& o : objects)
        for (AudioObjectPropertyScope scope :
             {kAudioObjectPropertyScopeGlobal, kAudioObjectPropertyScopeInput, kAudioObjectPropertyScopeOutput})
            for (AudioObjectPropertySelector selector : allSelectors()) {
                const AudioObjectPropertyAddress a{selector, scope, kAudioObjectPropertyElementMain};
                SCOPED_TRACE(std::string(o.name) + " '" + std::string(reinterpret_cast<const char*>(&selector), 4)
                             + "' scope '" + std::string(reinterpret_cast<const char*>(&scope), 4) + "'");
                const bool has = s.hasProperty(o.id, &a);
                Boolean settable = false;
                const OSStatus settableStatus = s.isPropertySettable(o.id, &a, &settable);
                UInt32 size = 0;
                const OSStatus sizeStatus = s.getPropertyDataSize(o.id, &a, sizeof uid, &uid, &size);
                // The 16 extra bytes hold a pattern that shows a write past the end. They also
                // keep buffer[size] valid when the size is 0.
                std::vector<std::uint8_t> buffer(size + 16, 0xAB);
                // Goes in as the space available and comes back as the number of bytes written.
                UInt32 room = size;
                const OSStatus getStatus = s.getPropertyData(o.id, &a, sizeof uid, &uid, &room, buffer.data());
                if (!has) {
                    EXPECT_EQ(settableStatus, kAudioHardwareUnknownPropertyError);
                    EXPECT_EQ(sizeStatus, kAudioHardwareUnknownPropertyError);
                    EXPECT_EQ(getStatus, kAudioHardwareUnknownPropertyError);
                    // The microphone's ID is only filler here: an unknown property has to be
                    // refused whatever the data is.
                    EXPECT_EQ(s.setPropertyData(o.id, &a, 0, nullptr, 4, &mic), kAudioHardwareUnknownPropertyError);
                    continue;
                }
                ++answered;
                EXPECT_EQ(settableStatus, 0);
                // These two stop the test, because the checks below would otherwise look at a
                // value that was never written.
                ASSERT_EQ(sizeStatus, 0);
                ASSERT_EQ(getStatus, 0);
                EXPECT_EQ(room, size) << "get writes exactly the size it gave";
                EXPECT_EQ(buffer[size], 0xAB) << "nothing beyond the size is written";
                if (givesCF(selector) && room == sizeof(CFTypeRef)) {
                    CFTypeRef cf = nullptr;
                    std::memcpy(&cf, buffer.data(), sizeof cf);
                    // CFRelease must not be given null, so this has to stop the test before the
                    // release.
                    ASSERT_NE(cf, nullptr);
                    CFRelease(cf);
                }
                // Settable properties are not written, since storing this filler could change the
                // objects while the loops are still walking them.
                if (!settable) {
                    EXPECT_EQ(s.setPropertyData(o.id, &a, 0, nullptr, 4, &mic), kAudioHardwareIllegalOperationError);
                }
            }
    // A server that denied every property would agree with itself and pass everything above; this
    // makes sure that enough of them were answered.
    EXPECT_GT(answered, 100);
}
