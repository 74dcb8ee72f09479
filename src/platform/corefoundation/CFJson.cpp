/*
 * Converts between JSON text and property-list objects, recursing in both directions. Reading uses
 * a recursive-descent parser whose methods share one position in the text and move it past what
 * they accept. An empty Ref or false travels up to abandon the whole parse, and Ref releases the
 * half-built containers on the way. Writing walks the object tree, appends to a string and stops
 * at the first value it cannot express. Both directions have the same nesting limit, so a tree
 * that was read is never too deep to write.
 */
#include "platform/corefoundation/CFJson.h"
#include "platform/corefoundation/CFArray.h"
#include "platform/corefoundation/CFDictionary.h"
#include "platform/corefoundation/CFNumber.h"
#include "platform/corefoundation/CFObject.h"
#include "platform/corefoundation/CFString.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

namespace qm::cf {

namespace {

// Owns a reference until released to the caller.
struct Ref {
    // Null stands for no value, which the parser also uses as its failure result.
    CFTypeRef p = nullptr;
    Ref() = default;
    explicit Ref(CFTypeRef x) : p(x) {}
    Ref(Ref&& o) noexcept : p(o.p) { o.p = nullptr; }
    Ref& operator=(Ref&& o) noexcept
    {
        // Swapping hands the old reference to `o`, whose destructor releases it later.
        std::swap(p, o.p);
        return *this;
    }
    ~Ref()
    {
        if (p)
            CFRelease(p);
    }
    CFTypeRef release()
    {
        CFTypeRef x = p;
        p = nullptr;
        return x;
    }
};

class Parser {
public:
    explicit Parser(std::string_view t) : text_(t) {}

    // Accepts exactly one value with optional white space around it. Text left over, as in `1 2`,
    // makes the result empty, and `v` then releases the tree already built.
    Ref parseDocument()
    {
        Ref v = parseValue(0);
        skipSpace();
        if (!v.p || pos_ != text_.size())
            return {};
        return v;
    }

private:
    // The outermost value has depth 0 and depth 64 still passes. So 65 nested arrays parse if the
    // innermost is empty, while an element inside that one would be at depth 65 and fails. This
    // bounds the stack the recursion uses.
    static constexpr int kMaxDepth = 64;

    void skipSpace()
    {
        while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t' || text_[pos_] == '\n' || text_[pos_] == '\r'))
            ++pos_;
    }
    // Skips white space before looking; on a mismatch the character stays unread, so the caller
    // can try another.
    bool take(char c)
    {
        skipSpace();
        if (pos_ < text_.size() && text_[pos_] == c) {
            ++pos_;
            return true;
        }
        return false;
    }
    bool takeWord(std::string_view w)
    {
        // `substr` shortens the piece near the end of the text, so a short tail simply compares
        // unequal.
        if (text_.substr(pos_, w.size()) != w)
            return false;
        pos_ += w.size();
        return true;
    }

    Ref parseValue(int depth)
    {
        if (depth > kMaxDepth)
            return {};
        skipSpace();
        if (pos_ >= text_.size())
            return {};
        const char c = text_[pos_];
        if (c == '{')
            return parseObject(depth);
        if (c == '[')
            return parseArray(depth);
        if (c == '"') {
            std::string s;
            if (!parseString(s))
                return {};
            return Ref(CFStringCreateWithCString(nullptr, s.c_str(), kCFStringEncodingUTF8));
        }
        // The end of the word is not tested here: in `truex` the leftover `x` is refused by the
        // caller, which expects a comma, a closing bracket or the end of the text.
        if (takeWord("true"))
            return Ref(CFRetain(kCFBooleanTrue));
        if (takeWord("false"))
            return Ref(CFRetain(kCFBooleanFalse));
        // Whatever is left must be a number; `null` ends up here too and fails for want of a
        // digit.
        return parseNumber();
    }

