#pragma once

#include "app/Tools/LayerView.h"

class QLabel;

// A read-only one-line text centred in a coloured, rounded box; the AI settings page shows its
// sample text in one. The text keeps its own width: a text wider than the box reaches beyond both
// edges equally (clipped by the box). The owner writes the text through `textField()` and sets
// `setBackgroundColor` and `setCornerRadius`. Main thread only.
class CustomBacTextField : public LayerView {
    Q_OBJECT
public:
    explicit CustomBacTextField(QWidget* parent = nullptr);

    QLabel* textField() const { return textField_; }
    // Sets the text and centres it at once (a text set through `textField()` is centred on the
    // next turn of the event loop).
    void setText(const QString& text);

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool event(QEvent* event) override;

private:
    void centreText();

    QLabel* textField_;
};
