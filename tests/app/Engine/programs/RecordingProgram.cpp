// Records, through the application's own recorder and file writer, from a scripted input queue
// into "<documents>/AI面试240301_142233.wav" (named as an interview's recording) until something
// ends the process. After every tenth frame that has reached the file it prints "captured <frames>". Sample n of the recording is the 16-bit value
// of n * 97. With a frame count, the audio stops coming after that many frames while the
// recording stays open.
#include "../FakeAudioQueue.h"

#include "app/Engine/QMRecorderManager.h"
#include "platform/dispatch/ManualExecutor.h"
#include "platform/paths/Paths.h"

#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

int main(int argc, char** argv)
{
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: %s <documents folder> [frames]\n", argv[0]);
        return 2;
    }
    const long last = argc == 3 ? std::atol(argv[2]) : -1;
    FakeAudioQueueFactory queues;
    qm::ManualExecutor main;
    qm::Paths paths(QString::fromLocal8Bit(argv[1]));
    QMRecorderManager manager(queues, main, paths);
    if (!manager.startRecording(QStringLiteral("AI面试240301_142233.wav")) || !queues.current)
        return 1;
    std::vector<int16_t> samples(320);
    for (long frame = 0;; ++frame) {
        while (frame == last)
            std::this_thread::sleep_for(std::chrono::seconds(1));
        for (std::size_t i = 0; i < samples.size(); ++i)
            samples[i] = int16_t((frame * 320 + long(i)) * 97);
        if (!queues.current->deliver(QByteArray(reinterpret_cast<const char*>(samples.data()), 640)))
            return 1;
        if (frame % 10 == 9 || frame + 1 == last) {
            manager.writeQueue().sync([] {});
            std::printf("captured %ld\n", frame + 1);
            std::fflush(stdout);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}
