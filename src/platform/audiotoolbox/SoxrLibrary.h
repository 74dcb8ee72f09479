#pragma once

#include <soxr.h>

namespace qm {

// The resampling library, loaded when the first converter that changes the rate is made rather
// than with the application (it brings the OpenMP runtime, whose set-up would otherwise run
// before the first window).
#define QM_SOXR_FUNCTIONS(X)                                                                                  \
    X(soxr_create)                                                                                            \
    X(soxr_delete)                                                                                            \
    X(soxr_io_spec)                                                                                           \
    X(soxr_process)                                                                                           \
    X(soxr_quality_spec)                                                                                      \
    X(soxr_runtime_spec)

class SoxrLibrary {
public:
#define QM_SOXR_POINTER(name) decltype(&::name) name = nullptr;
    QM_SOXR_FUNCTIONS(QM_SOXR_POINTER)
#undef QM_SOXR_POINTER

    // The library, loaded on the first call (thread-safe) and kept; null when it or one of its
    // functions cannot be found, and then at every call.
    static const SoxrLibrary* get();

private:
    SoxrLibrary() = default;
};

} // namespace qm
