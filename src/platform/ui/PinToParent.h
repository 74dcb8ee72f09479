#pragma once

#include <QObject>

class QWidget;

namespace qm {

// Keeps an overlay pinned to all four edges of the view that holds it, as the window is resized:
// the overlay always covers the whole holder. Ends with the overlay; does nothing while the
// overlay sits in another view.
//
// Main thread only; a child of the overlay.
class PinToParent final : public QObject {
public:
    // Places `overlay` over all of `holder` now and at every resize of `holder`.
    static void pin(QWidget* overlay, QWidget* holder);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    PinToParent(QWidget* overlay, QWidget* holder);

    QWidget* overlay_;
    QWidget* holder_;
};

} // namespace qm
