/*
 * These tests cover the system object: the device list, the default devices and the refusals a
 * caller can meet. Most work on a Devices fixture, a server with one microphone and one speaker,
 * and change defaults through setDefault, which goes through the same property call as a client
 * would. The last test builds its server by hand, because it needs the built-in devices that
 * manualServer leaves out.
 */
#include "ServerTestSupport.h"

#include "platform/log/LogCapture.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace qm;
using namespace qm::test;

namespace {

// Members are initialised in the order they are declared, so server has to stay first: the two IDs
// below come from calls on it.
struct Devices {
    std::unique_ptr<AudioServer> server = manualServer();
    AudioObjectID mic = server->addHardwareDevice(
        std::make_shared<GeneratorMicrophone>(deviceInfo("Built-in Microphone", "mic-uid", 1, 0), nullptr));
    // 44100 differs from the 48000 that deviceInfo gives by default, so a rate read back as 44100
    // must have come from this device.
    AudioObjectID speaker =
        server->addHardwareDevice(std::make_shared<CapturingSpeaker>(deviceInfo("Speakers", "spk-uid", 0, 2, 44100)));
};

// Hands data and size on unchanged, so tests can also pass a null pointer or a wrong size.
OSStatus setDefault(AudioServer& s, AudioObjectPropertySelector sel, const void* data, UInt32 size)
{
    const AudioObjectPropertyAddress a{sel, kAudioObjectPropertyScopeGlobal, 0};
    return s.setPropertyData(kAudioObjectSystemObject, &a, 0, nullptr, size, data);
}

} // namespace

TEST(SystemObject, ListsDevicesAndTheirDefaults)
{
    Devices d;
    auto& s = *d.server;
    EXPECT_EQ(readIDs(s, kAudioObjectSystemObject, kAudioHardwarePropertyDevices),
              (std::vector<AudioObjectID>{d.mic, d.speaker}));
    // No test code has chosen a default. The microphone has no outputs and the speaker no inputs,
    // so each can only serve its own direction.
    EXPECT_EQ(readProperty<AudioObjectID>(s, kAudioObjectSystemObject, kAudioHardwarePropertyDefaultInputDevice), d.mic);
    EXPECT_EQ(readProperty<AudioObjectID>(s, kAudioObjectSystemObject, kAudioHardwarePropertyDefaultOutputDevice),
              d.speaker);

    EXPECT_EQ(readString(s, d.speaker, kAudioObjectPropertyName), QStringLiteral("Speakers"));
    EXPECT_EQ(readString(s, d.speaker, kAudioDevicePropertyDeviceUID), QStringLiteral("spk-uid"));
    EXPECT_EQ(readProperty<UInt32>(s, d.speaker, kAudioObjectPropertyClass), UInt32(kAudioDeviceClassID));
    EXPECT_EQ(readProperty<Float64>(s, d.speaker, kAudioDevicePropertyNominalSampleRate), 44100.0);
    EXPECT_TRUE(readIDs(s, d.speaker, kAudioDevicePropertyStreams, kAudioObjectPropertyScopeInput).empty());
    const auto out = readIDs(s, d.speaker, kAudioDevicePropertyStreams, kAudioObjectPropertyScopeOutput);
    ASSERT_EQ(out.size(), 1u);
    // Direction 0 is an output stream and 1 an input stream.
    EXPECT_EQ(readProperty<UInt32>(s, out[0], kAudioStreamPropertyDirection), 0u);
    const auto format = readProperty<AudioStreamBasicDescription>(s, out[0], kAudioStreamPropertyVirtualFormat);
    EXPECT_EQ(format.mChannelsPerFrame, 2u);
    EXPECT_EQ(format.mSampleRate, 44100.0);
    EXPECT_EQ(format.mFormatFlags, UInt32(kAudioFormatFlagsNativeFloatPacked));

    // Size rules: a 4-byte value needs 4 bytes; a list gives what fits.
    const AudioObjectPropertyAddress cls{kAudioObjectPropertyClass, kAudioObjectPropertyScopeGlobal, 0};
    // One byte short of a UInt32, so the single value is refused instead of being cut off.
    UInt32 small = 3, value = 0;
    EXPECT_EQ(s.getPropertyData(d.speaker, &cls, 0, nullptr, &small, &value), kAudioHardwareBadPropertySizeError);
    const AudioObjectPropertyAddress list{kAudioHardwarePropertyDevices, kAudioObjectPropertyScopeGlobal, 0};
    AudioObjectID first = 0;
    // Room for one ID while there are two devices: the call succeeds with the first, and room
    // stays 4 where the full list would take 8.
    UInt32 room = sizeof first;
    EXPECT_EQ(s.getPropertyData(kAudioObjectSystemObject, &list, 0, nullptr, &room, &first), 0);
    EXPECT_EQ(first, d.mic);
    EXPECT_EQ(room, 4u);
    // room is still 4, the right size for a class, so the unknown object is the only thing wrong
    // with this call.
    EXPECT_EQ(s.getPropertyData(9999, &cls, 0, nullptr, &room, &value), kAudioHardwareBadObjectError);
}

