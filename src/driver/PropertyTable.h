#pragma once
// The property layer: one row per property of each kind of object, saying in which scopes it
// exists, whether it is settable, how big it is and how it is read and set. HasProperty,
// IsPropertySettable, GetPropertyDataSize and GetPropertyData all answer from the same row, so
// they cannot disagree.

#include "driver/DriverState.h"

#include <cstring>

namespace voidwell {

struct PropertyRequest {
    AudioObjectID object;
    const AudioObjectPropertyAddress& address;
    UInt32 qualifierSize;
    const void* qualifier;
};

enum class Shape {
    Fixed, // a value of `size` bytes; a smaller buffer is refused with '!siz'
    List,  // `count` items of `size` bytes; as many whole items as fit are written
};

struct PropertyRow {
    AudioObjectPropertySelector selector;
    bool onlyInputOutputScope; // absent (HasProperty false) in any scope but input and output
    bool settable;
    Shape shape;
    UInt32 size;
    // List rows: how many items the object holds for this request.
    UInt32 (*count)(const PropertyRequest&);
    // Fixed rows: writes the value into `out`, which has room for it (`inSize` bytes; a few rows
    // read what the buffer holds). List rows: writes as many whole items as fit into `inSize`
    // bytes and sets `outSize` to the bytes written.
    OSStatus (*get)(const PropertyRequest&, void* out, UInt32 inSize, UInt32& outSize);
    // Settable rows: checks the data and changes the state; the size was already checked.
    OSStatus (*set)(const PropertyRequest&, const void* data);
};

// Writes the first items of a list that fit into `inSize` bytes.
// Buffers come from callers and need not be aligned: values move byte-wise.
template <class T> void write_items(void* out, UInt32 inSize, const T* items, UInt32 count, UInt32& outSize)
{
    const UInt32 n = count < inSize / sizeof(T) ? count : static_cast<UInt32>(inSize / sizeof(T));
    if (n > 0)
        std::memcpy(out, items, n * sizeof(T));
    outSize = static_cast<UInt32>(n * sizeof(T));
}
template <class T> void put(void* out, const T& value)
{
    std::memcpy(out, &value, sizeof value);
}
template <class T> T take(const void* in)
{
    T value;
    std::memcpy(&value, in, sizeof value);
    return value;
}

// The row for this object and selector, or nullptr when the object does not answer it.
const PropertyRow* find_property(AudioObjectID object, AudioObjectPropertySelector selector);

bool property_exists(const PropertyRow& row, const AudioObjectPropertyAddress& address);
UInt32 property_data_size(const PropertyRow& row, const PropertyRequest& request);
OSStatus get_property_data(const PropertyRow& row, const PropertyRequest& request, UInt32 inSize, UInt32* outSize,
                           void* outData);
OSStatus set_property_data(const PropertyRow& row, const PropertyRequest& request, UInt32 inSize, const void* data);

} // namespace voidwell
