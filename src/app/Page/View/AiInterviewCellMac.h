#pragma once

#include "app/Store/AIResponseDetailRecord.h"
#include "app/Store/QMTranslationHistoryDetailsModel.h"
#include "app/Store/TranslationDetailRecord.h"

#include <QWidget>
#include <optional>

class QLabel;
class QVBoxLayout;

// One row of an interview's text, sized by its content: a transcript line of the live window
// (`setModel`: numbered source text and its translation), a stored transcript line of the
// history (`setRecord`: source, translation and the answer generated for it) or a stored
// question with its answer (`setResponse`). Each binding redraws the row at once; binding
// nothing changes nothing. A cell serves one binding for its whole life.
//
// Main thread only. Owned by whoever shows it: a table's delegate uses one as a stamp to measure
// and paint its rows; a list of row widgets may own one per row. `heightForWidth` gives the
// row's height at a width.
class AiInterviewCellMac : public QWidget {
    Q_OBJECT
public:
    static const QString identifier; // "AiInterviewCellMac"

    explicit AiInterviewCellMac(QWidget* parent = nullptr);

    void setResponse(const std::optional<AIResponseDetailRecord>& response);
    void setRecord(const std::optional<TranslationDetailRecord>& record);
    void setModel(const std::optional<QMTranslationHistoryDetailsModel>& model);
    const std::optional<AIResponseDetailRecord>& response() const { return response_; }
    const std::optional<TranslationDetailRecord>& record() const { return record_; }
    const std::optional<QMTranslationHistoryDetailsModel>& model() const { return model_; }

    // Installs one of the three-line layouts of the stored bindings.
    virtual void switchLayout(bool hideSecondLine, bool answerIsEmpty);
    // `prefix` + `text` in the first line, the prefix in the theme colour, all of it in the
    // system font of `fontSize`.
    virtual void setPrefixedText(const QString& prefix, const QString& text, int fontSize);

    QLabel* sourceLab() const { return sourceLab_; }
    QLabel* resultLab() const { return resultLab_; }
    QLabel* aiAnswerLab() const { return aiAnswerLab_; }
    // The gap below the last line, as the current layout places it.
    int bottomGap() const;

    // The labels' common make: wrapping, selectable, 15 pt, white, no frame or background.
    static QLabel* makeLabel(QWidget* parent);
    // The prefixed text of both cells.
    static void setPrefixedAttributedText(QLabel* label, const QString& prefix, const QString& text, int fontSize);

private:
    // Places `lines` one below the other, 4 apart, 4 from the top, `bottom` from the bottom.
    void placeLines(std::initializer_list<QLabel*> lines, int bottom);

    QLabel* sourceLab_;
    QLabel* resultLab_;
    QLabel* aiAnswerLab_;
    QVBoxLayout* layout_;
    std::optional<AIResponseDetailRecord> response_;
    std::optional<TranslationDetailRecord> record_;
    std::optional<QMTranslationHistoryDetailsModel> model_;
};
