/*
 * Binds the PulseAudio client functions at run time through one list of names, which is expanded
 * twice. Here it declares a function pointer for each name; in PulseLibrary::get() it looks each
 * name up in the loaded library and fills the pointer. Callers fetch the table with get(), check
 * it for null, and then call through its members, which carry the same names as the real
 * functions. A name added to the list is declared and loaded with no other edit, but it also
 * becomes required: a library without it makes get() return null.
 */
#pragma once

#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/introspect.h>
#include <pulse/stream.h>
#include <pulse/subscribe.h>
#include <pulse/thread-mainloop.h>

namespace qm {

// The desktop sound server's client library, loaded when the desktop's sound is first reached
// rather than with the application: it and the dozen codec libraries it brings would otherwise
// be mapped and set up before the first window, for a program that may not record at all.
#define QM_PULSE_FUNCTIONS(X)                                                                                 \
    X(pa_context_connect)                                                                                     \
    X(pa_context_disconnect)                                                                                  \
    X(pa_context_errno)                                                                                       \
    X(pa_context_get_server_info)                                                                             \
    X(pa_context_get_state)                                                                                   \
    X(pa_context_new)                                                                                         \
    X(pa_context_set_state_callback)                                                                          \
    X(pa_context_set_subscribe_callback)                                                                      \
    X(pa_context_subscribe)                                                                                   \
    X(pa_context_unref)                                                                                       \
    X(pa_operation_unref)                                                                                     \
    X(pa_strerror)                                                                                            \
    X(pa_stream_connect_playback)                                                                             \
    X(pa_stream_connect_record)                                                                               \
    X(pa_stream_disconnect)                                                                                   \
    X(pa_stream_drop)                                                                                         \
    X(pa_stream_get_state)                                                                                    \
    X(pa_stream_new)                                                                                          \
    X(pa_stream_peek)                                                                                         \
    X(pa_stream_set_read_callback)                                                                            \
    X(pa_stream_set_state_callback)                                                                           \
    X(pa_stream_set_write_callback)                                                                           \
    X(pa_stream_unref)                                                                                        \
    X(pa_stream_write)                                                                                        \
    X(pa_threaded_mainloop_free)                                                                              \
    X(pa_threaded_mainloop_get_api)                                                                           \
    X(pa_threaded_mainloop_lock)                                                                              \
    X(pa_threaded_mainloop_new)                                                                               \
    X(pa_threaded_mainloop_set_name)                                                                          \
    X(pa_threaded_mainloop_signal)                                                                            \
    X(pa_threaded_mainloop_start)                                                                             \
    X(pa_threaded_mainloop_stop)                                                                              \
    X(pa_threaded_mainloop_unlock)                                                                            \
    X(pa_threaded_mainloop_wait)

// A table of function pointers with a single instance, a static inside get(). The pointers are
// filled once, during the first call, and callers see the table as const, so they can share it
// between threads without a lock of their own. Because the outcome is kept, a failed load is not
// tried again in the same process. On success no pointer in the table is null, so checking the
// table itself is enough.
class PulseLibrary {
public:
// The type comes from the declaration in the PulseAudio headers, so a call through the pointer is
// checked like a direct one. decltype does not evaluate its operand, so naming the function here
// creates no link-time need for the library. The leading :: picks the global function rather than
// the member of the same name being declared.
#define QM_PULSE_POINTER(name) decltype(&::name) name = nullptr;
    // Public members, so a call reads like the plain API: library->pa_context_new(...).
    QM_PULSE_FUNCTIONS(QM_PULSE_POINTER)
#undef QM_PULSE_POINTER

    // The library, loaded on the first call (thread-safe) and kept; null when it or one of its
    // functions cannot be found, and then at every call.
    static const PulseLibrary* get();

private:
    // Private, so that code elsewhere cannot make a table whose pointers are still null; get()
    // can, being a member.
    PulseLibrary() = default;
};

} // namespace qm
