#pragma once

// Included by exactly one source of a test program that runs Qt's networking under
// ThreadSanitizer. Qt and GLib are not built with the sanitizer, so their own hand-over of events
// between their threads is invisible to it; only the memory calls made inside those libraries are
// excused here. Races in our code, and in what our code hands across threads, are still reported.
#if defined(__SANITIZE_THREAD__)
extern "C" const char* __tsan_default_suppressions()
{
    return "called_from_lib:libQt6Core.so.6\n"
           "called_from_lib:libQt6Network.so.6\n"
           "called_from_lib:libglib-2.0.so.0\n";
}
#endif
