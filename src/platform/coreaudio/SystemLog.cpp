/*
 * Hands each message to the sink if one is set, otherwise to syslog, under one mutex shared with
 * the setter.
 */
#include "platform/coreaudio/SystemLog.h"

#include <mutex>
#include <string>
#include <syslog.h>

namespace qm::ca {

namespace {
std::mutex gMutex;
std::function<void(std::string_view)> gSink;
} // namespace

void systemLogNotice(std::string_view message)
{
    std::lock_guard lock(gMutex);
    if (gSink) {
        // Runs under the lock, so a sink must not log or replace itself.
        gSink(message);
        return;
    }
    const std::string text(message);
    syslog(LOG_NOTICE, "%s", text.c_str());
}

void setSystemLogSink(std::function<void(std::string_view)> sink)
{
    std::lock_guard lock(gMutex);
    gSink = std::move(sink);
}

} // namespace qm::ca
