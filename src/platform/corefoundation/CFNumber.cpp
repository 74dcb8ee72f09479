/*
 * Implements the boolean and number objects. A number keeps either a 64-bit integer or a double,
 * with `isFloat` telling which, so the narrower input types are widened on creation and the
 * original width is forgotten. Reading converts to the requested type through storeInt or
 * storeFloat, whose result says whether the value survived exactly. Comparison, equality and
 * hashing stay in integers where they can and go through doubles when a float is involved. The two
 * booleans are created during static initialisation and registered as constants.
 */
#include "platform/corefoundation/CFNumber.h"
#include "platform/corefoundation/CFObject.h"

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>

struct __CFBoolean : qm::cf::Object {
    explicit __CFBoolean(bool v) : Object(qm::cf::kBooleanType), value(v) {}
    std::string describe() const override { return value ? "true" : "false"; }
    bool value;
};

struct __CFNumber : qm::cf::Object {
    __CFNumber() : Object(qm::cf::kNumberType) {}
    bool isFloat = false;
    SInt64 i = 0;
    Float64 f = 0;

    Float64 asDouble() const { return isFloat ? f : static_cast<Float64>(i); }
    // Two integers are compared as such, because as doubles 9007199254740992 and 9007199254740993
    // would coincide. The cast relies on CFEqual having matched the types.
    bool equals(const Object& other) const override
    {
        const auto& o = static_cast<const __CFNumber&>(other);
        if (!isFloat && !o.isFloat)
            return i == o.i;
        return asDouble() == o.asDouble();
    }
    // Integer 2 and float 2.0 are equal, so they must hash alike; both go through the double and
    // then the integer hash. The 9e18 bound keeps the cast within SInt64. Large neighbouring
    // integers may share a hash, which is only a collision.
    CFHashCode hash() const override
    {
        const Float64 d = asDouble();
        if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 9e18)
            return std::hash<SInt64>{}(static_cast<SInt64>(d));
        return std::hash<Float64>{}(d);
    }
    std::string describe() const override { return isFloat ? std::to_string(f) : std::to_string(i); }
};

namespace {

__CFBoolean* constantBoolean(bool value)
{
    // Tracking comes first, since makeConstant moves the object from the live set to the
    // constants.
    auto* b = qm::cf::track(new __CFBoolean(value));
    qm::cf::makeConstant(b);
    return b;
}

template <class T> bool storeInt(const __CFNumber& n, void* out)
{
    T v;
    bool exact;
    if (n.isFloat) {
        const Float64 d = n.f;
        constexpr Float64 lo = static_cast<Float64>(std::numeric_limits<T>::min());
        // For SInt8 this is 128, so 127.9 still truncates to 127 while 128.0 saturates. For SInt64
        // the maximum already rounds up to 2^63 as a double and adding 1 leaves it there, so `d >=
        // hi` still excludes the first value that does not fit.
        constexpr Float64 hi = static_cast<Float64>(std::numeric_limits<T>::max()) + 1.0;
        // Must precede the cast below, which is undefined for a value outside the range of T. NaN
        // gets the minimum.
        if (!std::isfinite(d) || d < lo || d >= hi) {
            // Out of range (or not finite): saturate.
            v = (std::isnan(d) || d < 0) ? std::numeric_limits<T>::min() : std::numeric_limits<T>::max();
            exact = false;
        } else {
            v = static_cast<T>(d);
            exact = static_cast<Float64>(v) == d;
        }
    } else {
        if (n.i < static_cast<SInt64>(std::numeric_limits<T>::min()) ||
            (sizeof(T) < 8 && n.i > static_cast<SInt64>(std::numeric_limits<T>::max()))) {
            // Integers keep their low bits instead of saturating: 300 read as SInt8 stores 44 and
            // returns false.
            v = static_cast<T>(n.i);
            exact = false;
        } else {
            v = static_cast<T>(n.i);
            exact = true;
        }
    }
    // Copying bytes puts no alignment demand on the caller's pointer.
    std::memcpy(out, &v, sizeof v);
    return exact;
}

template <class T> bool storeFloat(const __CFNumber& n, void* out)
{
    const Float64 d = n.asDouble();
    T v;
    // A finite double too large for T becomes an infinity explicitly, because the plain cast would
    // be undefined. It then differs from the stored value and counts as inexact.
    if (std::isfinite(d) && std::fabs(d) > static_cast<Float64>(std::numeric_limits<T>::max()))
        v = d < 0 ? -std::numeric_limits<T>::infinity() : std::numeric_limits<T>::infinity();
    else
        v = static_cast<T>(d);
    std::memcpy(out, &v, sizeof v);
    // NaN never equals itself, so it needs its own test to count as exact.
    if (n.isFloat)
        return static_cast<Float64>(v) == n.f || std::isnan(n.f);
    const Float64 back = static_cast<Float64>(v);
    // The range test guards the cast back: the largest SInt64 rounds up to 2^63, which does not
    // fit. Within the range, 16777217 read as Float32 comes back as 16777216 and returns false.
    return back >= -9.2e18 && back <= 9.2e18 && static_cast<SInt64>(back) == n.i;
}

} // namespace

