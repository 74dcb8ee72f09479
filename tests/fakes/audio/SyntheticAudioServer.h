#pragma once

#include "platform/audioserver/AudioServer.h"
#include "platform/audioserver/CapturingSpeaker.h"
#include "platform/audioserver/GeneratorMicrophone.h"

#include <memory>

namespace qm {

// An audio server with the loopback driver loaded, IO cycles run by hand, no desktop devices, and
// two synthetic ones as the defaults: a capturing speaker and a microphone playing a 300 Hz sine.
struct SyntheticAudioServer {
    // `bufferFrames`: the IO cycle's length (0: the server's own).
    explicit SyntheticAudioServer(int bufferFrames = 0)
    {
        AudioServer::Options options;
        options.plugInFolder = AudioServer::defaultPlugInFolder();
        options.ioMode = IOScheduler::Mode::Manual;
        options.builtInDevices = false;
        if (bufferFrames > 0)
            options.bufferFrames = bufferFrames;
        server = std::make_unique<AudioServer>(options);
        server->loadPlugIns();
        speakers = server->addHardwareDevice(
            std::make_shared<CapturingSpeaker>(HardwareDevice::Info{"Speakers", "speakers_UID", "", 0, 2}));
        mic = server->addHardwareDevice(std::make_shared<GeneratorMicrophone>(
            HardwareDevice::Info{"Built-in Microphone", "mic_UID", "", 1, 0}, GeneratorMicrophone::sine(300, 0.3f, 48000)));
        server->setDefaultDevice(false, speakers);
        server->setDefaultDevice(true, mic);
    }

    std::unique_ptr<AudioServer> server;
    AudioObjectID speakers = 0;
    AudioObjectID mic = 0;
};

} // namespace qm
