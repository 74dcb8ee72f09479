/*
 * Loads one driver plug-in from its bundle folder and takes it apart again. `load` goes from the
 * bundle's info dictionary to the factory name, from there to the opened module, its factory
 * function, the driver interface and finally `Initialize` with a host made for this bundle. Each
 * step stores what it gained in the object straight away, so `close` can undo a half-finished load
 * as well as a complete one. `close` takes the pieces down in an order that keeps the module
 * mapped until the driver's last call has returned.
 */
#include "platform/audioserver/PlugInBundle.h"

#include "platform/audioserver/CFRef.h"
#include "platform/coreaudio/DispatchGlobal.h"

#include <dlfcn.h>

namespace qm {

namespace {
using Factory = void* (*)(CFAllocatorRef, CFUUIDRef);

// The string is created here and therefore owned here, so `adopt` releases it. Upper case gives
// both sides of a comparison one form, as UUIDs in an info file may be written either way.
QString uuidText(CFUUIDRef uuid)
{
    CFRef<CFStringRef> s = CFRef<CFStringRef>::adopt(CFUUIDCreateString(kCFAllocatorDefault, uuid));
    return cfqt::toQString(s.get()).toUpper();
}

// The factory function registered for the audio server plug-in type: CFPlugInTypes maps the type's
// UUID to factory UUIDs, CFPlugInFactories maps a factory UUID to the exported function's name.
QString factoryNameOf(CFBundleRef bundle)
{
    // Values got from the info dictionary are borrowed from the bundle, so they are neither
    // adopted nor released.
    auto types = static_cast<CFDictionaryRef>(CFBundleGetValueForInfoDictionaryKey(bundle, CFSTR("CFPlugInTypes")));
    auto factories =
        static_cast<CFDictionaryRef>(CFBundleGetValueForInfoDictionaryKey(bundle, CFSTR("CFPlugInFactories")));
    // The null checks come first because `CFGetTypeID` must not be given a null reference. The
    // type checks matter because an info file can hold any kind of value under these keys.
    if (!types || !factories || CFGetTypeID(types) != CFDictionaryGetTypeID()
        || CFGetTypeID(factories) != CFDictionaryGetTypeID())
        return {};
    const QString wanted = uuidText(kAudioServerPlugInTypeUUID);
    const CFIndex n = CFDictionaryGetCount(types);
    std::vector<const void*> keys(n), values(n);
    CFDictionaryGetKeysAndValues(types, keys.data(), values.data());
    for (CFIndex i = 0; i < n; ++i) {
        // An entry for the wanted type whose value is not an array is passed over like a foreign
        // type.
        if (cfqt::toQString(keys[i]).toUpper() != wanted || CFGetTypeID(values[i]) != CFArrayGetTypeID())
            continue;
        auto ids = static_cast<CFArrayRef>(values[i]);
        for (CFIndex j = 0; j < CFArrayGetCount(ids); ++j) {
            // The first factory ID that has a function name wins. With two IDs listed and only the
            // second present in `CFPlugInFactories`, the inner loop finds nothing for the first
            // and the second one's name is returned.
            const QString factoryUUID = cfqt::toQString(CFArrayGetValueAtIndex(ids, j)).toUpper();
            const CFIndex m = CFDictionaryGetCount(factories);
            std::vector<const void*> fkeys(m), fvalues(m);
            CFDictionaryGetKeysAndValues(factories, fkeys.data(), fvalues.data());
            for (CFIndex k = 0; k < m; ++k)
                if (cfqt::toQString(fkeys[k]).toUpper() == factoryUUID && cfqt::isString(fvalues[k]))
                    return cfqt::toQString(fvalues[k]);
        }
    }
    return {};
}
} // namespace

std::unique_ptr<PlugInBundle> PlugInBundle::load(const QString& bundlePath, PlugInStorage& storage, QString* error)
{
    // Returning through `fail` destroys `b`, whose destructor runs `close` on whatever was loaded
    // up to then. The members that were not reached are still null and are skipped there.
    auto fail = [&](const QString& why) -> std::unique_ptr<PlugInBundle> {
        if (error)
            *error = bundlePath + QStringLiteral(": ") + why;
        return nullptr;
    };
    std::unique_ptr<PlugInBundle> b(new PlugInBundle);
    b->path_ = bundlePath;

    CFRef<CFStringRef> path = CFRef<CFStringRef>::adopt(cfqt::newString(bundlePath));
    CFRef<CFURLRef> url =
        CFRef<CFURLRef>::adopt(CFURLCreateWithFileSystemPath(kCFAllocatorDefault, path.get(), kCFURLPOSIXPathStyle, true));
    // Kept as a raw reference that this object owns; `close` releases it.
    b->bundle_ = CFBundleCreate(kCFAllocatorDefault, url.get());
    if (!b->bundle_)
        return fail(QStringLiteral("no readable bundle with an identifier"));
    b->identifier_ = cfqt::toQString(CFBundleGetIdentifier(b->bundle_));

    b->factoryName_ = factoryNameOf(b->bundle_);
    if (b->factoryName_.isEmpty())
        return fail(QStringLiteral("no factory registered for the audio server plug-in type"));

    CFRef<CFURLRef> exe = CFRef<CFURLRef>::adopt(CFBundleCopyExecutableURL(b->bundle_));
    if (!exe)
        return fail(QStringLiteral("no executable named"));
    CFRef<CFStringRef> exePath = CFRef<CFStringRef>::adopt(CFURLCopyFileSystemPath(exe.get(), kCFURLPOSIXPathStyle));
    // `RTLD_NOW` resolves the module's symbols here, so an unresolved function makes the load fail
    // with a message instead of stopping the process at its first call.
    b->module_ = dlopen(cfqt::toQString(exePath.get()).toUtf8().constData(), RTLD_NOW | RTLD_LOCAL);
    if (!b->module_)
        return fail(QString::fromUtf8(dlerror()));

    auto factory = reinterpret_cast<Factory>(dlsym(b->module_, b->factoryName_.toUtf8().constData()));
    if (!factory)
        return fail(QStringLiteral("factory %1 not exported").arg(b->factoryName_));
    void* made = factory(kCFAllocatorDefault, kAudioServerPlugInTypeUUID);
    if (!made)
        return fail(QStringLiteral("factory gave no plug-in"));

    // The factory hands out an IUnknown-shaped reference; ask it for the driver interface proper.
    auto unknown = static_cast<AudioServerPlugInDriverRef>(made);
    // A successful `QueryInterface` hands over a reference of its own, which the `Release` in
    // `close` gives back.
    void* iface = nullptr;
    const HRESULT hr = (*unknown)->QueryInterface(unknown, CFUUIDGetUUIDBytes(kAudioServerPlugInDriverInterfaceUUID), &iface);
    if (hr != S_OK || !iface)
        return fail(QStringLiteral("no driver interface"));
    b->driver_ = static_cast<AudioServerPlugInDriverRef>(iface);

    // The host has to exist before `Initialize`, since the driver receives its address there and
    // may call it before returning. `driver_` is already set, so a failed `Initialize` still gets
    // its interface released.
    b->host_ = std::make_unique<PlugInHost>(b->identifier_, storage);
    const OSStatus st = (*b->driver_)->Initialize(b->driver_, b->host_->ref());
    if (st != kAudioHardwareNoError)
        return fail(QStringLiteral("Initialize failed with %1").arg(st));
    return b;
}

PlugInBundle::~PlugInBundle()
{
    close();
}

void PlugInBundle::close()
{
    // Tasks the driver queued may still call into the module or the host: let them finish first.
    drainDriverTasks(5.0);
    // `Release` runs code inside the module, so it must come before `dlclose`.
    if (driver_)
        (*driver_)->Release(driver_);
    driver_ = nullptr;
    if (module_)
        dlclose(module_);
    // Clearing each member after its release makes a repeated `close` pass over it.
    module_ = nullptr;
    if (bundle_)
        CFRelease(bundle_);
    bundle_ = nullptr;
    // The host goes last because the driver was given its address and can use it up to its final
    // `Release`.
    host_.reset();
}

bool PlugInBundle::drainDriverTasks(double timeoutSeconds)
{
    return qm::ca::drainGlobalQueue(timeoutSeconds);
}

} // namespace qm
