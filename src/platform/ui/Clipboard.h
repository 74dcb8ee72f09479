#pragma once

#include <QString>
#include <vector>

namespace qm {

// The general pasteboard for plain text. `shared()` is the desktop's clipboard; tests record.
// Main thread only.
class Clipboard {
public:
    virtual ~Clipboard() = default;
    // Replaces whatever the clipboard held with `text` as plain text.
    virtual void setText(const QString& text) = 0;
    virtual QString text() const = 0;

    static Clipboard& shared();
};

// Keeps every text set, instead of touching the desktop's clipboard (tests).
class RecordingClipboard final : public Clipboard {
public:
    void setText(const QString& text) override { texts.push_back(text); }
    QString text() const override { return texts.empty() ? QString() : texts.back(); }
    std::vector<QString> texts;
};

} // namespace qm
