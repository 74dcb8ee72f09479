// ctest-labels: nonui tsan
#include "ServerTestSupport.h"

#include "platform/coreaudio/HostTime.h"
#include "platform/dispatch/ManualExecutor.h"

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <thread>

using namespace qm;
using namespace qm::test;

namespace {

// Resets the host clock before the server exists, so no cycle is scheduled on the clock as it was
// before. The executor is handed over as a plain pointer: a test that passes one declares it ahead
// of the server, so that it is destroyed after it.
std::unique_ptr<AudioServer> threadedServer(Executor* configuration = nullptr)
{
    qm::ca::resetHostClock();
    AudioServer::Options o;
    o.plugInFolder = fakePlugInFolder();
    o.builtInDevices = false;
    o.configurationExecutor = configuration;
    return std::make_unique<AudioServer>(o);
}

// Waits (at most a few seconds) for a condition that the IO threads make true.
template <class F>
bool eventually(F condition)
{
    // Up to 500 sleeps of 10 ms, about 5 s, ending as soon as the condition holds. The check after
    // the loop catches a condition that came true during the last sleep.
    for (int i = 0; i < 500; ++i) {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return condition();
}

} // namespace

// Callbacks count on the server's side while a second thread keeps switching the default output,
// so cycles, client moves and property reads overlap. The counters are atomic because this thread
// polls them meanwhile. The end checks that removing the clients silences the callbacks and stops
// the devices.
TEST(IOThreads, EveryRunningDeviceCyclesOnTheIOThreadWhileTheApplicationChangesThings)
{
    // What the server's IO thread counts into: made before the server, so that it outlives it.
    std::atomic<long> micBuffers{0}, loopBuffers{0}, played{0};
    auto server = threadedServer();
    ASSERT_EQ(server->loadPlugIns(), 1);
    auto speaker = std::make_shared<CapturingSpeaker>(deviceInfo("Speakers", "spk", 0, 2));
    const AudioObjectID spk = server->addHardwareDevice(speaker);
    const AudioObjectID mic = server->addHardwareDevice(
        std::make_shared<GeneratorMicrophone>(deviceInfo("Mic", "mic", 1, 0), GeneratorMicrophone::sine(440, 0.5f, 48000)));
    const AudioObjectID loop = server->deviceWithName(QStringLiteral("Fake Loopback"));
    // A multi-output device over the loopback and the speaker: the loopback then cycles for its own
    // clients and for the aggregate at the same time.
    CFMutableDictionaryRef desc = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                            &kCFTypeDictionaryValueCallBacks);
    CFMutableDictionaryRef a = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                         &kCFTypeDictionaryValueCallBacks);
    CFMutableDictionaryRef b = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                         &kCFTypeDictionaryValueCallBacks);
    CFDictionarySetValue(a, CFSTR("uid"), CFSTR("FakeLoopback_UID"));
    CFDictionarySetValue(b, CFSTR("uid"), CFSTR("spk"));
    const void* subs[] = {a, b};
    CFArrayRef list = CFArrayCreate(nullptr, subs, 2, &kCFTypeArrayCallBacks);
    CFDictionarySetValue(desc, CFSTR("uid"), CFSTR("multi"));
    // The clock source is named by UID and has to match one of the sub-devices listed, here the
    // loopback.
    CFDictionarySetValue(desc, CFSTR("master"), CFSTR("FakeLoopback_UID"));
    // Stacked makes this a multi-output device: the sub-devices play the same channels instead of
    // having them joined side by side.
    CFDictionarySetValue(desc, CFSTR("stacked"), kCFBooleanTrue);
    CFDictionarySetValue(desc, CFSTR("subdevices"), list);
    AudioObjectID multi = 0;
    ASSERT_EQ(server->createAggregateDevice(desc, &multi), 0);
    // The test owns one reference to each object from its Create call. The array and the
    // dictionaries retain what they hold, so the order of these releases does not matter.
    for (CFTypeRef r : {CFTypeRef(a), CFTypeRef(b), CFTypeRef(list), CFTypeRef(desc)})
        CFRelease(r);

    const UInt32 micClient = server->addInputClient(mic, [&](const IOBuffer&) { ++micBuffers; });
    const UInt32 loopIn = server->addInputClient(loop, [&](const IOBuffer&) { ++loopBuffers; });
    const UInt32 loopOut = server->addOutputClient(loop, [&](const IOBuffer& b) {
        ++played;
        for (UInt32 i = 0; i < b.frames * b.channels; ++i)
            b.data[i] = 0.25f;
    });
    // This client follows the default output, so each switch made by the application thread moves
    // it between the loopback, the aggregate and the speaker.
    const UInt32 toSpeaker = server->addOutputClient(kAudioObjectSystemObject, [](const IOBuffer&) {});
    ASSERT_TRUE(micClient && loopIn && loopOut && toSpeaker);

    // Meanwhile the application switches the default output and reads properties.
    std::atomic<bool> stop{false};
    std::thread app([&] {
        const AudioObjectID outputs[] = {loop, multi, spk};
        for (int i = 0; !stop; ++i) {
            server->setDefaultDevice(false, outputs[i % 3]);
            readProperty<UInt32>(*server, loop, kAudioDevicePropertyDeviceIsRunning);
            server->devices();
        }
    });
    // These are EXPECT and not ASSERT on purpose: a return from here would destroy a thread that
    // has not been joined, which ends the process.
    EXPECT_TRUE(eventually([&] { return micBuffers > 10 && loopBuffers > 10 && played > 10; }));
    // The speaker has no client of its own, so frames reach it only while the default output is
    // the speaker or the aggregate that contains it.
    EXPECT_TRUE(eventually([&] { return speaker->framesCaptured() > 0; }));
    stop = true;
    // The switching has to be over before the clients are removed, so that the checks on stopped
    // devices meet a settled state.
    app.join();

    for (UInt32 c : {micClient, loopIn, loopOut, toSpeaker})
        server->removeClient(c);
    const long after = micBuffers + loopBuffers + played;
    // Time for nearly three more cycles, at 512 frames and 48 kHz (10.7 ms each), in which a
    // callback still attached would raise the sum.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(micBuffers + loopBuffers + played, after); // no callback after its removal
    EXPECT_FALSE(server->isRunning(mic));
    EXPECT_FALSE(server->isRunning(loop));
}

