#pragma once

#include <QJsonArray>
#include <QObject>
#include <QSet>

// Remembers every message box of the HUD that was painted, in order: its text, the window it was
// painted in and where. A box can come and go between two looks of the test (the close sequence
// replaces "Saving..." as soon as the backend has answered), so the test reads this record rather
// than hoping to catch the box on the screen. Watches the whole application; main thread only.
class HudWatch final : public QObject {
public:
    explicit HudWatch(QObject* parent = nullptr);

    // {"text", "window" (its title), "windowClass", "exposed" (the window was on the screen),
    //  "rect" (global), "windowGeometry", "paintedAtNs" (the steady clock, shared by the
    //  machine's processes)} per box, oldest first.
    QJsonArray painted() const { return painted_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QJsonArray painted_;
    QSet<const QObject*> seen_;
};
