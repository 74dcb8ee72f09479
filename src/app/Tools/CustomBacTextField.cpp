/*
 * Keeps a label at its natural size in the middle of a painted box. No layout manages the label,
 * so its position is worked out again whenever the box's size or the label's text or font changes.
 */
#include "app/Tools/CustomBacTextField.h"

#include "app/Tools/Fonts.h"

#include <QEvent>
#include <QLabel>

CustomBacTextField::CustomBacTextField(QWidget* parent)
    : LayerView(parent), textField_(new QLabel(this))
{
    textField_->setFont(systemFont14());
    textField_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    textField_->setWordWrap(false);
    textField_->setStyleSheet(QStringLiteral("background: transparent;"));
    textField_->installEventFilter(this);
    centreText();
}

void CustomBacTextField::centreText()
{
    // A box 100 wide with a text 140 wide gives x = -20, so 20 is cut off at each side.
    const QSize size = textField_->sizeHint();
    textField_->setGeometry((width() - size.width()) / 2, (height() - size.height()) / 2, size.width(),
                            size.height());
}

void CustomBacTextField::resizeEvent(QResizeEvent*)
{
    centreText();
}

void CustomBacTextField::setText(const QString& text)
{
    textField_->setText(text);
    centreText();
}

bool CustomBacTextField::event(QEvent* event)
{
    // A label whose size hint changes posts this request to its visible parent, which catches
    // texts set directly on the label.
    if (event->type() == QEvent::LayoutRequest)
        centreText();
    return LayerView::event(event);
}

bool CustomBacTextField::eventFilter(QObject* watched, QEvent* event)
{
    // A new text or font changes the text's own size: centre it again.
    if (watched == textField_ && (event->type() == QEvent::FontChange || event->type() == QEvent::PolishRequest))
        centreText();
    return LayerView::eventFilter(watched, event);
}
