/*
 * Answers property calls from a table row: the row's fields settle scope, size and buffer checks,
 * and its function pointers do the reading and writing. A List row holding three 4-byte items, for
 * example, has a data size of 12.
 */
#include "driver/PropertyTable.h"

namespace voidwell {

bool property_exists(const PropertyRow& row, const AudioObjectPropertyAddress& address)
{
    if (!row.onlyInputOutputScope)
        return true;
    return address.mScope == kAudioObjectPropertyScopeInput || address.mScope == kAudioObjectPropertyScopeOutput;
}

UInt32 property_data_size(const PropertyRow& row, const PropertyRequest& request)
{
    return row.shape == Shape::Fixed ? row.size : row.count(request) * row.size;
}

OSStatus get_property_data(const PropertyRow& row, const PropertyRequest& request, UInt32 inSize, UInt32* outSize,
                           void* outData)
{
    UInt32 written = 0;
    if (row.shape == Shape::Fixed) {
        // A Fixed getter relies on having room for the whole value; a List getter trims itself to
        // inSize, so it is not checked here.
        if (inSize < row.size)
            return kAudioHardwareBadPropertySizeError;
        written = row.size;
    }
    const OSStatus status = row.get(request, outData, inSize, written);
    if (status == kAudioHardwareNoError)
        *outSize = written;
    return status;
}

OSStatus set_property_data(const PropertyRow& row, const PropertyRequest& request, UInt32 inSize, const void* data)
{
    if (inSize != row.size)
        return kAudioHardwareBadPropertySizeError;
    if (!data)
        return kAudioHardwareIllegalOperationError;
    return row.set(request, data);
}

} // namespace voidwell
