#include "platform/audiotoolbox/SoxrLibrary.h"

#include <dlfcn.h>

namespace qm {

const SoxrLibrary* SoxrLibrary::get()
{
    static const SoxrLibrary* const library = []() -> const SoxrLibrary* {
        void* handle = ::dlopen("libsoxr.so.0", RTLD_NOW | RTLD_LOCAL);
        if (!handle)
            return nullptr;
        static SoxrLibrary loaded;
        bool complete = true;
#define QM_SOXR_LOAD(name)                                                                                    \
    loaded.name = reinterpret_cast<decltype(loaded.name)>(::dlsym(handle, #name));                            \
    complete = complete && loaded.name;
        QM_SOXR_FUNCTIONS(QM_SOXR_LOAD)
#undef QM_SOXR_LOAD
        // Kept loaded for the life of the process: converters made from it may live until exit.
        return complete ? &loaded : nullptr;
    }();
    return library;
}

} // namespace qm
