/*
 * Implements a reference-counted dictionary as a vector of key and value pointers, with two flags,
 * fixed at creation, that say whether keys and values are retained. Lookups go through indexOf,
 * which scans the entries and compares keys with sameKey. Setting, adding and removing search
 * first, so a key gets one entry, and then use add and drop to keep references balanced. Values
 * handed out by the getters are borrowed. There is no lock here, so callers that share a changing
 * dictionary must serialize access.
 */
#include "platform/corefoundation/CFDictionary.h"
#include "platform/corefoundation/CFObject.h"

#include <utility>
#include <vector>

// These three differ in address only. Creation tests for null alone, so the copy-string variant
// also retains its keys and does not copy them.
const CFDictionaryKeyCallBacks kCFTypeDictionaryKeyCallBacks = {0};
const CFDictionaryKeyCallBacks kCFCopyStringDictionaryKeyCallBacks = {0};
const CFDictionaryValueCallBacks kCFTypeDictionaryValueCallBacks = {0};

// Entries in insertion order; the dictionaries of this system are small, a linear search is enough.
struct __CFDictionary : qm::cf::Object {
    __CFDictionary(bool retainKeys, bool retainValues)
        : Object(qm::cf::kDictionaryType), retainsKeys(retainKeys), retainsValues(retainValues)
    {
    }
    ~__CFDictionary() override
    {
        for (auto& [k, v] : entries)
            drop(k, v);
    }
    bool equals(const Object& other) const override
    {
        const auto& o = static_cast<const __CFDictionary&>(other);
        if (entries.size() != o.entries.size())
            return false;
        // Insertion order does not matter: {a = 1, b = 2} equals {b = 2, a = 1}. With equal sizes
        // and no repeated keys, looking up this side's keys in the other is enough.
        for (const auto& [k, v] : entries) {
            const void* ov = o.find(k);
            if (!ov || !(ov == v || (retainsValues && o.retainsValues && CFEqual(ov, v))))
                return false;
        }
        return true;
    }
    // Equal dictionaries have equal sizes, so this agrees with equals. Adding or removing an entry
    // changes the hash.
    CFHashCode hash() const override { return entries.size(); }
    std::string describe() const override
    {
        std::string s = "{";
        for (size_t i = 0; i < entries.size(); ++i) {
            if (i)
                s += ", ";
            // A key or value that is not retained may be any pointer, so it is printed as "?" and
            // not followed.
            s += retainsKeys ? qm::cf::checked(entries[i].first)->describe() : std::string("?");
            s += " = ";
            s += retainsValues ? qm::cf::checked(entries[i].second)->describe() : std::string("?");
        }
        return s + "}";
    }

    bool sameKey(const void* a, const void* b) const
    {
        // The null tests keep a null key away from CFEqual; it can match only another null. Keys
        // that are not retained match by address alone.
        return a == b || (retainsKeys && a && b && CFEqual(a, b));
    }
    long indexOf(const void* key) const
    {
        for (size_t i = 0; i < entries.size(); ++i) {
            if (sameKey(entries[i].first, key))
                return static_cast<long>(i);
        }
        return -1;
    }
    const void* find(const void* key) const
    {
        const long i = indexOf(key);
        // A missing key and a stored null value both give null; indexOf tells them apart.
        return i < 0 ? nullptr : entries[static_cast<size_t>(i)].second;
    }
    void drop(const void* k, const void* v) const
    {
        if (retainsKeys)
            CFRelease(k);
        if (retainsValues)
            CFRelease(v);
    }
    // Appends without looking for the key, so the caller must already know that it is absent.
    // CFRetain aborts on NULL, so a retained key or value cannot be null.
    void add(const void* k, const void* v)
    {
        if (retainsKeys)
            CFRetain(k);
        if (retainsValues)
            CFRetain(v);
        entries.emplace_back(k, v);
    }

    const bool retainsKeys;
    const bool retainsValues;
    std::vector<std::pair<const void*, const void*>> entries;
};

namespace {
const __CFDictionary* dictionary(CFDictionaryRef d)
{
    return qm::cf::as<__CFDictionary>(d, qm::cf::kDictionaryType);
}
__CFDictionary* mutableDictionary(CFMutableDictionaryRef d)
{
    return qm::cf::asMutable<__CFDictionary>(d, qm::cf::kDictionaryType);
}
} // namespace

using namespace qm::cf;

