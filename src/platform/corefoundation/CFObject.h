#pragma once
// Internal to the value layer: the common object header and the registry of live objects.

#include "platform/corefoundation/CFBase.h"

#include <atomic>
#include <string>

namespace qm::cf {

enum TypeID : CFTypeID {
    kStringType = 1,
    kBooleanType,
    kNumberType,
    kArrayType,
    kDictionaryType,
    kURLType,
    kUUIDType,
    kBundleType,
};

class Object {
public:
    explicit Object(CFTypeID type) : type_(type) {}
    virtual ~Object() = default;
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;

    CFTypeID type() const { return type_; }
    // Called only with another object of the same type.
    virtual bool equals(const Object& other) const { return this == &other; }
    virtual CFHashCode hash() const { return reinterpret_cast<CFHashCode>(this); }
    virtual std::string describe() const;

    std::atomic<CFIndex> refs{1};
    bool constant = false;

private:
    CFTypeID type_;
};

// Prints the message and aborts: misuse of the layer is a programming error, never a runtime case.
[[noreturn]] void fatal(const char* what);

// Registers a new object as alive and returns it (the caller holds its one reference).
void trackObject(Object* object);
template <class T> T* track(T* object)
{
    trackObject(object);
    return object;
}
// Marks an object as constant: never freed, not counted.
void makeConstant(Object* object);

// The object behind `cf` after checking that it is alive and of `type` (0 for any); aborts otherwise.
const Object* checked(CFTypeRef cf, CFTypeID type = 0);
template <class T> const T* as(CFTypeRef cf, CFTypeID type) { return static_cast<const T*>(checked(cf, type)); }
template <class T> T* asMutable(CFTypeRef cf, CFTypeID type) { return const_cast<T*>(as<T>(cf, type)); }

// The text of a string object, for the other types' implementations.
const std::string& stringText(CFTypeRef str);

} // namespace qm::cf
