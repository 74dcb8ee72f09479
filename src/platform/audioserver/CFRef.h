#pragma once

#include "platform/corefoundation/CoreFoundation.h"

#include <QString>
#include <utility>

namespace qm {

// Owns one reference to a CF object and releases it when it goes away.
template <class T>
class CFRef {
public:
    CFRef() = default;
    // Takes over a reference the caller owns (the result of a Create or Copy call).
    static CFRef adopt(T ref) { return CFRef(ref); }
    // Adds a reference of its own.
    static CFRef retain(T ref)
    {
        if (ref)
            CFRetain(ref);
        return CFRef(ref);
    }
    ~CFRef() { reset(); }
    CFRef(const CFRef& o) : ref_(o.ref_)
    {
        if (ref_)
            CFRetain(ref_);
    }
    CFRef(CFRef&& o) noexcept : ref_(std::exchange(o.ref_, nullptr)) {}
    CFRef& operator=(CFRef o) noexcept
    {
        std::swap(ref_, o.ref_);
        return *this;
    }

    T get() const { return ref_; }
    explicit operator bool() const { return ref_ != nullptr; }
    // Hands the reference to the caller.
    T release() { return std::exchange(ref_, nullptr); }
    void reset()
    {
        if (ref_)
            CFRelease(ref_);
        ref_ = nullptr;
    }

private:
    explicit CFRef(T ref) : ref_(ref) {}
    T ref_ = nullptr;
};

// Conversions between CF values and Qt values.
namespace cfqt {
// The text of a CF string; empty for NULL or an object that is not a string.
QString toQString(CFTypeRef str);
// A new CF string holding `text`.
CFStringRef newString(const QString& text);
// True when `cf` is a string.
bool isString(CFTypeRef cf);
// A copy that shares nothing mutable with `cf`: dictionaries and arrays are copied all the way down.
CFTypeRef deepCopy(CFTypeRef cf);
// Reads a dictionary entry by text key (not retained), or NULL.
CFTypeRef value(CFDictionaryRef dict, const char* key);
} // namespace cfqt

} // namespace qm