    // Expects `pos_` on the opening brace. A comma commits the loop to another pair, so `{"a":1,}`
    // fails: the next round finds `}` where the quote of a key must be.
    Ref parseObject(int depth)
    {
        ++pos_;
        Ref dict(CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
        if (take('}'))
            return dict;
        do {
            skipSpace();
            std::string key;
            if (pos_ >= text_.size() || text_[pos_] != '"' || !parseString(key) || !take(':'))
                return {};
            Ref value = parseValue(depth + 1);
            if (!value.p)
                return {};
            Ref k(CFStringCreateWithCString(nullptr, key.c_str(), kCFStringEncodingUTF8));
            // The dictionary retains both, so `k` and `value` can drop their own references at the
            // end of the round. If a key occurs twice, the later value replaces the earlier.
            CFDictionarySetValue((CFMutableDictionaryRef)dict.p, k.p, value.p);
        } while (take(','));
        return take('}') ? std::move(dict) : Ref();
    }

    Ref parseArray(int depth)
    {
        ++pos_;
        Ref array(CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks));
        if (take(']'))
            return array;
        do {
            // In `[1,]` this call meets the bracket instead of a value and returns empty, which
            // fails the array.
            Ref value = parseValue(depth + 1);
            if (!value.p)
                return {};
            CFArrayAppendValue((CFMutableArrayRef)array.p, value.p);
        } while (take(','));
        return take(']') ? std::move(array) : Ref();
    }

    // Encodes a code point in one to four bytes. 0x20AC takes the third branch and gives 0xE2 0x82
    // 0xAC: its top 4 bits, then two groups of 6. parseString has already refused lone surrogates.
    static void appendUtf8(std::string& out, unsigned cp)
    {
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }

    // Shifts in four bits per digit, so `00e9` gives 0xE9. `pos_` may have moved on failure, which
    // does not matter because the whole parse is then abandoned.
    bool parseHex4(unsigned& out)
    {
        if (pos_ + 4 > text_.size())
            return false;
        out = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = text_[pos_++];
            out <<= 4;
            if (c >= '0' && c <= '9')
                out |= static_cast<unsigned>(c - '0');
            else if (c >= 'a' && c <= 'f')
                out |= static_cast<unsigned>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                out |= static_cast<unsigned>(c - 'A' + 10);
            else
                return false;
        }
        return true;
    }

    bool parseString(std::string& out)
    {
        ++pos_; // opening quote
        while (pos_ < text_.size()) {
            const char c = text_[pos_++];
            if (c == '"')
                return true;
            // Without the cast, a signed char would make the bytes of multi-byte UTF-8 characters
            // negative, and they would be refused as control characters.
            if (static_cast<unsigned char>(c) < 0x20)
                return false;
            if (c != '\\') {
                out += c;
                continue;
            }
            if (pos_ >= text_.size())
                return false;
            const char e = text_[pos_++];
            switch (e) {
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case '/': out += '/'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': {
                unsigned cp;
                if (!parseHex4(cp))
                    return false;
                if (cp >= 0xD800 && cp < 0xDC00) {
                    unsigned low;
                    if (!takeWord("\\u") || !parseHex4(low) || low < 0xDC00 || low >= 0xE000)
                        return false;
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                } else if (cp >= 0xDC00 && cp < 0xE000) {
                    return false;
                }
                appendUtf8(out, cp);
                break;
            }
            default:
                return false;
            }
        }
        return false;
    }

    Ref parseNumber()
    {
        const size_t start = pos_;
        // Set by a fraction or an exponent, so `1.0` and `1e3` become floats although their values
        // are whole.
        bool isFloat = false;
        if (pos_ < text_.size() && text_[pos_] == '-')
            ++pos_;
        const size_t digits = pos_;
        while (pos_ < text_.size() && std::isdigit(static_cast<unsigned char>(text_[pos_])))
            ++pos_;
        if (pos_ == digits)
            return {};
        if (pos_ < text_.size() && text_[pos_] == '.') {
            isFloat = true;
            ++pos_;
            const size_t frac = pos_;
            while (pos_ < text_.size() && std::isdigit(static_cast<unsigned char>(text_[pos_])))
                ++pos_;
            if (pos_ == frac)
                return {};
        }
        if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
            isFloat = true;
            ++pos_;
            if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-'))
                ++pos_;
            const size_t exp = pos_;
            while (pos_ < text_.size() && std::isdigit(static_cast<unsigned char>(text_[pos_])))
                ++pos_;
            if (pos_ == exp)
                return {};
        }
        // The copy supplies the terminating null that strtoll and strtod need and a string_view
        // does not promise.
        const std::string s(text_.substr(start, pos_ - start));
        if (!isFloat) {
            // strtoll reports overflow through errno but never clears it, so it is reset first. An
            // integer beyond 64 bits, such as 9223372036854775808, falls through and becomes a
            // float.
            errno = 0;
            const long long v = std::strtoll(s.c_str(), nullptr, 10);
            if (errno == 0) {
                const SInt64 i = v;
                return Ref(CFNumberCreate(nullptr, kCFNumberSInt64Type, &i));
            }
        }
        const Float64 d = std::strtod(s.c_str(), nullptr);
        return Ref(CFNumberCreate(nullptr, kCFNumberFloat64Type, &d));
    }

    std::string_view text_;
    size_t pos_ = 0;
};

