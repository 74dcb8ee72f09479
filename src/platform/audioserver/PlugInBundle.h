#pragma once

#include "platform/audioserver/PlugInHost.h"
#include "platform/corefoundation/CFBundle.h"

#include <QString>
#include <memory>

namespace qm {

// One loaded driver plug-in: its bundle folder ("<name>.driver/Contents/Info.json" and the module
// it names), the module opened with RTLD_LOCAL (so that two plug-ins never share state), the
// factory named in the info file for the audio server plug-in type, the driver interface it gives,
// and its host. `load` leaves the driver initialised; destruction takes it apart again: queued
// driver tasks are drained, the interface released and the module closed. The server stops the
// plug-in's IO before it lets a bundle go. A test that put a manual executor in place of the global
// queue runs it empty first: its tasks would otherwise call into the closed module.
class PlugInBundle {
public:
    // NULL (with the reason in `error`) when any step fails; nothing stays loaded then.
    static std::unique_ptr<PlugInBundle> load(const QString& bundlePath, PlugInStorage& storage,
                                              QString* error = nullptr);
    ~PlugInBundle();
    PlugInBundle(const PlugInBundle&) = delete;
    PlugInBundle& operator=(const PlugInBundle&) = delete;

    AudioServerPlugInDriverRef driver() const { return driver_; }
    PlugInHost& host() { return *host_; }
    const QString& identifier() const { return identifier_; }
    const QString& path() const { return path_; }
    const QString& factoryName() const { return factoryName_; }

    // Waits until no task the plug-ins queued on the default global queue is still waiting or
    // running; false when some still are after `timeoutSeconds`.
    static bool drainDriverTasks(double timeoutSeconds);

private:
    PlugInBundle() = default;
    void close();

    QString path_;
    QString identifier_;
    QString factoryName_;
    CFBundleRef bundle_ = nullptr;
    void* module_ = nullptr;
    AudioServerPlugInDriverRef driver_ = nullptr;
    std::unique_ptr<PlugInHost> host_;
};

} // namespace qm
