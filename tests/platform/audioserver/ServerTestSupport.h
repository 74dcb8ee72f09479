/*
 * Shared helpers for the audio server tests: they build a server that runs only when told to,
 * describe test devices, find the fake plug-in's files and module, and read properties. The module
 * helpers look only at what is already loaded and keep no reference, so they do not disturb the
 * loading and unloading under test. The string reader builds on readProperty and takes ownership
 * of the CF value it gets.
 */
#pragma once

#include "platform/audioserver/AudioServer.h"
#include "platform/audioserver/CapturingSpeaker.h"
#include "platform/audioserver/GeneratorMicrophone.h"
#include "platform/audioserver/CFRef.h"

#include <dlfcn.h>
#include <memory>
#include <string>

namespace qm::test {

inline const char* kFakeBundleID = "test.quillmate.FakeLoopback";

inline QString fakePlugInFolder()
{
    // The folder comes from a macro that the build has to define as a string literal.
    return QStringLiteral(QM_TEST_PLUGIN_FOLDER);
}

inline QString fakeBundlePath()
{
    return fakePlugInFolder() + QStringLiteral("/FakeLoopback.driver");
}

// A server on virtual time with no devices of its own; `storageFolder` empty keeps storage in memory.
inline std::unique_ptr<AudioServer> manualServer(QString plugInFolder = {}, QString storageFolder = {})
{
    AudioServer::Options o;
    o.plugInFolder = std::move(plugInFolder);
    o.storageFolder = std::move(storageFolder);
    o.ioMode = IOScheduler::Mode::Manual;
    o.builtInDevices = false;
    o.bufferFrames = 512; // the tests count in cycles of 512 frames
    return std::make_unique<AudioServer>(o);
}

inline HardwareDevice::Info deviceInfo(const char* name, const char* uid, UInt32 in, UInt32 out, Float64 rate = 48000)
{
    HardwareDevice::Info i;
    i.name = QString::fromUtf8(name);
    i.uid = QString::fromUtf8(uid);
    i.manufacturer = QStringLiteral("Test");
    i.inputChannels = in;
    i.outputChannels = out;
    i.sampleRate = rate;
    return i;
}

// A function of the fake plug-in while it is loaded (NULL when it is not).
template <class F>
F fakeSymbol(const char* name)
{
    const std::string path = (fakeBundlePath() + QStringLiteral("/Contents/Linux/FakeLoopback.so")).toStdString();
    // RTLD_NOLOAD gives a handle only if the module is already in the process, so asking for a
    // symbol never loads it. The returned pointer is good only until the plug-in is unloaded.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (!handle)
        return nullptr;
    auto f = reinterpret_cast<F>(dlsym(handle, name));
    dlclose(handle); // drops only the reference taken here
    return f;
}

inline bool fakeIsLoaded()
{
    const std::string path = (fakeBundlePath() + QStringLiteral("/Contents/Linux/FakeLoopback.so")).toStdString();
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle)
        dlclose(handle);
    return handle != nullptr;
}

// T must have the property's exact type, because its size is what the server is offered. Pass
// status where a failure has to be told from a real zero.
template <class T>
T readProperty(AudioServer& s, AudioObjectID obj, AudioObjectPropertySelector sel,
               AudioObjectPropertyScope scope = kAudioObjectPropertyScopeGlobal, OSStatus* status = nullptr)
{
    const AudioObjectPropertyAddress a{sel, scope, kAudioObjectPropertyElementMain};
    T value{};
    UInt32 size = sizeof value;
    const OSStatus st = s.getPropertyData(obj, &a, 0, nullptr, &size, &value);
    if (status)
        *status = st;
    return value;
}

inline std::vector<AudioObjectID> readIDs(AudioServer& s, AudioObjectID obj, AudioObjectPropertySelector sel,
                                          AudioObjectPropertyScope scope = kAudioObjectPropertyScopeGlobal)
{
    const AudioObjectPropertyAddress a{sel, scope, kAudioObjectPropertyElementMain};
    UInt32 size = 0;
    // A failed size query gives the same empty list as a property without entries.
    if (s.getPropertyDataSize(obj, &a, 0, nullptr, &size) != 0)
        return {};
    std::vector<AudioObjectID> ids(size / sizeof(AudioObjectID));
    if (ids.empty())
        return ids;
    s.getPropertyData(obj, &a, 0, nullptr, &size, ids.data());
    // The second call updates size, so the list is cut to what was really delivered.
    ids.resize(size / sizeof(AudioObjectID));
    return ids;
}

inline QString readString(AudioServer& s, AudioObjectID obj, AudioObjectPropertySelector sel)
{
    CFStringRef str = readProperty<CFStringRef>(s, obj, sel);
    if (!str)
        return {};
    // The getter hands over a reference; adopting it releases the string after the conversion.
    auto owned = CFRef<CFStringRef>::adopt(str);
    return cfqt::toQString(owned.get());
}

} // namespace qm::test
