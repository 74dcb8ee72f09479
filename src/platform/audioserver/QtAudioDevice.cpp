/*
 * Moves float samples between the server's IO calls and Qt Multimedia through a queue guarded by a
 * mutex. For an input, the Qt thread appends what the source delivers and read() takes it out; for
 * an output, write() appends and a timer on the Qt thread feeds the sink. Each object serves one
 * direction, chosen by whether it has input channels. start() creates the thread and the Qt
 * objects and stop() takes them down, both waiting for the Qt thread to do its part.
 */
#include "platform/audioserver/QtAudioDevice.h"

#include "platform/audioserver/SilentDevice.h"

#include <QAudioFormat>
#include <QAudioSink>
#include <QAudioSource>
#include <QCoreApplication>
#include <QIODevice>
#include <QMediaDevices>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <cstring>

namespace qm {

namespace {
constexpr Float64 kRate = 48000;
// At most half a second waits in either direction; older samples are dropped.
constexpr std::size_t kMaxQueuedFrames = 24000;

QAudioFormat formatFor(UInt32 channels)
{
    QAudioFormat format;
    format.setSampleRate(static_cast<int>(kRate));
    format.setChannelCount(static_cast<int>(channels));
    format.setSampleFormat(QAudioFormat::Float);
    return format;
}

HardwareDevice::Info builtIn(const char* name, const char* uid, bool input)
{
    HardwareDevice::Info info;
    info.name = QString::fromUtf8(name);
    info.uid = QString::fromUtf8(uid);
    info.manufacturer = QStringLiteral("Quillmate");
    (input ? info.inputChannels : info.outputChannels) = input ? 1 : 2;
    info.sampleRate = kRate;
    info.transportType = 0x626c746e; // 'bltn'
    return info;
}
} // namespace

QtAudioDevice::QtAudioDevice(Info info, QAudioDevice device) : HardwareDevice(std::move(info)), device_(std::move(device))
{
}

QtAudioDevice::~QtAudioDevice()
{
    // The callbacks on the Qt thread capture this object and use its queue and mutex, so they have
    // to end before the members are destroyed.
    stop();
}

std::shared_ptr<HardwareDevice> QtAudioDevice::builtInMicrophone()
{
    auto info = builtIn("Built-in Microphone", "BuiltInMicrophoneDevice", true);
    // Without an application object, or without a default device, the same name and UID are served
    // by a silent device, so callers always get a device.
    if (QCoreApplication::instance()) {
        const QAudioDevice device = QMediaDevices::defaultAudioInput();
        if (!device.isNull())
            return std::make_shared<QtAudioDevice>(info, device);
    }
    return std::make_shared<SilentDevice>(info);
}

std::shared_ptr<HardwareDevice> QtAudioDevice::builtInOutput()
{
    auto info = builtIn("Built-in Output", "BuiltInSpeakerDevice", false);
    if (QCoreApplication::instance()) {
        const QAudioDevice device = QMediaDevices::defaultAudioOutput();
        if (!device.isNull())
            return std::make_shared<QtAudioDevice>(info, device);
    }
    return std::make_shared<SilentDevice>(info);
}

void QtAudioDevice::start()
{
    // A second start changes nothing; one stop() ends the device however often it was started.
    if (thread_)
        return;
    thread_ = new QThread;
    thread_->setObjectName(QStringLiteral("qm.audio.qt"));
    // Made without a parent, since Qt refuses to move an object that has one to another thread.
    context_ = new QObject;
    context_->moveToThread(thread_);
    thread_->start();
    // Waits until the Qt objects are set up. The thread's event loop must be running for this, and
    // calling it from that same thread would deadlock.
    QMetaObject::invokeMethod(context_, [this] { startOnThread(); }, Qt::BlockingQueuedConnection);
}

void QtAudioDevice::startOnThread()
{
    const QAudioFormat format = formatFor(static_cast<UInt32>(channels()));
    if (isInput()) {
        auto* source = new QAudioSource(device_, format, context_);
        QIODevice* io = source->start();
        // The failure isn't reported to the caller: the thread stays up, the queue stays empty and
        // read() gives zeros.
        if (!io)
            return;
        QObject::connect(io, &QIODevice::readyRead, context_, [this, io] {
            const QByteArray bytes = io->readAll();
            const auto* samples = reinterpret_cast<const Float32*>(bytes.constData());
            const std::size_t n = static_cast<std::size_t>(bytes.size()) / sizeof(Float32);
            std::lock_guard lock(mutex_);
            fifo_.insert(fifo_.end(), samples, samples + n);
            // The queue counts samples, not frames: 24000 for one channel, 48000 for two.
            const std::size_t limit = kMaxQueuedFrames * channels();
            if (fifo_.size() > limit)
                fifo_.erase(fifo_.begin(), fifo_.begin() + static_cast<std::ptrdiff_t>(fifo_.size() - limit));
        });
    } else {
        auto* sink = new QAudioSink(device_, format, context_);
        QIODevice* io = sink->start();
        if (!io)
            return;
        auto* timer = new QTimer(context_);
        QObject::connect(timer, &QTimer::timeout, context_, [this, sink, io] {
            std::vector<Float32> chunk;
            {
                std::lock_guard lock(mutex_);
                const std::size_t room = static_cast<std::size_t>(sink->bytesFree()) / sizeof(Float32);
                // Takes whole frames only, so that left and right stay in step: with two channels
                // and room for 1025 samples, at most 1024 are taken.
                const std::size_t n = std::min(room - room % channels(), fifo_.size());
                chunk.assign(fifo_.begin(), fifo_.begin() + static_cast<std::ptrdiff_t>(n));
                fifo_.erase(fifo_.begin(), fifo_.begin() + static_cast<std::ptrdiff_t>(n));
            }
            // Written after the lock is released, so a slow sink doesn't hold up write() on the IO
            // thread.
            if (!chunk.empty())
                io->write(reinterpret_cast<const char*>(chunk.data()), static_cast<qint64>(chunk.size() * sizeof(Float32)));
        });
        // Every 5 ms, which is about 240 frames at 48000 Hz; each tick fills whatever room the
        // sink has.
        timer->start(5);
    }
}

void QtAudioDevice::stop()
{
    if (!thread_)
        return;
    QMetaObject::invokeMethod(context_, [this] { stopOnThread(); }, Qt::BlockingQueuedConnection);
    // Quit only after the queued teardown has run, because that call needs the event loop.
    thread_->quit();
    thread_->wait();
    delete context_; // its thread has finished: safe to delete from here
    delete thread_;
    thread_ = nullptr;
    context_ = nullptr;
    std::lock_guard lock(mutex_);
    // Old samples must not be heard after a later start.
    fifo_.clear();
}

void QtAudioDevice::stopOnThread()
{
    // Stops and deletes the source or sink and the timer, on the thread that owns them.
    qDeleteAll(context_->children());
}

// Fills the whole request and never waits for more sound: if 512 mono frames are asked for and 300
// are queued, 300 are copied and 212 are zero. The sample time is ignored; samples leave in
// arrival order.
void QtAudioDevice::read(Float64, UInt32 frames, Float32* out)
{
    const std::size_t wanted = static_cast<std::size_t>(frames) * channels();
    std::lock_guard lock(mutex_);
    const std::size_t n = std::min(wanted, fifo_.size());
    std::copy(fifo_.begin(), fifo_.begin() + static_cast<std::ptrdiff_t>(n), out);
    fifo_.erase(fifo_.begin(), fifo_.begin() + static_cast<std::ptrdiff_t>(n));
    std::fill(out + n, out + wanted, 0.0f);
}

void QtAudioDevice::write(Float64, UInt32 frames, const Float32* in)
{
    const std::size_t n = static_cast<std::size_t>(frames) * channels();
    std::lock_guard lock(mutex_);
    fifo_.insert(fifo_.end(), in, in + n);
    const std::size_t limit = kMaxQueuedFrames * channels();
    // Drops the oldest samples, so delay stays bounded when the sink drains too slowly or never
    // started.
    if (fifo_.size() > limit)
        fifo_.erase(fifo_.begin(), fifo_.begin() + static_cast<std::ptrdiff_t>(fifo_.size() - limit));
}

} // namespace qm
