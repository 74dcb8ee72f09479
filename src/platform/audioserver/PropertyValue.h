#pragma once

#include "platform/coreaudio/AudioServerPlugIn.h"

#include <QByteArray>
#include <QString>
#include <vector>

namespace qm {

// A property value the server answers for its own objects, with the size rules the plug-ins
// follow too: a fixed-size value needs room for all of it ('!siz' otherwise, nothing written); a
// list writes as many whole items as fit. CF values are handed to the caller, who releases them.
class PropertyValue {
public:
    PropertyValue() = default;
    static PropertyValue u32(UInt32 v);
    static PropertyValue f64(Float64 v);
    static PropertyValue ids(const std::vector<AudioObjectID>& list);
    static PropertyValue string(const QString& text);
    // Retains `cf`; the caller of the property gets a reference of its own.
    static PropertyValue cf(CFTypeRef cf);
    // A fixed-size structure, or (itemSize > 0) a list of items of that size.
    static PropertyValue bytes(const void* data, UInt32 size, UInt32 itemSize = 0);

    PropertyValue(const PropertyValue& o);
    PropertyValue& operator=(const PropertyValue& o);
    ~PropertyValue();

    bool isValid() const { return kind_ != Kind::None; }
    UInt32 size() const;
    OSStatus write(UInt32 inSize, UInt32* outSize, void* outData) const;

private:
    enum class Kind { None, Bytes, List, String, CF };
    Kind kind_ = Kind::None;
    QByteArray bytes_;
    UInt32 itemSize_ = 0;
    QString text_;
    CFTypeRef cf_ = nullptr;
};

} // namespace qm
