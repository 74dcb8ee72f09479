#pragma once
// Property lists as JSON text: the bundles' info files and the hosts' persisted storage.
// Objects become dictionaries with string keys, arrays arrays, strings strings, numbers numbers
// (integers stay integers), true and false booleans; null is not a property-list value.

#include "platform/corefoundation/CFBase.h"

#include <string>
#include <string_view>

namespace qm::cf {

// A new property list, or NULL when the text is not valid JSON (or holds a null).
QM_CF_EXPORT CFPropertyListRef createPropertyListFromJson(std::string_view text);
// The JSON text of a property list; false when it holds anything else than the types above.
QM_CF_EXPORT bool writeJson(CFPropertyListRef plist, std::string& out);

} // namespace qm::cf
