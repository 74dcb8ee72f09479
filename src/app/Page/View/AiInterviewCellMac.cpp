/*
 * Fills one row of up to three stacked labels from one of three record types. Each of the three
 * setters ignores an empty optional, leaving the row as it was; otherwise it keeps a copy, writes
 * the texts and rebuilds the layout through placeLines, which setRecord and setResponse reach by
 * way of switchLayout. The labels live as long as the row and are only hidden or taken out of the
 * layout. The two static helpers style any label, including one of another widget.
 */
#include "app/Page/View/AiInterviewCellMac.h"

#include "app/Tools/Colors.h"
#include "app/Tools/Fonts.h"

#include <QLabel>
#include <QVBoxLayout>

const QString AiInterviewCellMac::identifier = QStringLiteral("AiInterviewCellMac");

namespace {
const QString questionPrefix = QStringLiteral("问题：");
const QString answerPrefix = QStringLiteral("回答：");

void setTextColor(QLabel* label, const QColor& color)
{
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::Text, color);
    label->setPalette(palette);
}
} // namespace

QLabel* AiInterviewCellMac::makeLabel(QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Plain format is set explicitly, so a text that looks like markup is shown as it was written.
    label->setTextFormat(Qt::PlainText);
    label->setFont(systemFont(15));
    label->setAutoFillBackground(false);
    label->setFrameShape(QFrame::NoFrame);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    setTextColor(label, Qt::white);
    return label;
}

void AiInterviewCellMac::setPrefixedAttributedText(QLabel* label, const QString& prefix, const QString& text,
                                                   int fontSize)
{
    // Rich text only for the coloured prefix; the rest keeps the label's own colour. Line breaks
    // and runs of spaces stay as they came.
    auto escaped = [](const QString& s) { return s.toHtmlEscaped().replace(QLatin1Char('\n'), QStringLiteral("<br>")); };
    // Escaping comes before the line-break replacement inside `escaped`; the other way round the
    // inserted breaks would be shown as text. The inner span alone carries the theme colour.
    QString html = QStringLiteral("<span style=\"white-space:pre-wrap\">");
    if (!prefix.isEmpty())
        html += QStringLiteral("<span style=\"color:%1\">%2</span>").arg(themeColor().name(), escaped(prefix));
    html += escaped(text) + QStringLiteral("</span>");
    label->setTextFormat(Qt::RichText);
    label->setText(html);
    label->setFont(systemFont(fontSize));
}

AiInterviewCellMac::AiInterviewCellMac(QWidget* parent)
    : QWidget(parent),
      sourceLab_(makeLabel(this)),
      resultLab_(makeLabel(this)),
      aiAnswerLab_(makeLabel(this)),
      layout_(new QVBoxLayout(this))
{
    layout_->setSpacing(4);
    resultLab_->hide();
    // A hidden third line keeps its place in the chain of lines.
    QSizePolicy keep = aiAnswerLab_->sizePolicy();
    keep.setRetainSizeWhenHidden(true);
    aiAnswerLab_->setSizePolicy(keep);
    aiAnswerLab_->hide();
    placeLines({sourceLab_}, 0);
}

void AiInterviewCellMac::placeLines(std::initializer_list<QLabel*> lines, int bottom)
{
    // takeAt hands over only the layout item; deleting it leaves the label, which remains a child
    // of the row. A label not placed again keeps its last position, so it has to be hidden to be
    // out of sight.
    while (layout_->count() > 0)
        delete layout_->takeAt(0);
    for (QLabel* line : lines)
        layout_->addWidget(line);
    layout_->setContentsMargins(11, 4, 11, bottom);
}

int AiInterviewCellMac::bottomGap() const
{
    return layout_->contentsMargins().bottom();
}

void AiInterviewCellMac::setPrefixedText(const QString& prefix, const QString& text, int fontSize)
{
    setPrefixedAttributedText(sourceLab_, prefix, text, fontSize);
}

void AiInterviewCellMac::setModel(const std::optional<QMTranslationHistoryDetailsModel>& model)
{
    if (!model)
        return;
    model_ = model;
    const int size = int(model->font);
    setPrefixedText(QString::number(model->index) + QLatin1Char(':'), model->sourceText, size);
    resultLab_->setTextFormat(Qt::PlainText);
    resultLab_->setText(model->resultText);
    resultLab_->setFont(systemFont(size));
    if (!model->resultText.isEmpty()) {
        resultLab_->show();
        placeLines({sourceLab_, resultLab_}, 8);
    } else {
        resultLab_->hide();
        placeLines({sourceLab_}, 4);
    }
}

void AiInterviewCellMac::setRecord(const std::optional<TranslationDetailRecord>& record)
{
    if (!record)
        return;
    record_ = record;
    const bool hasAnswer = !record->aiResultText.isEmpty();
    // The question caption is joined to the text and the prefix left empty, so it is not drawn in
    // the theme colour.
    setPrefixedText(QString(), (hasAnswer ? questionPrefix : QString()) + record->sourceText, 15);
    setTextColor(sourceLab_, Qt::black);
    resultLab_->setText(record->resultText);
    setTextColor(resultLab_, Qt::black);
    setTextColor(aiAnswerLab_, themeColor());
    aiAnswerLab_->setText(answerPrefix + record->aiResultText);
    switchLayout(record->resultText.isEmpty(), !hasAnswer);
    // Has to be set here, as switchLayout places the third label without changing its visibility.
    aiAnswerLab_->setVisible(hasAnswer);
}

void AiInterviewCellMac::setResponse(const std::optional<AIResponseDetailRecord>& response)
{
    if (!response)
        return;
    response_ = response;
    // setModel and setRecord leave this label in rich-text format, so plain has to be set again
    // before the text.
    sourceLab_->setTextFormat(Qt::PlainText);
    sourceLab_->setText(questionPrefix + response->aiQuestionText);
    sourceLab_->setFont(systemFont(15));
    setTextColor(sourceLab_, Qt::black);
    resultLab_->setText(answerPrefix + response->aiResultText);
    setTextColor(resultLab_, themeColor());
    switchLayout(response->aiResultText.isEmpty(), true);
    aiAnswerLab_->hide();
}

void AiInterviewCellMac::switchLayout(bool hideSecondLine, bool answerIsEmpty)
{
    // Margin 11 follows an answer line and 1 its absence; the hidden third label then still takes
    // up its own height above that margin.
    const int bottom = answerIsEmpty ? 1 : 11;
    if (hideSecondLine) {
        resultLab_->hide();
        placeLines({sourceLab_, aiAnswerLab_}, bottom);
    } else {
        resultLab_->show();
        placeLines({sourceLab_, resultLab_, aiAnswerLab_}, bottom);
    }
}
