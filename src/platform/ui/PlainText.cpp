/*
 * Switches labels to literal text and disables their links, for one label or for those at any
 * depth below a widget.
 */
#include "platform/ui/PlainText.h"

#include <QLabel>

namespace qm {

QLabel* PlainText::apply(QLabel* label)
{
    label->setTextFormat(Qt::PlainText);
    label->setOpenExternalLinks(false);
    // Clears the link flags only; others, such as text selection, stay as they were.
    label->setTextInteractionFlags(
        label->textInteractionFlags() & ~(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard));
    return label;
}

void PlainText::applyWithin(QWidget* widget)
{
    for (QLabel* label : widget->findChildren<QLabel*>())
        apply(label);
}

} // namespace qm
