#pragma once

class QLabel;
class QWidget;

namespace qm {

// Text that comes from elsewhere (the backend, a web page, a file) is shown as it was written.
// A label left to guess its format reads such a string as markup: a link in it opens whatever it
// names through the desktop when clicked, an image in it is read from wherever it points (the
// whole of /dev/zero, until the program dies), and tags vanish from what the user sees. Every
// label that can carry such a string goes through here. Stateless; main thread.
class PlainText {
public:
    // Makes `label` show its text literally, with no link to follow; returns it.
    static QLabel* apply(QLabel* label);
    // The same for every label inside `widget` (a message box's text and informative text).
    static void applyWithin(QWidget* widget);
};

} // namespace qm
