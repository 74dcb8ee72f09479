#pragma once

#include <QWidget>

class QLabel;

// One numbered answer of the live window: the answer number and its text so far, in one
// wrapping line of the answer font size, sized by its content.
//
// Main thread only. Owned by whoever shows it (the answer table's delegate uses one as a stamp).
class AiInterviewAiCellMac : public QWidget {
    Q_OBJECT
public:
    static const QString identifier; // "AiInterviewAiCellMac"

    explicit AiInterviewAiCellMac(QWidget* parent = nullptr);

    // `prefix` + `text`, the prefix in the theme colour, all of it in the system font of `fontSize`.
    virtual void setPrefixedText(const QString& prefix, const QString& text, int fontSize);

    QLabel* sourceLab() const { return sourceLab_; }

private:
    QLabel* sourceLab_;
};
