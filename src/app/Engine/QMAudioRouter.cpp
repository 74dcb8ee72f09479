/*
 * Sets up and undoes the routing that lets system sound be captured while it still plays on the
 * real output. Switching finds both devices, builds or reuses the multi-output device, moves the
 * default input and schedules the output change; the delayed step checks the device again and
 * either completes the change or rolls back. A stored aggregate ID marks the routing as active,
 * and the stored output and input are what the restore step returns to. This state has no lock and
 * relies on a single thread.
 */
#include "app/Engine/QMAudioRouter.h"

#include "platform/audioserver/AudioServer.h"
#include "platform/log/Log.h"

using qm::CFRef;
using qm::Log;

namespace {

AudioObjectPropertyAddress globalAddress(AudioObjectPropertySelector selector)
{
    return {selector, kAudioObjectPropertyScopeGlobal, kAudioObjectPropertyElementMain};
}

// How a failed status reads when it is reported as an error of the operating system's status domain.
QString statusDescription(OSStatus status)
{
    return QStringLiteral("The operation couldn’t be completed. (OSStatus error %1.)").arg(status);
}

bool textEquals(CFTypeRef value, const QString& text)
{
    return qm::cfqt::isString(value) && qm::cfqt::toQString(value) == text;
}

// The boolean value of a number (or a boolean); none for anything else.
std::optional<bool> boolValue(CFTypeRef value)
{
    if (!value)
        return std::nullopt;
    if (CFGetTypeID(value) == CFBooleanGetTypeID())
        return CFBooleanGetValue(static_cast<CFBooleanRef>(value)) != 0;
    if (CFGetTypeID(value) == CFNumberGetTypeID()) {
        // Read as a double so that integer and floating-point numbers are both accepted; whatever
        // is not zero counts as true.
        double v = 0;
        CFNumberGetValue(static_cast<CFNumberRef>(value), kCFNumberDoubleType, &v);
        return v != 0;
    }
    return std::nullopt;
}

CFRef<CFStringRef> key(const char* text)
{
    return CFRef<CFStringRef>::adopt(CFStringCreateWithCString(kCFAllocatorDefault, text, kCFStringEncodingUTF8));
}

CFRef<CFNumberRef> number(int value)
{
    return CFRef<CFNumberRef>::adopt(CFNumberCreate(kCFAllocatorDefault, kCFNumberIntType, &value));
}

CFRef<CFMutableDictionaryRef> newDictionary()
{
    // These callbacks make the dictionary retain its keys and values, so `set` can pass
    // temporaries that are released at the end of the statement.
    return CFRef<CFMutableDictionaryRef>::adopt(CFDictionaryCreateMutable(kCFAllocatorDefault, 0,
        &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
}

void set(CFMutableDictionaryRef dict, const char* name, CFTypeRef value)
{
    CFDictionarySetValue(dict, key(name).get(), value);
}

} // namespace

QMAudioRouter& QMAudioRouter::shared()
{
    static QMAudioRouter router(qm::AudioServer::shared());
    return router;
}

QMAudioRouter::QMAudioRouter(qm::AudioServer& server, qm::Executor& mainQueue)
    : simply(server), mainQueue_(mainQueue), self_(std::make_shared<QMAudioRouter*>(this))
{
}

QMAudioRouter::~QMAudioRouter()
{
    // Only the delayed switch is cancelled. The default devices and the multi-output device stay
    // as they are unless `restoreDevices` was called before.
    if (pendingOutputSwitch_)
        pendingOutputSwitch_->cancel();
}

OSStatus QMAudioRouter::setDefaultDevice(AudioObjectPropertySelector selector, AudioObjectID deviceID)
{
    const auto address = globalAddress(selector);
    return simply.server().setPropertyData(kAudioObjectSystemObject, &address, 0, nullptr, sizeof deviceID, &deviceID);
}

CFRef<CFDictionaryRef> QMAudioRouter::multiOutputDescription(const QString& masterUID, const QString& secondUID) const
{
    auto master = CFRef<CFStringRef>::adopt(qm::cfqt::newString(masterUID));
    auto second = CFRef<CFStringRef>::adopt(qm::cfqt::newString(secondUID));
    // The order of the two sub-devices matters: the checks below expect the loopback at index 0
    // and the real output at index 1. The loopback is the master clock and needs no drift
    // correction, while the real output is corrected to follow it.
    auto loopback = newDictionary();
    set(loopback.get(), "uid", master.get());
    set(loopback.get(), "drift", number(0).get());
    auto output = newDictionary();
    set(output.get(), "uid", second.get());
    set(output.get(), "drift", number(1).get());
    const void* subs[] = {loopback.get(), output.get()};
    auto subDevices = CFRef<CFArrayRef>::adopt(CFArrayCreate(kCFAllocatorDefault, subs, 2, &kCFTypeArrayCallBacks));

    // With "stacked" set to 1 both sub-devices play the same channels; without it their channels
    // would be added up into one wider device.
    auto description = newDictionary();
    set(description.get(), "name", CFRef<CFStringRef>::adopt(qm::cfqt::newString("kez Multi-Output")).get());
    set(description.get(), "uid", CFRef<CFStringRef>::adopt(qm::cfqt::newString(aggregateUID)).get());
    set(description.get(), "subdevices", subDevices.get());
    set(description.get(), "master", master.get());
    set(description.get(), "stacked", number(1).get());
    return CFRef<CFDictionaryRef>::adopt(description.release());
}

void QMAudioRouter::switchToSystemAudio()
{
    // A second call while routed would find the loopback as the default input and so forget the
    // input to go back to.
    if (systemAggregateID_)
        return;

    std::optional<AudioDevice> voidwell;
    for (const auto& device : simply.allDevices()) {
        if (device.name() == voidwellDeviceName) {
            voidwell = device;
            break;
        }
    }
    const auto masterUID = voidwell ? voidwell->uid() : std::nullopt;
    const auto defaultOutput = simply.defaultOutputDevice();
    const auto realOutput = masterUID && defaultOutput ? resolveRealOutputDevice(*defaultOutput, *masterUID)
                                                       : std::nullopt;
    const auto realUID = realOutput ? realOutput->uid() : std::nullopt;
    // The two UIDs must differ: if the default output is the loopback itself, there is no real
    // output to hear the sound on. Nothing has been changed up to here, so giving up needs no
    // undo.
    if (!masterUID || !defaultOutput || !realUID || *realUID == *masterUID) {
        Log::line(QStringLiteral("❌ 找不到合法的 Voidwell 或输出设备"));
        return;
    }

    const auto id = createOrUpdateMultiOutputDevice(*masterUID, *realUID);
    if (!id)
        return;

    const auto previousInput = simply.defaultInputDevice();
    if (const OSStatus status = setDefaultDevice(kAudioHardwarePropertyDefaultInputDevice, voidwell->id())) {
        Log::line(QStringLiteral("⚠️ 设置输入失败: ") + statusDescription(status));
        // If the multi-output device is already the default output, it was there before this call
        // and is in use, so it is kept although the switch failed.
        if (defaultOutput->id() != *id)
            destroyAggregateDevice(*id);
        return;
    }

    // Recorded only once the input has moved, so a failed attempt leaves the router unrouted. If
    // the loopback was already the input there is nothing useful to return to, and the restore
    // falls back to a microphone.
    currentOutputDevice_ = realOutput;
    previousInputDevice_ = previousInput && previousInput->id() != voidwell->id() ? previousInput : std::nullopt;
    systemAggregateID_ = id;

    std::weak_ptr<QMAudioRouter*> weak = self_;
    // The values are copied because the locals are gone when the task runs. Locking the weak
    // pointer keeps only the small cell alive and not the router, so the task must run on the
    // thread that destroys the router.
    pendingOutputSwitch_ = mainQueue_.after(1.0, [weak, id = *id, master = *masterUID, real = *realUID] {
        if (auto self = weak.lock())
            (*self)->applyPendingOutputSwitch(id, master, real);
    });
}

void QMAudioRouter::applyPendingOutputSwitch(AudioObjectID aggregateID, const QString& masterUID,
    const QString& realOutputUID)
{
    // This work item is already running, so it is dropped and not cancelled; the restore calls
    // below then find nothing pending.
    pendingOutputSwitch_.reset();

    const auto device = simply.lookup(aggregateID);
    // The device may have vanished during the delay, and its ID alone does not prove identity, so
    // the UID is compared too.
    if (!device || device->uid() != aggregateUID) {
        Log::line(QStringLiteral("❌ 多输出设备未找到"));
        restoreDevices();
        return;
    }

    const auto composition = readAggregateComposition(aggregateID);
    const auto subs = composition ? validateMultiOutputComposition(composition.get(), masterUID) : std::nullopt;
    // The validation does not look at the real output's UID or the drift flags, so both are
    // checked here.
    if (!subs || !textEquals(qm::cfqt::value((*subs)[1].get(), "uid"), realOutputUID) || !driftFlagsValid(*subs)) {
        Log::line(QStringLiteral("❌ 多输出设备的漂移校正校验失败"));
        restoreDevices();
        return;
    }

    if (const auto output = simply.defaultOutputDevice(); output && output->id() == aggregateID)
        return;

    if (const OSStatus status = setDefaultDevice(kAudioHardwarePropertyDefaultOutputDevice, aggregateID)) {
        Log::line(QStringLiteral("⚠️ 设置聚合输出失败: ") + statusDescription(status));
        restoreDevices();
        return;
    }
    Log::line(QStringLiteral("✅ 设置聚合设备为默认输出"));
}

// Finds the device by its fixed UID. A missing one is created, one with the wanted pair is reused
// or has its drift flags repaired, and a different one is rewritten unless it is the default
// output. On an empty result the reason is in the log.
std::optional<AudioObjectID> QMAudioRouter::createOrUpdateMultiOutputDevice(const QString& masterUID,
    const QString& secondUID)
{
    const auto description = multiOutputDescription(masterUID, secondUID);

    std::optional<AudioDevice> existing;
    for (const auto& device : simply.allDevices()) {
        if (device.uid() == aggregateUID) {
            existing = device;
            break;
        }
    }

    if (!existing) {
        AudioObjectID newID = kAudioObjectUnknown;
        if (const OSStatus status = simply.server().createAggregateDevice(description.get(), &newID)) {
            Log::line(QStringLiteral("❌ 创建聚合设备失败，状态码: ") + QString::number(status));
            return std::nullopt;
        }
        return newID;
    }

    CFRef<CFDictionaryRef> toWrite;
    const auto composition = readAggregateComposition(existing->id());
    const auto subs = composition ? validateMultiOutputComposition(composition.get(), masterUID) : std::nullopt;
    if (subs && textEquals(qm::cfqt::value((*subs)[1].get(), "uid"), secondUID)) {
        if (driftFlagsValid(*subs))
            return existing->id();
        // Repair the drift flags in place: off on the loopback device, on for the real output.
        auto first = CFRef<CFMutableDictionaryRef>::adopt(
            CFDictionaryCreateMutableCopy(kCFAllocatorDefault, 0, (*subs)[0].get()));
        auto second = CFRef<CFMutableDictionaryRef>::adopt(
            CFDictionaryCreateMutableCopy(kCFAllocatorDefault, 0, (*subs)[1].get()));
        set(first.get(), "drift", number(0).get());
        set(second.get(), "drift", number(1).get());
        const void* both[] = {first.get(), second.get()};
        auto array = CFRef<CFArrayRef>::adopt(CFArrayCreate(kCFAllocatorDefault, both, 2, &kCFTypeArrayCallBacks));
        // Only the sub-device list of the copy is replaced, so the other keys of the composition
        // are kept.
        auto repaired = CFRef<CFMutableDictionaryRef>::adopt(
            CFDictionaryCreateMutableCopy(kCFAllocatorDefault, 0, composition.get()));
        set(repaired.get(), "subdevices", array.get());
        toWrite = CFRef<CFDictionaryRef>::adopt(repaired.release());
    } else {
        // A device in use is not rewritten under the running output.
        if (const auto output = simply.defaultOutputDevice(); output && output->id() == existing->id()) {
            Log::line(QStringLiteral("❌ 正在使用的多输出设备配置不匹配"));
            return std::nullopt;
        }
        toWrite = description;
    }

    // The property's value is the dictionary reference itself, so the call gets the address and
    // size of a pointer; `toWrite` keeps the dictionary alive meanwhile.
    const auto address = globalAddress(kAudioAggregateDevicePropertyComposition);
    CFDictionaryRef value = toWrite.get();
    if (const OSStatus status
        = simply.server().setPropertyData(existing->id(), &address, 0, nullptr, sizeof value, &value)) {
        Log::line(QStringLiteral("❌ 更新多输出设备配置失败，状态码: ") + QString::number(status));
        return std::nullopt;
    }
    return existing->id();
}

// An ordinary device is its own real output, and a foreign aggregate has none, which makes
// `switchToSystemAudio` give up. For the router's own device the second sub-device's UID is looked
// up among the present outputs, so an unplugged one gives an empty result.
std::optional<AudioDevice> QMAudioRouter::resolveRealOutputDevice(const AudioDevice& device,
    const QString& masterUID) const
{
    const auto uid = device.uid();
    if (!uid || *uid != aggregateUID) {
        if (device.isAggregateDevice())
            return std::nullopt;
        return device;
    }
    // A multi-output device left from an earlier interview: the real output is its second sub-device.
    const auto composition = readAggregateComposition(device.id());
    const auto subs = composition ? validateMultiOutputComposition(composition.get(), masterUID) : std::nullopt;
    if (!subs)
        return std::nullopt;
    const CFTypeRef secondUID = qm::cfqt::value((*subs)[1].get(), "uid");
    if (!qm::cfqt::isString(secondUID))
        return std::nullopt;
    const QString realUID = qm::cfqt::toQString(secondUID);
    for (const auto& candidate : simply.allOutputDevices()) {
        if (candidate.uid() == realUID && !candidate.isAggregateDevice())
            return candidate;
    }
    return std::nullopt;
}

std::optional<AudioDevice> QMAudioRouter::findMicrophone() const
{
    // Matches by name, in English regardless of case or in Chinese, and the first match wins: "USB
    // Microphone" qualifies, while a headset named without either word does not.
    for (const auto& device : simply.allDevices()) {
        const QString name = device.name().toLower();
        if ((name.contains(QStringLiteral("microphone")) || name.contains(QStringLiteral("麦克风")))
            && !device.isAggregateDevice())
            return device;
    }
    return std::nullopt;
}

void QMAudioRouter::setMode(QMInputMode newMode)
{
    mode = newMode;
    switch (newMode) {
    case QMInputMode::system:
        switchToSystemAudio();
        break;
    case QMInputMode::microphone: {
        const auto mic = findMicrophone();
        if (!mic) {
            Log::line(QStringLiteral("❌ 未找到麦克风设备"));
            break;
        }
        // Only the default input moves. An active system routing, its delayed switch included,
        // stays in place until `restoreDevices`.
        if (const OSStatus status = setDefaultDevice(kAudioHardwarePropertyDefaultInputDevice, mic->id()))
            Log::line(QStringLiteral("❌ 设置麦克风输入失败：") + statusDescription(status));
        else
            Log::line(QStringLiteral("✅ 切换到麦克风输入：") + mic->name());
        break;
    }
    case QMInputMode::screenCapture:
        Log::line(QStringLiteral("✅ 切换为录屏"));
        break;
    }
}

void QMAudioRouter::restoreDevices()
{
    // Cancelled first, so that the delayed switch does not run against devices already given back.
    if (pendingOutputSwitch_) {
        pendingOutputSwitch_->cancel();
        pendingOutputSwitch_.reset();
    }
    if (!systemAggregateID_ || !currentOutputDevice_)
        return;
    // The state is emptied before any device is touched, so a repeated call returns above and a
    // later switch can start anew.
    const AudioObjectID aggregateID = *std::exchange(systemAggregateID_, std::nullopt);
    const AudioDevice realOutput = *std::exchange(currentOutputDevice_, std::nullopt);

    // The output is moved only if it is still the multi-output device; another one chosen in the
    // meantime is left alone.
    if (const auto output = simply.defaultOutputDevice(); output && output->id() == aggregateID) {
        if (const OSStatus status = setDefaultDevice(kAudioHardwarePropertyDefaultOutputDevice, realOutput.id()))
            Log::line(QStringLiteral("⚠️ 恢复输出失败: ") + statusDescription(status));
        else
            Log::line(QStringLiteral("✅ 恢复原始输出设备"));
    }

    if (const auto input = simply.defaultInputDevice(); input && input->name() == voidwellDeviceName) {
        const auto mic = previousInputDevice_ ? previousInputDevice_ : findMicrophone();
        if (mic) {
            if (const OSStatus status = setDefaultDevice(kAudioHardwarePropertyDefaultInputDevice, mic->id()))
                Log::line(QStringLiteral("⚠️ 恢复麦克风失败：") + statusDescription(status));
            else
                Log::line(QStringLiteral("✅ 恢复麦克风输入：") + mic->name());
        }
    }

    // While it is still the default output (the output could not be moved back) the device stays.
    const auto output = simply.defaultOutputDevice();
    if (!output || output->id() != aggregateID) {
        // The UID check keeps a different device that now has this ID from being destroyed.
        if (const auto device = simply.lookup(aggregateID); device && device->uid() == aggregateUID)
            destroyAggregateDevice(aggregateID);
    }
    previousInputDevice_.reset();
}

CFRef<CFDictionaryRef> QMAudioRouter::readAggregateComposition(AudioObjectID deviceID) const
{
    const auto address = globalAddress(kAudioAggregateDevicePropertyComposition);
    CFTypeRef value = nullptr;
    UInt32 size = sizeof value;
    if (simply.server().getPropertyData(deviceID, &address, 0, nullptr, &size, &value) != kAudioHardwareNoError
        || !value)
        return {};
    // The caller owns the returned reference, so adopting it releases it on every path out. The
    // typed result below takes a reference of its own before this one is dropped.
    auto owned = CFRef<CFTypeRef>::adopt(value);
    if (CFGetTypeID(owned.get()) != CFDictionaryGetTypeID())
        return {};
    return CFRef<CFDictionaryRef>::retain(static_cast<CFDictionaryRef>(owned.get()));
}

// Accepts a stacked pair with the loopback as both master and first entry, and no separate clock
// device that would replace the master as time source. The second entry only has to be a
// dictionary; its UID and both drift flags are left to the callers.
std::optional<std::vector<CFRef<CFDictionaryRef>>> QMAudioRouter::validateMultiOutputComposition(
    CFDictionaryRef composition, const QString& masterUID) const
{
    if (!textEquals(qm::cfqt::value(composition, "master"), masterUID))
        return std::nullopt;
    const CFTypeRef clock = qm::cfqt::value(composition, "clock");
    if (qm::cfqt::isString(clock) && !qm::cfqt::toQString(clock).isEmpty())
        return std::nullopt;
    if (boolValue(qm::cfqt::value(composition, "stacked")) != true)
        return std::nullopt;
    const CFTypeRef subs = qm::cfqt::value(composition, "subdevices");
    if (!subs || CFGetTypeID(subs) != CFArrayGetTypeID() || CFArrayGetCount(static_cast<CFArrayRef>(subs)) != 2)
        return std::nullopt;
    std::vector<CFRef<CFDictionaryRef>> result;
    for (CFIndex i = 0; i < 2; ++i) {
        const void* sub = CFArrayGetValueAtIndex(static_cast<CFArrayRef>(subs), i);
        if (!sub || CFGetTypeID(sub) != CFDictionaryGetTypeID())
            return std::nullopt;
        result.push_back(CFRef<CFDictionaryRef>::retain(static_cast<CFDictionaryRef>(sub)));
    }
    if (!textEquals(qm::cfqt::value(result[0].get(), "uid"), masterUID))
        return std::nullopt;
    return result;
}

bool QMAudioRouter::driftFlagsValid(const std::vector<CFRef<CFDictionaryRef>>& subDevices) const
{
    if (subDevices.size() != 2)
        return false;
    const CFTypeRef first = qm::cfqt::value(subDevices[0].get(), "drift");
    const CFTypeRef second = qm::cfqt::value(subDevices[1].get(), "drift");
    // The two sides differ: a missing flag is accepted on the loopback, whereas the real output
    // needs an explicit true. A first flag that is neither number nor boolean is rejected, as an
    // empty optional does not equal false.
    return (!first || boolValue(first) == false) && boolValue(second) == true;
}

void QMAudioRouter::destroyAggregateDevice(AudioObjectID deviceID)
{
    // A failure is only logged; the next switch finds the remaining device by its UID.
    if (const OSStatus status = simply.server().destroyAggregateDevice(deviceID))
        Log::line(QStringLiteral("❌ 聚合设备销毁失败，状态码: ") + QString::number(status));
}
