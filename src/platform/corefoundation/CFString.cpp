/*
 * Implements string objects that hold their text as the bytes of a std::string, with the C
 * functions that create, format, compare and read them. The Create functions copy their input into
 * a new object through makeString, and the readers reach the bytes through stringText. Encoding
 * arguments are ignored, so bytes pass in and out unconverted. Formatting cuts the format text
 * into literal characters and conversions, and one va_list advances from conversion to conversion.
 * Constants are shared through a table guarded by a mutex.
 */
#include "platform/corefoundation/CFString.h"
#include "platform/corefoundation/CFObject.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <strings.h>
#include <unordered_map>

struct __CFString : qm::cf::Object {
    explicit __CFString(std::string s) : Object(qm::cf::kStringType), text(std::move(s)) {}
    // Compares bytes, without Unicode normalisation. The cast is unchecked, so a caller must
    // already know that both objects are strings.
    bool equals(const Object& other) const override
    {
        return text == static_cast<const __CFString&>(other).text;
    }
    CFHashCode hash() const override { return std::hash<std::string>{}(text); }
    std::string describe() const override { return text; }

    std::string text;
};

namespace qm::cf {

// The reference points into the object itself, so it must not be used after the string is gone.
const std::string& stringText(CFTypeRef str)
{
    return as<__CFString>(str, kStringType)->text;
}

namespace {

CFStringRef makeString(std::string text)
{
    return track(new __CFString(std::move(text)));
}

// Appends one printf conversion. `spec` is the whole conversion ("%-08.3lld"); the argument is
// taken from `args` by the conversion's type and length.
void appendConversion(std::string& out, const std::string& spec, va_list* ap)
{
    const char conv = spec.back();
    const std::string length = [&] {
        std::string l;
        // Walks back from the character before the conversion letter and stops short of the '%' at
        // index 0. For "%-08.3lld" it collects "ll", which leaves "%-08.3" as the base.
        for (size_t i = spec.size() - 1; i-- > 1;) {
            const char c = spec[i];
            if (c == 'h' || c == 'l' || c == 'z' || c == 'q' || c == 'j' || c == 't' || c == 'L')
                l.insert(l.begin(), c);
            else
                break;
        }
        return l;
    }();
    // Rebuild the conversion with a length modifier printf understands.
    const std::string base = spec.substr(0, spec.size() - 1 - length.size());
    char buf[512];
    int n = 0;
    switch (conv) {
    case 'd':
    case 'i':
    case 'u':
    case 'x':
    case 'X':
    case 'o': {
        const bool isSigned = conv == 'd' || conv == 'i';
        if (length == "ll" || length == "q" || length == "j") {
            // "q" and "j" are folded into "ll", so "%qd" is printed as "%lld". The type given to
            // va_arg must match both this modifier and the signedness of the letter.
            const std::string f = base + "ll" + conv;
            n = isSigned ? std::snprintf(buf, sizeof buf, f.c_str(), va_arg(*ap, long long))
                         : std::snprintf(buf, sizeof buf, f.c_str(), va_arg(*ap, unsigned long long));
        } else if (length == "l" || length == "z" || length == "t") {
            // "z" and "t" are read as long, which relies on size_t and ptrdiff_t having the width
            // of long.
            const std::string f = base + "l" + conv;
            n = isSigned ? std::snprintf(buf, sizeof buf, f.c_str(), va_arg(*ap, long))
                         : std::snprintf(buf, sizeof buf, f.c_str(), va_arg(*ap, unsigned long));
        } else {
            const std::string f = base + length + conv; // "", "h" or "hh": promoted to int
            n = isSigned ? std::snprintf(buf, sizeof buf, f.c_str(), va_arg(*ap, int))
                         : std::snprintf(buf, sizeof buf, f.c_str(), va_arg(*ap, unsigned int));
        }
        break;
    }
    case 'f':
    case 'F':
    case 'e':
    case 'E':
    case 'g':
    case 'G':
    case 'a':
    case 'A': {
        const std::string f = base + conv;
        n = length == "L" ? std::snprintf(buf, sizeof buf, (base + "L" + conv).c_str(), va_arg(*ap, long double))
                          : std::snprintf(buf, sizeof buf, f.c_str(), va_arg(*ap, double));
        break;
    }
    case 'c':
        n = std::snprintf(buf, sizeof buf, (base + conv).c_str(), va_arg(*ap, int));
        break;
    case 'p':
        n = std::snprintf(buf, sizeof buf, (base + conv).c_str(), va_arg(*ap, void*));
        break;
    case 's': {
        const char* s = va_arg(*ap, const char*);
        const std::string f = base + conv;
        // Text can be longer than buf, so a first pass only measures it, with width and precision
        // applied, and a second pass prints into a string of that size. The extra byte is for the
        // NUL that snprintf writes, and the resize drops it again.
        n = std::snprintf(nullptr, 0, f.c_str(), s ? s : "(null)");
        if (n > 0) {
            std::string tmp(static_cast<size_t>(n) + 1, '\0');
            std::snprintf(tmp.data(), tmp.size(), f.c_str(), s ? s : "(null)");
            tmp.resize(static_cast<size_t>(n));
            out += tmp;
        }
        return;
    }
    case '@': {
        CFTypeRef obj = va_arg(*ap, CFTypeRef);
        // The object supplies its own text, so flags, width and precision in front of '@' have no
        // effect.
        out += obj ? checked(obj)->describe() : std::string("(null)");
        return;
    }
    default:
        // No argument is taken here, so the next known conversion reads the one that would have
        // come now.
        out += spec; // not a conversion we know: keep the text
        return;
    }
    // snprintf returns the length it wanted to write, which can exceed the buffer. The limit keeps
    // the append to the 511 characters that can be stored before the NUL; a negative result
    // appends nothing.
    if (n > 0)
        out.append(buf, std::min<size_t>(static_cast<size_t>(n), sizeof buf - 1));
}

std::string format(const std::string& fmt, va_list args)
{
    va_list ap;
    // A va_list parameter may have decayed to a pointer, so its address need not be a va_list*.
    // The local copy can be passed by address, which lets each appendConversion call continue
    // where the previous one stopped.
    va_copy(ap, args);
    std::string out;
    for (size_t i = 0; i < fmt.size(); ++i) {
        if (fmt[i] != '%') {
            out += fmt[i];
            continue;
        }
        if (i + 1 < fmt.size() && fmt[i + 1] == '%') {
            out += '%';
            ++i;
            continue;
        }
        size_t j = i + 1;
        while (j < fmt.size() && std::strchr("-+ #0'", fmt[j]))
            ++j;
        while (j < fmt.size() && (std::isdigit(static_cast<unsigned char>(fmt[j])) || fmt[j] == '.'))
            ++j;
        while (j < fmt.size() && std::strchr("hlzqjtL", fmt[j]))
            ++j;
        // The text ended before a conversion letter, as in "50%" or "%-5": the unfinished part is
        // copied as it stands.
        if (j >= fmt.size()) {
            out += fmt.substr(i);
            break;
        }
        appendConversion(out, fmt.substr(i, j - i + 1), &ap);
        // Leaves i on the conversion letter; the loop's own increment then steps past it.
        i = j;
    }
    va_end(ap);
    return out;
}

// UTF-16 length of valid or invalid UTF-8: a 4-byte sequence counts 2, every other lead byte 1.
CFIndex utf16Length(const std::string& s)
{
    CFIndex n = 0;
    for (unsigned char c : s) {
        // Continuation bytes (10xxxxxx) add nothing because their lead byte was already counted.
        // The bytes 61 C3 A9 F0 9F 98 80 give 1 + 1 + 2 = 4.
        if ((c & 0xC0) == 0x80)
            continue;
        n += (c >= 0xF0) ? 2 : 1;
    }
    return n;
}

} // namespace
} // namespace qm::cf

