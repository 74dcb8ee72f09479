/*
 * Implements a reference-counted array as a vector of raw pointers plus one flag, fixed at
 * creation, that says whether the array owns a reference to each value. The C functions turn the
 * handle into the object, check the index or range, and then change the vector. Values enter
 * through keep and leave through drop, so the retains and releases stay balanced. There is no lock
 * here, so callers that share a changing array must serialize access.
 */
#include "platform/corefoundation/CFArray.h"
#include "platform/corefoundation/CFObject.h"

#include <vector>

const CFArrayCallBacks kCFTypeArrayCallBacks = {0};

struct __CFArray : qm::cf::Object {
    explicit __CFArray(bool retains) : Object(qm::cf::kArrayType), retainsValues(retains) {}
    ~__CFArray() override
    {
        for (const void* v : values)
            drop(v);
    }
    bool equals(const Object& other) const override
    {
        const auto& o = static_cast<const __CFArray&>(other);
        if (values.size() != o.values.size())
            return false;
        for (size_t i = 0; i < values.size(); ++i) {
            // Identical pointers match at once. CFEqual is tried only on retained values, since
            // others need not be objects at all.
            if (values[i] != o.values[i] && !(retainsValues && CFEqual(values[i], o.values[i])))
                return false;
        }
        return true;
    }
    // Equal arrays have equal sizes, so this agrees with equals. The hash changes when values are
    // added or removed.
    CFHashCode hash() const override { return values.size(); }
    std::string describe() const override
    {
        std::string s = "(";
        for (size_t i = 0; i < values.size(); ++i) {
            if (i)
                s += ", ";
            // A value that is not retained may be any pointer, so it is printed as "?" and not
            // followed.
            s += retainsValues ? qm::cf::checked(values[i])->describe() : std::string("?");
        }
        return s + ")";
    }

    void keep(const void* v) const
    {
        if (retainsValues)
            CFRetain(v);
    }
    void drop(const void* v) const
    {
        if (retainsValues)
            CFRelease(v);
    }

    const bool retainsValues;
    std::vector<const void*> values;
};

namespace {
__CFArray* mutableArray(CFMutableArrayRef a)
{
    return qm::cf::asMutable<__CFArray>(a, qm::cf::kArrayType);
}
const __CFArray* array(CFArrayRef a)
{
    return qm::cf::as<__CFArray>(a, qm::cf::kArrayType);
}
void checkIndex(const __CFArray* a, CFIndex index, bool allowEnd)
{
    const auto n = static_cast<CFIndex>(a->values.size());
    // With 3 values, reading or removing accepts 0 to 2, while inserting (allowEnd) also accepts
    // 3, which appends.
    if (index < 0 || index > n || (!allowEnd && index == n))
        qm::cf::fatal("array index out of range");
}
} // namespace

using namespace qm::cf;

extern "C" {

CFTypeID CFArrayGetTypeID(void)
{
    return kArrayType;
}

CFArrayRef CFArrayCreate(CFAllocatorRef alloc, const void** values, CFIndex numValues, const CFArrayCallBacks* callBacks)
{
    CFMutableArrayRef a = CFArrayCreateMutable(alloc, numValues, callBacks);
    for (CFIndex i = 0; i < numValues; ++i)
        CFArrayAppendValue(a, values[i]);
    return a;
}

CFMutableArrayRef CFArrayCreateMutable(CFAllocatorRef, CFIndex capacity, const CFArrayCallBacks* callBacks)
{
    // Any non-null call-backs make the array retain; their contents are not read.
    auto* a = new __CFArray(callBacks != nullptr);
    if (capacity > 0)
        a->values.reserve(static_cast<size_t>(capacity));
    return track(a);
}

CFMutableArrayRef CFArrayCreateMutableCopy(CFAllocatorRef alloc, CFIndex capacity, CFArrayRef source)
{
    const __CFArray* src = array(source);
    // The copy is shallow: it shares the values and takes its own references if the source
    // retains.
    CFMutableArrayRef a = CFArrayCreateMutable(alloc, capacity, src->retainsValues ? &kCFTypeArrayCallBacks : nullptr);
    for (const void* v : src->values)
        CFArrayAppendValue(a, v);
    return a;
}

CFIndex CFArrayGetCount(CFArrayRef a)
{
    return static_cast<CFIndex>(array(a)->values.size());
}

const void* CFArrayGetValueAtIndex(CFArrayRef a, CFIndex index)
{
    const __CFArray* arr = array(a);
    checkIndex(arr, index, false);
    return arr->values[static_cast<size_t>(index)];
}

Boolean CFArrayContainsValue(CFArrayRef a, CFRange range, const void* value)
{
    const __CFArray* arr = array(a);
    const auto n = static_cast<CFIndex>(arr->values.size());
    // Comparing the length with n - location avoids overflow in location + length. With 5 values
    // and location 3, lengths up to 2 pass.
    if (range.location < 0 || range.length < 0 || range.location > n || range.length > n - range.location)
        fatal("array range out of bounds");
    for (CFIndex i = range.location; i < range.location + range.length; ++i) {
        const void* v = arr->values[static_cast<size_t>(i)];
        if (v == value || (arr->retainsValues && value && CFEqual(v, value)))
            return true;
    }
    return false;
}

void CFArrayAppendValue(CFMutableArrayRef a, const void* value)
{
    __CFArray* arr = mutableArray(a);
    // CFRetain aborts on NULL, so a retaining array cannot hold a null value.
    arr->keep(value);
    arr->values.push_back(value);
}

void CFArrayInsertValueAtIndex(CFMutableArrayRef a, CFIndex index, const void* value)
{
    __CFArray* arr = mutableArray(a);
    checkIndex(arr, index, true);
    arr->keep(value);
    arr->values.insert(arr->values.begin() + index, value);
}

void CFArrayRemoveValueAtIndex(CFMutableArrayRef a, CFIndex index)
{
    __CFArray* arr = mutableArray(a);
    checkIndex(arr, index, false);
    const void* v = arr->values[static_cast<size_t>(index)];
    // The slot goes before the release, which may free the value, so the array is never left
    // pointing at a dead object.
    arr->values.erase(arr->values.begin() + index);
    arr->drop(v);
}

void CFArrayRemoveAllValues(CFMutableArrayRef a)
{
    __CFArray* arr = mutableArray(a);
    // Swapping the values out first means the array is already empty while the releases run.
    std::vector<const void*> old;
    old.swap(arr->values);
    for (const void* v : old)
        arr->drop(v);
}

} // extern "C"
