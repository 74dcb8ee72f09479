/*
 * Backs `shared()` with the application's `QClipboard`, looked up on each call, so the static
 * object holds no state and replaces the text by clearing first.
 */
#include "platform/ui/Clipboard.h"

#include <QClipboard>
#include <QGuiApplication>

namespace qm {

namespace {
class SystemClipboard final : public Clipboard {
public:
    void setText(const QString& text) override
    {
        QClipboard* board = QGuiApplication::clipboard();
        board->clear();
        board->setText(text);
    }
    QString text() const override { return QGuiApplication::clipboard()->text(); }
};
} // namespace

Clipboard& Clipboard::shared()
{
    static SystemClipboard clipboard;
    return clipboard;
}

} // namespace qm