using namespace qm::cf;

extern "C" {

CFTypeID CFStringGetTypeID(void)
{
    return kStringType;
}

CFStringRef qm_CFStringMakeConstant(const char* cStr)
{
    static std::mutex mutex;
    // Allocated once and never deleted, so the constants stay reachable even while static objects
    // are being destroyed at exit.
    static auto* table = new std::unordered_map<std::string, __CFString*>;
    std::lock_guard lock(mutex);
    // A null pointer shares the entry of the empty string. The lock is held from lookup to
    // insertion, so two threads asking for the same text get the same object.
    auto& slot = (*table)[cStr ? cStr : ""];
    if (!slot) {
        slot = track(new __CFString(cStr ? cStr : ""));
        makeConstant(slot);
    }
    return slot;
}

CFStringRef CFStringCreateWithCString(CFAllocatorRef, const char* cStr, CFStringEncoding)
{
    if (!cStr)
        return nullptr;
    return makeString(cStr);
}

CFStringRef CFStringCreateWithBytes(CFAllocatorRef, const UInt8* bytes, CFIndex numBytes, CFStringEncoding, Boolean)
{
    // Null bytes are accepted with a count of zero and make an empty string. Because the count
    // sets the length, embedded NULs are kept.
    if (numBytes < 0 || (!bytes && numBytes > 0))
        return nullptr;
    return makeString(std::string(reinterpret_cast<const char*>(bytes), static_cast<size_t>(numBytes)));
}

CFStringRef CFStringCreateCopy(CFAllocatorRef, CFStringRef str)
{
    return makeString(stringText(str));
}

CFStringRef CFStringCreateWithFormat(CFAllocatorRef alloc, CFTypeRef formatOptions, CFStringRef fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    CFStringRef result = CFStringCreateWithFormatAndArguments(alloc, formatOptions, fmt, args);
    va_end(args);
    return result;
}

CFStringRef CFStringCreateWithFormatAndArguments(CFAllocatorRef, CFTypeRef, CFStringRef fmt, va_list arguments)
{
    return makeString(format(stringText(fmt), arguments));
}

CFIndex CFStringGetLength(CFStringRef str)
{
    return utf16Length(stringText(str));
}

Boolean CFStringGetCString(CFStringRef str, char* buffer, CFIndex bufferSize, CFStringEncoding)
{
    const std::string& text = stringText(str);
    if (!buffer || bufferSize <= 0)
        return false;
    // The size must cover the NUL as well: "abc" needs 4 bytes. A short buffer gets an empty
    // string, not a truncated one.
    if (static_cast<size_t>(bufferSize) < text.size() + 1) {
        buffer[0] = '\0';
        return false;
    }
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return true;
}

const char* CFStringGetCStringPtr(CFStringRef str, CFStringEncoding)
{
    return stringText(str).c_str();
}

CFIndex CFStringGetMaximumSizeForEncoding(CFIndex length, CFStringEncoding)
{
    // One UTF-16 unit needs at most 3 bytes in UTF-8; a surrogate pair needs 4 for its two units.
    // The terminating NUL is not included, so a length of 5 gives 15 and a buffer for
    // CFStringGetCString needs 16.
    return length * 3;
}

CFComparisonResult CFStringCompare(CFStringRef a, CFStringRef b, CFStringCompareFlags options)
{
    const std::string& x = stringText(a);
    const std::string& y = stringText(b);
    // The case-insensitive branch works on C strings and stops at the first NUL, while compare
    // covers the full stored length.
    const int c = (options & kCFCompareCaseInsensitive) ? strcasecmp(x.c_str(), y.c_str()) : x.compare(y);
    return c < 0 ? kCFCompareLessThan : (c > 0 ? kCFCompareGreaterThan : kCFCompareEqualTo);
}

Boolean CFStringHasPrefix(CFStringRef str, CFStringRef prefix)
{
    return stringText(str).starts_with(stringText(prefix));
}

CFStringRef CFCopyDescription(CFTypeRef cf)
{
    return makeString(checked(cf)->describe());
}

} // extern "C"
