/*
 * Holds one property answer as raw bytes, text or a retained CF reference, and copies it into a
 * caller's buffer. The factory functions choose the kind, which then decides what size() reports
 * and how write() treats a short buffer. Raw data is copied in, so the source may go away once a
 * factory returns.
 */
#include "platform/audioserver/PropertyValue.h"

#include "platform/audioserver/CFRef.h"

#include <cstring>

namespace qm {

PropertyValue PropertyValue::u32(UInt32 v)
{
    return bytes(&v, sizeof v);
}

PropertyValue PropertyValue::f64(Float64 v)
{
    return bytes(&v, sizeof v);
}

PropertyValue PropertyValue::ids(const std::vector<AudioObjectID>& list)
{
    return bytes(list.data(), static_cast<UInt32>(list.size() * sizeof(AudioObjectID)), sizeof(AudioObjectID));
}

PropertyValue PropertyValue::string(const QString& text)
{
    PropertyValue v;
    v.kind_ = Kind::String;
    v.text_ = text;
    return v;
}

PropertyValue PropertyValue::cf(CFTypeRef cf)
{
    PropertyValue v;
    // Null gives an invalid value, so a value of kind CF holds a non-null reference and write()
    // can retain it unchecked.
    if (!cf)
        return v;
    v.kind_ = Kind::CF;
    v.cf_ = CFRetain(cf);
    return v;
}

PropertyValue PropertyValue::bytes(const void* data, UInt32 size, UInt32 itemSize)
{
    PropertyValue v;
    v.kind_ = itemSize ? Kind::List : Kind::Bytes;
    v.bytes_ = QByteArray(static_cast<const char*>(data), static_cast<qsizetype>(size));
    v.itemSize_ = itemSize;
    return v;
}

PropertyValue::PropertyValue(const PropertyValue& o)
    : kind_(o.kind_), bytes_(o.bytes_), itemSize_(o.itemSize_), text_(o.text_), cf_(o.cf_ ? CFRetain(o.cf_) : nullptr)
{
}

PropertyValue& PropertyValue::operator=(const PropertyValue& o)
{
    // The copy takes its own reference first; after the swap its destructor releases the one held
    // here before.
    if (this != &o) {
        PropertyValue copy(o);
        std::swap(kind_, copy.kind_);
        std::swap(bytes_, copy.bytes_);
        std::swap(itemSize_, copy.itemSize_);
        std::swap(text_, copy.text_);
        std::swap(cf_, copy.cf_);
    }
    return *this;
}

PropertyValue::~PropertyValue()
{
    if (cf_)
        CFRelease(cf_);
}

UInt32 PropertyValue::size() const
{
    switch (kind_) {
    case Kind::Bytes:
    case Kind::List:
        return static_cast<UInt32>(bytes_.size());
    case Kind::String:
    case Kind::CF:
        // The caller receives a reference, so the size is that of a pointer, whatever the length
        // of the text.
        return sizeof(CFTypeRef);
    case Kind::None:
        break;
    }
    return 0;
}

OSStatus PropertyValue::write(UInt32 inSize, UInt32* outSize, void* outData) const
{
    if (!outSize || !outData)
        return kAudioHardwareIllegalOperationError;
    if (kind_ == Kind::List) {
        // Whole items only: with room for 10 bytes and three 4-byte items, min(2, 3) gives 2 items
        // and 8 bytes. The division is sound because bytes() picks List only for a non-zero item
        // size.
        const UInt32 fit = std::min<UInt32>(inSize / itemSize_, static_cast<UInt32>(bytes_.size()) / itemSize_);
        std::memcpy(outData, bytes_.constData(), fit * itemSize_);
        *outSize = fit * itemSize_;
        return kAudioHardwareNoError;
    }
    if (inSize < size())
        return kAudioHardwareBadPropertySizeError;
    switch (kind_) {
    case Kind::Bytes:
        std::memcpy(outData, bytes_.constData(), static_cast<std::size_t>(bytes_.size()));
        break;
    case Kind::String: {
        // A new string for each call; its reference passes to the caller and is not released here.
        CFStringRef s = cfqt::newString(text_);
        std::memcpy(outData, &s, sizeof s);
        break;
    }
    case Kind::CF: {
        CFTypeRef r = CFRetain(cf_);
        std::memcpy(outData, &r, sizeof r);
        break;
    }
    // An invalid value ends here: its size is 0, so the check above lets it through.
    default:
        return kAudioHardwareUnknownPropertyError;
    }
    *outSize = size();
    return kAudioHardwareNoError;
}

} // namespace qm
