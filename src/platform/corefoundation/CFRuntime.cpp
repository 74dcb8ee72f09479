/*
 * Provides reference counting, type checks and dispatch for all object types. A registry of
 * addresses decides whether a pointer may be dereferenced: the functions that take an object look
 * it up there before touching its fields, and misuse ends in fatal. One mutex guards both sets and
 * is not recursive, so code that may call back into this layer, such as destructors and the
 * virtual equals and hash, runs after it is released. Constants sit in a set of their own and skip
 * counting.
 */
#include "platform/corefoundation/CFObject.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <unordered_set>

namespace qm::cf {

namespace {
// Every object alive, and every constant object. Retain and release look the object up here, so
// that a release too many or a release of something that is not an object aborts at once instead
// of corrupting memory.
struct Registry {
    std::mutex mutex;
    std::unordered_set<const Object*> alive;
    std::unordered_set<const Object*> constants;
};

Registry& registry()
{
    static Registry* r = new Registry; // never destroyed: objects may be released during exit
    return *r;
}
} // namespace

std::string Object::describe() const
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "<object %p type %lu>", static_cast<const void*>(this), type_);
    return buf;
}

void fatal(const char* what)
{
    std::fprintf(stderr, "CoreFoundation: %s\n", what);
    // abort need not flush stdio buffers, so the message could otherwise be lost.
    std::fflush(stderr);
    std::abort();
}

void trackObject(Object* object)
{
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    r.alive.insert(object);
}

// Both sets change under one lock, so no thread sees the object in neither. Afterwards it no
// longer adds to qm_CFLiveObjectCount.
void makeConstant(Object* object)
{
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    r.alive.erase(object);
    object->constant = true;
    r.constants.insert(object);
}

// The lock covers only the lookup, so the caller must hold a reference for the result to stay
// valid.
const Object* checked(CFTypeRef cf, CFTypeID type)
{
    if (!cf)
        fatal("NULL object");
    auto* object = static_cast<const Object*>(cf);
    {
        auto& r = registry();
        std::lock_guard lock(r.mutex);
        if (!r.alive.count(object) && !r.constants.count(object))
            fatal("use of an object that is not alive");
    }
    // Read only after the lookup, since a dead object has no type to read.
    if (type != 0 && object->type() != type)
        fatal("object of the wrong type");
    return object;
}

} // namespace qm::cf

using namespace qm::cf;

extern "C" {

CFTypeRef CFRetain(CFTypeRef cf)
{
    if (!cf)
        fatal("CFRetain(NULL)");
    auto* object = const_cast<Object*>(static_cast<const Object*>(cf));
    auto& r = registry();
    // Lookup and increment share the lock; otherwise another thread's last release could free the
    // object between them.
    std::lock_guard lock(r.mutex);
    if (r.constants.count(object))
        return cf;
    if (!r.alive.count(object))
        fatal("CFRetain of an object that is not alive");
    object->refs.fetch_add(1, std::memory_order_relaxed);
    return cf;
}

void CFRelease(CFTypeRef cf)
{
    if (!cf)
        fatal("CFRelease(NULL)");
    auto* object = const_cast<Object*>(static_cast<const Object*>(cf));
    auto& r = registry();
    {
        std::lock_guard lock(r.mutex);
        if (r.constants.count(object))
            return;
        if (!r.alive.count(object))
            fatal("CFRelease of an object that is not alive (released once too often?)");
        // fetch_sub returns the count before the decrement, so 1 means this was the last
        // reference.
        if (object->refs.fetch_sub(1, std::memory_order_acq_rel) != 1)
            return;
        // Removed before the lock is dropped, so any later use of the pointer is caught while the
        // object is being destroyed.
        r.alive.erase(object);
    }
    // Outside the lock: freeing a container releases what it holds.
    delete object;
}

CFIndex CFGetRetainCount(CFTypeRef cf)
{
    // For a constant the count stays as it was when makeConstant ran.
    return checked(cf)->refs.load(std::memory_order_relaxed);
}

CFTypeID CFGetTypeID(CFTypeRef cf)
{
    return checked(cf)->type();
}

Boolean CFEqual(CFTypeRef a, CFTypeRef b)
{
    const Object* x = checked(a);
    const Object* y = checked(b);
    // Identity comes first, so a NaN number equals itself although its own comparison says
    // otherwise.
    if (x == y)
        return true;
    // The types must match before `equals`, whose overrides cast without checking.
    return x->type() == y->type() && x->equals(*y);
}

CFHashCode CFHash(CFTypeRef cf)
{
    return checked(cf)->hash();
}

CFIndex qm_CFLiveObjectCount(void)
{
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    return static_cast<CFIndex>(r.alive.size());
}

// Answers from the address alone and never dereferences it, so it can be asked about pointers on
// which `checked` would abort.
Boolean qm_CFIsValidObject(CFTypeRef cf)
{
    if (!cf)
        return false;
    auto* object = static_cast<const Object*>(cf);
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    return r.alive.count(object) || r.constants.count(object);
}

} // extern "C"
