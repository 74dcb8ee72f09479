/*
 * Builds the option card's title and check mark once and leaves the chosen look to the base class,
 * which asks `showsSelected`.
 */
#include "app/Page/View/CustomButtonView.h"

#include "app/Tools/Fonts.h"

#include <QGridLayout>
#include <QLabel>

CustomButtonView::CustomButtonView(QWidget* parent)
    : SelectableCardView(parent)
{
    setupUI();
}

void CustomButtonView::setupUI()
{
    titleLabel_ = new QLabel(title, this);
    titleLabel_->setFont(systemFont(14));
    titleLabel_->setAlignment(Qt::AlignCenter);
    titleLabel_->setStyleSheet(QStringLiteral("color: black; background: transparent;"));
    auto* layout = new QGridLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // Title and check mark share one grid cell, so the mark overlays the corner without pushing
    // the title off centre.
    layout->addWidget(titleLabel_, 0, 0, Qt::AlignCenter);
    layout->addWidget(checkMark(), 0, 0, Qt::AlignRight | Qt::AlignBottom);

    setCursor(Qt::PointingHandCursor);
}

void CustomButtonView::setSelectedLook(bool selected)
{
    // Stored first, because `showsSelected` answers from this field.
    isSelected_ = selected;
    refreshSelectedLook();
}

void CustomButtonView::viewTapped()
{
    if (onTapAction)
        onTapAction();
}