void writeString(const std::string& s, std::string& out)
{
    out += '"';
    // Unsigned, so that bytes from 0x80 up fail the control test below and go out unchanged; as
    // negative chars they would be escaped.
    for (unsigned char c : s) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", c);
                out += buf;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    out += '"';
}

// Appends as it goes, so `out` holds a partial text after a failure; writeJson keeps that from its
// caller.
bool write(CFTypeRef v, std::string& out, int depth)
{
    // Validity is asked first because CFGetTypeID aborts on a pointer that is not a live object,
    // and a container created without call-backs can hold such pointers.
    if (!v || depth > 64 || !qm_CFIsValidObject(v))
        return false;
    const CFTypeID t = CFGetTypeID(v);
    if (t == CFStringGetTypeID()) {
        writeString(stringText(v), out);
    } else if (t == CFBooleanGetTypeID()) {
        out += CFBooleanGetValue(static_cast<CFBooleanRef>(v)) ? "true" : "false";
    } else if (t == CFNumberGetTypeID()) {
        auto n = static_cast<CFNumberRef>(v);
        char buf[40];
        if (CFNumberIsFloatType(n)) {
            Float64 d = 0;
            CFNumberGetValue(n, kCFNumberFloat64Type, &d);
            // JSON has no notation for infinities or NaN.
            if (!std::isfinite(d))
                return false;
            // 17 significant digits bring the same double back, at the price of 0.1 appearing as
            // 0.10000000000000001. A whole value such as 2 prints as `2`, hence the suffix below.
            std::snprintf(buf, sizeof buf, "%.17g", d);
            std::string s = buf;
            if (s.find_first_of(".eE") == std::string::npos)
                s += ".0"; // keep it a float when read back
            out += s;
        } else {
            SInt64 i = 0;
            CFNumberGetValue(n, kCFNumberSInt64Type, &i);
            std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(i));
            out += buf;
        }
    } else if (t == CFArrayGetTypeID()) {
        auto a = static_cast<CFArrayRef>(v);
        out += '[';
        for (CFIndex i = 0; i < CFArrayGetCount(a); ++i) {
            if (i)
                out += ',';
            if (!write(CFArrayGetValueAtIndex(a, i), out, depth + 1))
                return false;
        }
        out += ']';
    } else if (t == CFDictionaryGetTypeID()) {
        auto d = static_cast<CFDictionaryRef>(v);
        const CFIndex n = CFDictionaryGetCount(d);
        // Parallel arrays of borrowed pointers: the same index in both is one pair.
        std::vector<const void*> keys(static_cast<size_t>(n)), values(static_cast<size_t>(n));
        CFDictionaryGetKeysAndValues(d, keys.data(), values.data());
        out += '{';
        for (CFIndex i = 0; i < n; ++i) {
            const void* k = keys[static_cast<size_t>(i)];
            if (!qm_CFIsValidObject(k) || CFGetTypeID(k) != CFStringGetTypeID())
                return false;
            if (i)
                out += ',';
            writeString(stringText(k), out);
            out += ':';
            if (!write(values[static_cast<size_t>(i)], out, depth + 1))
                return false;
        }
        out += '}';
    } else {
        return false;
    }
    return true;
}

} // namespace

CFPropertyListRef createPropertyListFromJson(std::string_view text)
{
    // `release` passes the one reference to the caller, or NULL after a failed parse.
    return Parser(text).parseDocument().release();
}

bool writeJson(CFPropertyListRef plist, std::string& out)
{
    // Built aside so that `out` changes only on success.
    std::string s;
    if (!write(plist, s, 0))
        return false;
    out = std::move(s);
    return true;
}

} // namespace qm::cf
