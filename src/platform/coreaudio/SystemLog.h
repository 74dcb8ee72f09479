#pragma once
// The system log, for the few messages a plug-in logs. Tests capture what is logged.

#include "platform/corefoundation/CFBase.h"

#include <functional>
#include <string_view>

namespace qm::ca {

// Logs one message at notice level (to syslog, or to the sink a test put in place).
QM_CF_EXPORT void systemLogNotice(std::string_view message);
// Replaces where messages go; an empty function restores syslog.
QM_CF_EXPORT void setSystemLogSink(std::function<void(std::string_view)> sink);

} // namespace qm::ca