extern "C" {

CFTypeID CFDictionaryGetTypeID(void)
{
    return kDictionaryType;
}

CFDictionaryRef CFDictionaryCreate(CFAllocatorRef alloc, const void** keys, const void** values, CFIndex numValues,
                                   const CFDictionaryKeyCallBacks* keyCallBacks,
                                   const CFDictionaryValueCallBacks* valueCallBacks)
{
    CFMutableDictionaryRef d = CFDictionaryCreateMutable(alloc, numValues, keyCallBacks, valueCallBacks);
    // Setting makes the last duplicate win while the entry keeps its first position: keys a, b, a
    // with values 1, 2, 3 give {a = 3, b = 2}.
    for (CFIndex i = 0; i < numValues; ++i)
        CFDictionarySetValue(d, keys[i], values[i]);
    return d;
}

CFMutableDictionaryRef CFDictionaryCreateMutable(CFAllocatorRef, CFIndex capacity,
                                                 const CFDictionaryKeyCallBacks* keyCallBacks,
                                                 const CFDictionaryValueCallBacks* valueCallBacks)
{
    auto* d = new __CFDictionary(keyCallBacks != nullptr, valueCallBacks != nullptr);
    // The capacity only reserves memory; it does not limit the number of entries.
    if (capacity > 0)
        d->entries.reserve(static_cast<size_t>(capacity));
    return track(d);
}

CFMutableDictionaryRef CFDictionaryCreateMutableCopy(CFAllocatorRef alloc, CFIndex capacity, CFDictionaryRef source)
{
    const __CFDictionary* src = dictionary(source);
    // The copy inherits both retain flags. It is shallow: the keys and values are shared, with
    // references of its own where a flag is set.
    CFMutableDictionaryRef d =
        CFDictionaryCreateMutable(alloc, capacity, src->retainsKeys ? &kCFTypeDictionaryKeyCallBacks : nullptr,
                                  src->retainsValues ? &kCFTypeDictionaryValueCallBacks : nullptr);
    // Source keys are already distinct, so add can skip the search that CFDictionarySetValue would
    // repeat for each entry. Insertion order carries over.
    for (const auto& [k, v] : src->entries)
        mutableDictionary(d)->add(k, v);
    return d;
}

CFIndex CFDictionaryGetCount(CFDictionaryRef d)
{
    return static_cast<CFIndex>(dictionary(d)->entries.size());
}

const void* CFDictionaryGetValue(CFDictionaryRef d, const void* key)
{
    return dictionary(d)->find(key);
}

Boolean CFDictionaryGetValueIfPresent(CFDictionaryRef d, const void* key, const void** value)
{
    const __CFDictionary* dict = dictionary(d);
    // Works from the index and not the value, so a key stored with a null value still counts as
    // present.
    const long i = dict->indexOf(key);
    if (i < 0)
        return false;
    if (value)
        *value = dict->entries[static_cast<size_t>(i)].second;
    return true;
}

Boolean CFDictionaryContainsKey(CFDictionaryRef d, const void* key)
{
    return dictionary(d)->indexOf(key) >= 0;
}

void CFDictionaryGetKeysAndValues(CFDictionaryRef d, const void** keys, const void** values)
{
    const __CFDictionary* dict = dictionary(d);
    // Either array may be null to skip it; one that is given needs room for CFDictionaryGetCount
    // entries. Index i in both belongs to the same entry.
    for (size_t i = 0; i < dict->entries.size(); ++i) {
        if (keys)
            keys[i] = dict->entries[i].first;
        if (values)
            values[i] = dict->entries[i].second;
    }
}

void CFDictionarySetValue(CFMutableDictionaryRef d, const void* key, const void* value)
{
    __CFDictionary* dict = mutableDictionary(d);
    const long i = dict->indexOf(key);
    if (i < 0) {
        dict->add(key, value);
        return;
    }
    // Only the value is replaced. The entry keeps its position and its original key object, even
    // if the key passed in is a different, equal one.
    auto& slot = dict->entries[static_cast<size_t>(i)].second;
    // The new value is retained before the old one is released. If both are the same object and
    // the dictionary holds its last reference, the other order would free it.
    if (dict->retainsValues)
        CFRetain(value);
    const void* old = slot;
    slot = value;
    if (dict->retainsValues)
        CFRelease(old);
}

void CFDictionaryAddValue(CFMutableDictionaryRef d, const void* key, const void* value)
{
    __CFDictionary* dict = mutableDictionary(d);
    // An existing key keeps its value, unlike with CFDictionarySetValue.
    if (dict->indexOf(key) < 0)
        dict->add(key, value);
}

void CFDictionaryRemoveValue(CFMutableDictionaryRef d, const void* key)
{
    __CFDictionary* dict = mutableDictionary(d);
    const long i = dict->indexOf(key);
    if (i < 0)
        return;
    // A copy of the pair, since erasing shifts the later entries into its slot. The references are
    // dropped last, when the dictionary no longer points at objects the release may free.
    const auto entry = dict->entries[static_cast<size_t>(i)];
    dict->entries.erase(dict->entries.begin() + i);
    dict->drop(entry.first, entry.second);
}

void CFDictionaryRemoveAllValues(CFMutableDictionaryRef d)
{
    __CFDictionary* dict = mutableDictionary(d);
    auto old = std::move(dict->entries);
    // A moved-from vector is valid but its contents are unspecified, so clear makes it surely
    // empty before the releases run.
    dict->entries.clear();
    for (auto& [k, v] : old)
        dict->drop(k, v);
}

} // extern "C"
