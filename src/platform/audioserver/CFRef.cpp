/*
 * Turns CF strings into Qt text and back, and copies CF property trees. Ownership follows the CF
 * naming rule: newString and deepCopy return a reference the caller must release or adopt into a
 * CFRef, while value returns one that still belongs to the dictionary. Type checks come before the
 * casts, since a CFTypeRef says nothing about its type at compile time.
 */
#include "platform/audioserver/CFRef.h"

#include <QByteArray>
#include <vector>

namespace qm::cfqt {

bool isString(CFTypeRef cf)
{
    // The NULL test has to come first, because CFGetTypeID reads the object it is given.
    return cf && CFGetTypeID(cf) == CFStringGetTypeID();
}

QString toQString(CFTypeRef str)
{
    if (!isString(str))
        return {};
    const char* text = CFStringGetCStringPtr(static_cast<CFStringRef>(str), kCFStringEncodingUTF8);
    return text ? QString::fromUtf8(text) : QString();
}

CFStringRef newString(const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    return CFStringCreateWithCString(kCFAllocatorDefault, utf8.constData(), kCFStringEncodingUTF8);
}

CFTypeRef deepCopy(CFTypeRef cf)
{
    if (!cf)
        return nullptr;
    const CFTypeID type = CFGetTypeID(cf);
    if (type == CFStringGetTypeID())
        return CFStringCreateCopy(kCFAllocatorDefault, static_cast<CFStringRef>(cf));
    if (type == CFArrayGetTypeID()) {
        auto array = static_cast<CFArrayRef>(cf);
        CFMutableArrayRef copy = CFArrayCreateMutable(kCFAllocatorDefault, 0, &kCFTypeArrayCallBacks);
        for (CFIndex i = 0; i < CFArrayGetCount(array); ++i) {
            // The new array retains what is appended, so the reference from deepCopy is adopted
            // here and dropped at the end of the pass; without that each element would leak. An
            // element whose copy comes back NULL is left out, which makes the array shorter.
            CFRef<CFTypeRef> item = CFRef<CFTypeRef>::adopt(deepCopy(CFArrayGetValueAtIndex(array, i)));
            if (item)
                CFArrayAppendValue(copy, item.get());
        }
        return copy;
    }
    if (type == CFDictionaryGetTypeID()) {
        auto dict = static_cast<CFDictionaryRef>(cf);
        const CFIndex n = CFDictionaryGetCount(dict);
        std::vector<const void*> keys(n), values(n);
        CFDictionaryGetKeysAndValues(dict, keys.data(), values.data());
        CFMutableDictionaryRef copy = CFDictionaryCreateMutable(kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks,
                                                                &kCFTypeDictionaryValueCallBacks);
        for (CFIndex i = 0; i < n; ++i) {
            CFRef<CFTypeRef> key = CFRef<CFTypeRef>::adopt(deepCopy(keys[i]));
            CFRef<CFTypeRef> val = CFRef<CFTypeRef>::adopt(deepCopy(values[i]));
            // An entry goes in only when both halves were copied, as these callbacks retain key
            // and value and can't take NULL.
            if (key && val)
                CFDictionarySetValue(copy, key.get(), val.get());
        }
        return copy;
    }
    // Retaining gives the caller a reference to release, just as the copying branches do.
    return CFRetain(cf); // numbers, booleans, URLs, UUIDs: immutable
}

CFTypeRef value(CFDictionaryRef dict, const char* key)
{
    if (!dict || CFGetTypeID(dict) != CFDictionaryGetTypeID())
        return nullptr;
    CFRef<CFStringRef> k = CFRef<CFStringRef>::adopt(CFStringCreateWithCString(kCFAllocatorDefault, key, kCFStringEncodingUTF8));
    return CFDictionaryGetValue(dict, k.get());
}

} // namespace qm::cfqt
