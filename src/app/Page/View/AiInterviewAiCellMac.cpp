/*
 * A row with a single label that is both made and formatted by the static helpers of
 * AiInterviewCellMac, so a change to their font, colours or escaping shows up here as well.
 */
#include "app/Page/View/AiInterviewAiCellMac.h"

#include "app/Page/View/AiInterviewCellMac.h"

#include <QLabel>
#include <QVBoxLayout>

const QString AiInterviewAiCellMac::identifier = QStringLiteral("AiInterviewAiCellMac");

AiInterviewAiCellMac::AiInterviewAiCellMac(QWidget* parent)
    : QWidget(parent), sourceLab_(AiInterviewCellMac::makeLabel(this))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(11, 4, 11, 4);
    layout->setSpacing(0);
    layout->addWidget(sourceLab_);
}

void AiInterviewAiCellMac::setPrefixedText(const QString& prefix, const QString& text, int fontSize)
{
    AiInterviewCellMac::setPrefixedAttributedText(sourceLab_, prefix, text, fontSize);
}
