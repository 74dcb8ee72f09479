#include "platform/audioserver/PulseLibrary.h"

#include <dlfcn.h>

namespace qm {

const PulseLibrary* PulseLibrary::get()
{
    static const PulseLibrary* const library = []() -> const PulseLibrary* {
        void* handle = ::dlopen("libpulse.so.0", RTLD_NOW | RTLD_LOCAL);
        if (!handle)
            return nullptr;
        static PulseLibrary loaded;
        bool complete = true;
#define QM_PULSE_LOAD(name)                                                                                   \
    loaded.name = reinterpret_cast<decltype(loaded.name)>(::dlsym(handle, #name));                            \
    complete = complete && loaded.name;
        QM_PULSE_FUNCTIONS(QM_PULSE_LOAD)
#undef QM_PULSE_LOAD
        // Kept loaded for the life of the process: its threads and callbacks may run until exit.
        return complete ? &loaded : nullptr;
    }();
    return library;
}

} // namespace qm
