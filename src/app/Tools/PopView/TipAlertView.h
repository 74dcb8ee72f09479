#pragma once

#include <QObject>
#include <QPointer>

class CustomSuccessTipView;
class QWidget;

// Holds the one success tip and shows it on request over a whole view (the history list confirms
// exports and deletions with it). The tip is made on first use and reused: showing it again moves
// it and replaces its texts. `shared()` lives for the process. Main thread only.
class TipAlertView final : public QObject {
    Q_OBJECT
public:
    static TipAlertView& shared();

    // Covers the superview of `view` (or `view` itself when it has none) with the tip, showing
    // `text` and a button titled `buttonTitle`.
    void showSuccessTip(QWidget* view, const QString& text, const QString& buttonTitle);
    // Takes the tip out of its host (the holder's action on the tip's button).
    void sureTip1();

    CustomSuccessTipView* suceessView();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<CustomSuccessTipView> tip_;
    QPointer<QWidget> host_;
};