TEST(SystemObject, RefusesDefaultsThatCannotBe)
{
    Devices d;
    auto& s = *d.server;
    const AudioObjectID unknown = 9999;
    struct Case {
        const char* name;
        AudioObjectPropertySelector selector;
        const void* data;
        UInt32 size;
        OSStatus expected;
    };
    // The expected codes keep the reasons apart: the device list is known but read-only, so it is
    // an illegal operation, while a made-up selector is an unknown property. A null pointer with a
    // correct size of 4 is an illegal operation too, not a size error.
    const Case cases[] = {
        {"input without input streams", kAudioHardwarePropertyDefaultInputDevice, &d.speaker, 4,
         kAudioHardwareIllegalOperationError},
        {"output without output streams", kAudioHardwarePropertyDefaultOutputDevice, &d.mic, 4,
         kAudioHardwareIllegalOperationError},
        {"no such device", kAudioHardwarePropertyDefaultOutputDevice, &unknown, 4, kAudioHardwareBadDeviceError},
        {"wrong size", kAudioHardwarePropertyDefaultInputDevice, &d.mic, 2, kAudioHardwareBadPropertySizeError},
        {"no data", kAudioHardwarePropertyDefaultInputDevice, nullptr, 4, kAudioHardwareIllegalOperationError},
        {"not settable", kAudioHardwarePropertyDevices, &d.mic, 4, kAudioHardwareIllegalOperationError},
        {"unknown property", QM_4CC('z', 'z', 'z', 'z'), &d.mic, 4, kAudioHardwareUnknownPropertyError},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(setDefault(s, c.selector, c.data, c.size), c.expected);
    }
    // After all the refusals both defaults are still the ones the fixture started with.
    EXPECT_EQ(s.defaultDevice(true), d.mic);
    EXPECT_EQ(s.defaultDevice(false), d.speaker);
}

TEST(SystemObject, AnInjectedFaultFailsTheNextSetOnlyAndChangesNothing)
{
    Devices d;
    auto& s = *d.server;
    // Adding a second output does not take over the default; the speaker is still in place when it
    // is checked below.
    const AudioObjectID other =
        s.addHardwareDevice(std::make_shared<CapturingSpeaker>(deviceInfo("Headphones", "hp", 0, 2)));
    int notices = 0;
    s.addPropertyListener(kAudioObjectSystemObject,
                          {kAudioHardwarePropertyDefaultOutputDevice, kAudioObjectPropertyScopeGlobal, 0},
                          [&](AudioObjectID, const auto&) { ++notices; });

    // The fault is tied to this object and selector, and the status given here is the one the next
    // set returns.
    s.failNextSet(kAudioObjectSystemObject, kAudioHardwarePropertyDefaultOutputDevice, kAudioHardwareUnspecifiedError);
    EXPECT_EQ(setDefault(s, kAudioHardwarePropertyDefaultOutputDevice, &other, 4), kAudioHardwareUnspecifiedError);
    EXPECT_EQ(s.defaultDevice(false), d.speaker);
    EXPECT_EQ(notices, 0);
    // The same call now goes through, because the first attempt used up the fault.
    EXPECT_EQ(setDefault(s, kAudioHardwarePropertyDefaultOutputDevice, &other, 4), 0);
    EXPECT_EQ(s.defaultDevice(false), other);
    EXPECT_EQ(notices, 1);
    // Setting the same default again changes nothing and announces nothing.
    EXPECT_EQ(setDefault(s, kAudioHardwarePropertyDefaultOutputDevice, &other, 4), 0);
    EXPECT_EQ(notices, 1);
}

TEST(SystemObject, WithoutSoundHardwareTheBuiltInDevicesAreSilentDefaults)
{
    // A fresh, empty folder, so the socket path below cannot exist and a sound server running on
    // the test machine has no influence.
    QTemporaryDir nowhere;
    // Has to exist before the server, whose constructor writes the line that is checked.
    LogCapture log;
    AudioServer::Options o;
    o.ioMode = IOScheduler::Mode::Manual;
    o.bufferFrames = 512;
    o.desktopServer = "unix:" + nowhere.filePath("native"); // no desktop sound server answers there
    AudioServer s(o);
    // Exactly one line: the absence is reported once, not for each device.
    ASSERT_EQ(log.lines().size(), 1) << log.joined().toStdString();
    EXPECT_TRUE(log.contains("no desktop sound server")) << log.joined().toStdString();

    const AudioObjectID mic = s.deviceWithName(QStringLiteral("Built-in Microphone"));
    const AudioObjectID out = s.deviceWithName(QStringLiteral("Built-in Output"));
    ASSERT_NE(mic, 0u);
    ASSERT_NE(out, 0u);
    EXPECT_EQ(s.defaultDevice(true), mic);
    EXPECT_EQ(s.defaultDevice(false), out);
    EXPECT_EQ(readProperty<UInt32>(s, mic, kAudioDevicePropertyTransportType), UInt32(kAudioDeviceTransportTypeBuiltIn));

    std::vector<Float32> heard;
    // Both clients name the system object instead of a device and still have to get a valid client
    // ID.
    ASSERT_NE(s.addInputClient(kAudioObjectSystemObject,
                               [&](const IOBuffer& b) { heard.insert(heard.end(), b.data, b.data + b.frames * b.channels); }),
              0u);
    // A full-scale sample goes to the output in every cycle, so the silence checked below also
    // shows that the output does not reach the microphone.
    ASSERT_NE(s.addOutputClient(kAudioObjectSystemObject, [](const IOBuffer& b) { b.data[0] = 1.0f; }), 0u);
    s.runCycles(2);
    // Two cycles of 512 frames give 1024 samples, which holds only for a microphone with one
    // channel.
    ASSERT_EQ(heard.size(), 2u * 512);
    EXPECT_TRUE(std::all_of(heard.begin(), heard.end(), [](Float32 v) { return v == 0.0f; }));
    // With no desktop server there is no device to play to, which is reported as 0.
    EXPECT_EQ(s.desktopPlaybackDevice(), 0u);
}