using namespace qm::cf;

extern "C" {

const CFBooleanRef kCFBooleanTrue = constantBoolean(true);
const CFBooleanRef kCFBooleanFalse = constantBoolean(false);

CFTypeID CFBooleanGetTypeID(void)
{
    return kBooleanType;
}

Boolean CFBooleanGetValue(CFBooleanRef boolean)
{
    return as<__CFBoolean>(boolean, kBooleanType)->value;
}

CFTypeID CFNumberGetTypeID(void)
{
    return kNumberType;
}

CFNumberRef CFNumberCreate(CFAllocatorRef, CFNumberType type, const void* valuePtr)
{
    if (!valuePtr)
        return nullptr;
    // Held by the unique_ptr until the type is known, so the unknown-type return frees it before
    // it was ever registered.
    auto n = std::make_unique<__CFNumber>();
    // Only the type of `sample` matters; it fixes how many bytes are read, so `valuePtr` must
    // point to at least that many.
    auto readInt = [&](auto sample) {
        decltype(sample) v;
        std::memcpy(&v, valuePtr, sizeof v);
        n->i = static_cast<SInt64>(v);
    };
    auto readFloat = [&](auto sample) {
        decltype(sample) v;
        std::memcpy(&v, valuePtr, sizeof v);
        n->isFloat = true;
        n->f = static_cast<Float64>(v);
    };
    switch (type) {
    case kCFNumberSInt8Type:
    case kCFNumberCharType:
        readInt(SInt8{});
        break;
    case kCFNumberSInt16Type:
    case kCFNumberShortType:
        readInt(SInt16{});
        break;
    case kCFNumberSInt32Type:
    case kCFNumberIntType:
        readInt(SInt32{});
        break;
    case kCFNumberSInt64Type:
    case kCFNumberLongType:
    case kCFNumberLongLongType:
    case kCFNumberCFIndexType:
        readInt(SInt64{});
        break;
    case kCFNumberFloat32Type:
    case kCFNumberFloatType:
        readFloat(Float32{});
        break;
    case kCFNumberFloat64Type:
    case kCFNumberDoubleType:
        readFloat(Float64{});
        break;
    default:
        return nullptr;
    }
    return track(n.release());
}

Boolean CFNumberGetValue(CFNumberRef number, CFNumberType type, void* valuePtr)
{
    // The object is checked before the pointer, so a dead or foreign `number` aborts even when
    // `valuePtr` is NULL.
    const auto& n = *as<__CFNumber>(number, kNumberType);
    if (!valuePtr)
        return false;
    switch (type) {
    case kCFNumberSInt8Type:
    case kCFNumberCharType:
        return storeInt<SInt8>(n, valuePtr);
    case kCFNumberSInt16Type:
    case kCFNumberShortType:
        return storeInt<SInt16>(n, valuePtr);
    case kCFNumberSInt32Type:
    case kCFNumberIntType:
        return storeInt<SInt32>(n, valuePtr);
    case kCFNumberSInt64Type:
    case kCFNumberLongType:
    case kCFNumberLongLongType:
    case kCFNumberCFIndexType:
        return storeInt<SInt64>(n, valuePtr);
    case kCFNumberFloat32Type:
    case kCFNumberFloatType:
        return storeFloat<Float32>(n, valuePtr);
    case kCFNumberFloat64Type:
    case kCFNumberDoubleType:
        return storeFloat<Float64>(n, valuePtr);
    // An unknown type leaves the output untouched.
    default:
        return false;
    }
}

Boolean CFNumberIsFloatType(CFNumberRef number)
{
    return as<__CFNumber>(number, kNumberType)->isFloat;
}

CFComparisonResult CFNumberCompare(CFNumberRef a, CFNumberRef b, void*)
{
    const auto& x = *as<__CFNumber>(a, kNumberType);
    const auto& y = *as<__CFNumber>(b, kNumberType);
    if (!x.isFloat && !y.isFloat)
        return x.i < y.i ? kCFCompareLessThan : (x.i > y.i ? kCFCompareGreaterThan : kCFCompareEqualTo);
    // Mixed pairs meet as doubles, so integers beyond 2^53 may be rounded before they are
    // compared.
    const Float64 p = x.asDouble(), q = y.asDouble();
    return p < q ? kCFCompareLessThan : (p > q ? kCFCompareGreaterThan : kCFCompareEqualTo);
}

} // extern "C"
