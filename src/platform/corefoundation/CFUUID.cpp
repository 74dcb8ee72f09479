/*
 * Keeps UUIDs as 16 bytes in the order of their text form and converts between bytes, text and
 * objects. New values come from a shared random generator, and constants from a shared table; each
 * has its own mutex. Text output is produced by describe, and the parser accepts that same layout,
 * so a UUID survives the trip through a string unchanged.
 */
#include "platform/corefoundation/CFUUID.h"
#include "platform/corefoundation/CFObject.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <random>

struct __CFUUID : qm::cf::Object {
    explicit __CFUUID(const std::array<UInt8, 16>& b) : Object(qm::cf::kUUIDType), bytes(b) {}
    bool equals(const Object& other) const override { return bytes == static_cast<const __CFUUID&>(other).bytes; }
    CFHashCode hash() const override
    {
        CFHashCode h = 0;
        // Multiplying before each addition makes the position of a byte count, so the same bytes
        // in another order usually hash differently.
        for (UInt8 b : bytes)
            h = h * 131 + b;
        return h;
    }
    std::string describe() const override
    {
        // The text takes 36 characters plus the NUL, so 40 bytes are enough.
        char buf[40];
        const auto& b = bytes;
        std::snprintf(buf, sizeof buf, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", b[0], b[1],
                      b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
        return buf;
    }

    std::array<UInt8, 16> bytes;
};

namespace {
CFUUIDRef makeUUID(const std::array<UInt8, 16>& bytes)
{
    return qm::cf::track(new __CFUUID(bytes));
}
const __CFUUID* uuid(CFUUIDRef u)
{
    return qm::cf::as<__CFUUID>(u, qm::cf::kUUIDType);
}
int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}
} // namespace

using namespace qm::cf;

extern "C" {

CFTypeID CFUUIDGetTypeID(void)
{
    return kUUIDType;
}

CFUUIDRef CFUUIDCreate(CFAllocatorRef)
{
    static std::mutex mutex;
    static std::mt19937_64 rng{std::random_device{}()};
    std::array<UInt8, 16> b{};
    {
        // The generator changes state with each draw, so threads must take turns. Each byte is the
        // low 8 bits of one draw.
        std::lock_guard lock(mutex);
        for (auto& x : b)
            x = static_cast<UInt8>(rng());
    }
    // These two bytes carry the version and variant: the high nibble of byte 6 becomes 4, and the
    // top two bits of byte 8 become 10. For example, AB turns into 4B and FF into BF.
    b[6] = static_cast<UInt8>((b[6] & 0x0F) | 0x40);
    b[8] = static_cast<UInt8>((b[8] & 0x3F) | 0x80);
    return makeUUID(b);
}

CFUUIDRef CFUUIDCreateWithBytes(CFAllocatorRef, UInt8 b0, UInt8 b1, UInt8 b2, UInt8 b3, UInt8 b4, UInt8 b5, UInt8 b6,
                                UInt8 b7, UInt8 b8, UInt8 b9, UInt8 b10, UInt8 b11, UInt8 b12, UInt8 b13, UInt8 b14,
                                UInt8 b15)
{
    return makeUUID({b0, b1, b2, b3, b4, b5, b6, b7, b8, b9, b10, b11, b12, b13, b14, b15});
}

CFUUIDRef CFUUIDCreateFromUUIDBytes(CFAllocatorRef, CFUUIDBytes bytes)
{
    std::array<UInt8, 16> b;
    // CFUUIDBytes is 16 single-byte fields in the same order as the array, so it can be copied as
    // a block.
    std::memcpy(b.data(), &bytes, 16);
    return makeUUID(b);
}

CFUUIDRef CFUUIDCreateFromString(CFAllocatorRef, CFStringRef uuidStr)
{
    if (!uuidStr)
        return nullptr;
    const std::string& s = stringText(uuidStr);
    if (s.size() != 36)
        return nullptr;
    std::array<UInt8, 16> b{};
    size_t k = 0;
    // The groups between hyphens have even lengths (8, 4, 4, 4, 12), so a pair never straddles a
    // hyphen and i + 1 stays within the 36 characters. Exactly 16 bytes are filled on success. The
    // pair "4B" gives 4 * 16 + 11 = 75.
    for (size_t i = 0; i < 36;) {
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (s[i] != '-')
                return nullptr;
            ++i;
            continue;
        }
        const int hi = hexValue(s[i]), lo = hexValue(s[i + 1]);
        if (hi < 0 || lo < 0)
            return nullptr;
        b[k++] = static_cast<UInt8>(hi * 16 + lo);
        i += 2;
    }
    return makeUUID(b);
}

CFUUIDRef CFUUIDGetConstantUUIDWithBytes(CFAllocatorRef, UInt8 b0, UInt8 b1, UInt8 b2, UInt8 b3, UInt8 b4, UInt8 b5,
                                         UInt8 b6, UInt8 b7, UInt8 b8, UInt8 b9, UInt8 b10, UInt8 b11, UInt8 b12,
                                         UInt8 b13, UInt8 b14, UInt8 b15)
{
    static std::mutex mutex;
    // An ordered map works here because std::array has operator< but no standard hash. The table
    // is never deleted, so its constants outlast static destruction.
    static auto* table = new std::map<std::array<UInt8, 16>, __CFUUID*>;
    const std::array<UInt8, 16> b{b0, b1, b2, b3, b4, b5, b6, b7, b8, b9, b10, b11, b12, b13, b14, b15};
    std::lock_guard lock(mutex);
    auto& slot = (*table)[b];
    if (!slot) {
        slot = track(new __CFUUID(b));
        makeConstant(slot);
    }
    return slot;
}

CFUUIDBytes CFUUIDGetUUIDBytes(CFUUIDRef u)
{
    CFUUIDBytes out;
    std::memcpy(&out, uuid(u)->bytes.data(), 16);
    return out;
}

CFStringRef CFUUIDCreateString(CFAllocatorRef, CFUUIDRef u)
{
    return CFStringCreateWithCString(nullptr, uuid(u)->describe().c_str(), kCFStringEncodingUTF8);
}

} // extern "C"
