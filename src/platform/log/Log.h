#pragma once

#include <QString>
#include <functional>

namespace qm {

// Diagnostics: one UTF-8 line per call, in the system's own words. Credentials never belong here;
// pass them through `Masking` first.
class Log {
public:
    using Sink = std::function<void(const QString& line)>;

    static void line(const QString& text);

    // Replaces where lines go (standard output by default); returns the previous sink.
    // Tests install a capture with `LogCapture` rather than calling this directly.
    static Sink setSink(Sink sink);
};

} // namespace qm