TEST(IOThreads, AConfigurationChangeIsMadeWithTheDeviceSuspendedNotStopped)
{
    // Holds the queued configuration change until the test calls runPending, which allows a look
    // at the device before and after it.
    ManualExecutor configuration;
    // What the server's threads write into: made before the server, so that it outlives them.
    std::atomic<long> buffers{0};
    std::atomic<Float64> lastRate{0};
    std::vector<AudioObjectPropertySelector> changed;
    auto server = threadedServer(&configuration);
    ASSERT_EQ(server->loadPlugIns(), 1);
    const AudioObjectID loop = server->deviceWithName(QStringLiteral("Fake Loopback"));
    ASSERT_NE(server->addInputClient(loop,
                                     [&](const IOBuffer& b) {
                                         // The rate is stored before the count goes up, so whoever
                                         // sees the new count also sees the rate of that buffer or
                                         // a later one.
                                         lastRate = b.sampleRate;
                                         ++buffers;
                                     }),
              0u);
    // The device must be cycling already, or the change would have nothing to suspend.
    ASSERT_TRUE(eventually([&] { return buffers > 3; }));
    // Listens with wildcards, not for the rate alone, so that an extra notification would show up
    // in the comparison with the single expected selector.
    server->addPropertyListener(loop, {kAudioObjectPropertyScopeWildcard, kAudioObjectPropertyScopeWildcard, 0},
                                [&](AudioObjectID, const std::vector<AudioObjectPropertyAddress>& list) {
                                    for (const auto& a : list)
                                        changed.push_back(a.mSelector);
                                });

    const Float64 rate = 44100;
    const AudioObjectPropertyAddress nsrt{kAudioDevicePropertyNominalSampleRate, kAudioObjectPropertyScopeGlobal, 0};
    // A result of 0 means the request was accepted; the rate itself changes later, when the
    // executor runs.
    ASSERT_EQ(server->setPropertyData(loop, &nsrt, 0, nullptr, sizeof rate, &rate), 0);
    // The plug-in asks from its own queue; the server queues the change on its executor.
    ASSERT_TRUE(eventually([&] { return configuration.pendingCount() > 0; }));
    // The change is queued but not made, so the old rate must still be reported.
    EXPECT_EQ(server->deviceDescription(loop).sampleRate, 48000.0);
    EXPECT_EQ(configuration.runPending(), 1);

    // The plug-in's own record of the change, looked up by symbol name: no cycle ran during it,
    // and the start value is 1, as for a device suspended but not stopped.
    EXPECT_EQ(fakeSymbol<long (*)()>("fake_cyclesDuringChange")(), 0);
    EXPECT_EQ(fakeSymbol<int (*)()>("fake_startsDuringChange")(), 1);
    EXPECT_EQ(server->deviceDescription(loop).sampleRate, 44100.0);
    EXPECT_EQ(readProperty<Float64>(*server, loop, kAudioDevicePropertyNominalSampleRate), 44100.0);
    EXPECT_EQ(changed, std::vector<AudioObjectPropertySelector>{kAudioDevicePropertyNominalSampleRate});
    const long before = buffers;
    // Counting from after the change, more than three further buffers and the new rate show that
    // the same client goes on without being added again.
    EXPECT_TRUE(eventually([&] { return buffers > before + 3 && lastRate == 44100.0; }));
}
