/*
 * Implements the table of C functions through which a plug-in calls back into the server. Each
 * callback finds its `PlugInHost` from the reference passed in, checks the arguments, then either
 * records what was sent or goes to the storage under the bundle's identifier. Notices and requests
 * are kept in two lists that share one mutex, because the plug-in adds to them on its threads
 * while the server reads or empties them on others. The hooks run after recording and outside that
 * mutex.
 */
#include "platform/audioserver/PlugInHost.h"

#include "platform/audioserver/CFRef.h"
#include "platform/audioserver/PlugInStorage.h"

#include <cstddef>

namespace qm {

PlugInHost::PlugInHost(QString bundleID, PlugInStorage& storage) : bundleID_(std::move(bundleID)), storage_(storage)
{
    // `self` casts the interface's address straight to `Glue`, which is right only while the
    // interface sits at offset 0.
    static_assert(offsetof(Glue, iface) == 0);
    // Zeroing the table first leaves any entry that is not assigned below null instead of
    // undefined.
    glue_.iface = {};
    glue_.iface.PropertiesChanged = &PlugInHost::propertiesChanged;
    glue_.iface.CopyFromStorage = &PlugInHost::copyFromStorage;
    glue_.iface.WriteToStorage = &PlugInHost::writeToStorage;
    glue_.iface.DeleteFromStorage = &PlugInHost::deleteFromStorage;
    glue_.iface.RequestDeviceConfigurationChange = &PlugInHost::requestDeviceConfigurationChange;
    glue_.self = this;
}

// A null reference gives null, which the callbacks answer with an error. Any other pointer must
// come from `ref()`, as nothing here can tell a foreign one apart.
PlugInHost* PlugInHost::self(AudioServerPlugInHostRef host)
{
    return host ? reinterpret_cast<const Glue*>(host)->self : nullptr;
}

std::vector<PropertyNotice> PlugInHost::notices() const
{
    std::lock_guard lock(mutex_);
    // The caller gets a copy made under the lock, so it can go through the list while the plug-in
    // adds more.
    return notices_;
}

void PlugInHost::clearNotices()
{
    std::lock_guard lock(mutex_);
    notices_.clear();
}

std::vector<ConfigurationChangeRequest> PlugInHost::pendingConfigurationChanges() const
{
    std::lock_guard lock(mutex_);
    return requests_;
}

std::vector<ConfigurationChangeRequest> PlugInHost::takeConfigurationChanges()
{
    std::lock_guard lock(mutex_);
    // Reading and emptying happen under one lock, so a request arriving meanwhile lands either in
    // this batch or in the next, and is neither lost nor returned twice.
    return std::exchange(requests_, {});
}

OSStatus PlugInHost::propertiesChanged(AudioServerPlugInHostRef host, AudioObjectID objectID, UInt32 numberAddresses,
                                       const AudioObjectPropertyAddress* addresses)
{
    PlugInHost* h = self(host);
    if (!h || (numberAddresses > 0 && !addresses))
        return kAudioHardwareIllegalOperationError;
    // The addresses are copied because the notice outlives the call, while the array belongs to
    // the plug-in. A count of zero is accepted even with a null array and gives an empty list.
    PropertyNotice notice{objectID, std::vector<AudioObjectPropertyAddress>(addresses, addresses + numberAddresses)};
    {
        std::lock_guard lock(h->mutex_);
        h->notices_.push_back(notice);
    }
    // The lock is released by now, so a hook may call `notices` or `clearNotices`; with the mutex
    // still held that would deadlock. The hook gets the local copy, which stays valid even if the
    // list is cleared.
    if (h->onPropertiesChanged)
        h->onPropertiesChanged(notice);
    return kAudioHardwareNoError;
}

OSStatus PlugInHost::copyFromStorage(AudioServerPlugInHostRef host, CFStringRef key, CFPropertyListRef* outData)
{
    PlugInHost* h = self(host);
    // Without `outData` there is nowhere to put an answer. Once it is known to be there it is set
    // to null, so a bad key leaves no stale pointer behind.
    if (!h || !outData)
        return kAudioHardwareIllegalOperationError;
    *outData = nullptr;
    if (!cfqt::isString(key))
        return kAudioHardwareIllegalOperationError;
    // A missing key gives NULL with success: the plug-in has to cope with an empty store.
    *outData = h->storage_.copy(h->bundleID_, cfqt::toQString(key));
    return kAudioHardwareNoError;
}

OSStatus PlugInHost::writeToStorage(AudioServerPlugInHostRef host, CFStringRef key, CFPropertyListRef data)
{
    PlugInHost* h = self(host);
    if (!h || !cfqt::isString(key))
        return kAudioHardwareIllegalOperationError;
    return h->storage_.write(h->bundleID_, cfqt::toQString(key), data) ? kAudioHardwareNoError
                                                                       : kAudioHardwareIllegalOperationError;
}

OSStatus PlugInHost::deleteFromStorage(AudioServerPlugInHostRef host, CFStringRef key)
{
    PlugInHost* h = self(host);
    if (!h || !cfqt::isString(key))
        return kAudioHardwareIllegalOperationError;
    // The outcome of the removal is not passed on, so the plug-in gets success for any valid key.
    h->storage_.remove(h->bundleID_, cfqt::toQString(key));
    return kAudioHardwareNoError;
}

OSStatus PlugInHost::requestDeviceConfigurationChange(AudioServerPlugInHostRef host, AudioObjectID deviceID,
                                                      UInt64 changeAction, void* changeInfo)
{
    PlugInHost* h = self(host);
    if (!h)
        return kAudioHardwareIllegalOperationError;
    {
        std::lock_guard lock(h->mutex_);
        // `changeAction` and `changeInfo` are stored as they came and not interpreted; only the
        // pointer is kept, not what it points to.
        h->requests_.push_back({deviceID, changeAction, changeInfo});
    }
    // The hook carries no request; its receiver fetches the list with `takeConfigurationChanges`,
    // which needs the lock released above. Success tells the plug-in that the request was
    // recorded, not that the change was made.
    if (h->onConfigurationChangeRequested)
        h->onConfigurationChangeRequested();
    return kAudioHardwareNoError;
}

} // namespace qm
