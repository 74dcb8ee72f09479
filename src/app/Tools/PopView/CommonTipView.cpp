/*
 * Builds a card of two labels and two buttons and places them by hand, with no layout object. The
 * constructor creates the parts once; after that a resize, a show or a layout request leads back
 * to layoutParts, which measures the wrapped texts and puts the buttons beneath them. Both buttons
 * close the pop-up through the key window of `windows_`, not through a pointer to the container,
 * and the confirm button then runs the owner's callback.
 */
#include "app/Tools/PopView/CommonTipView.h"

#include "app/Tools/Colors.h"
#include "app/Tools/Fonts.h"
#include "app/Tools/PopView/MYCenterPopView.h"
#include "platform/ui/WindowRegistry.h"

#include <QEvent>
#include <QLabel>
#include <QPushButton>

CommonTipView::CommonTipView(QWidget* parent)
    : CommonTipView(qm::WindowRegistry::shared(), parent)
{
}

// The registry is kept as a reference and used at each button press, so it must outlive the card.
CommonTipView::CommonTipView(qm::WindowRegistry& windows, QWidget* parent)
    : LayerView(parent), windows_(windows)
{
    setupUI();
}

void CommonTipView::setupUI()
{
    setBackgroundColor(QColor(Qt::white));
    setCornerRadius(16);
    titleLabel_ = makeTipLabel(Qt::black, false, 14);
    titleLabel_->setText(QStringLiteral("更新提示"));
    contentLabel_ = makeTipLabel(QColor(128, 128, 128), false, 13);
    contentLabel_->setText(QStringLiteral("请更新到最新版本体验更多功能，点击下方按钮可更新，无需可忽略。"));
    cancelButton_ = makeButton(QStringLiteral("忽略"), themeLightColor(), Qt::black);
    connect(cancelButton_, &QPushButton::clicked, this, [this] { button1Tap(); });
    sureButton_ = makeButton(QStringLiteral("去更新"), themeColor(), Qt::white);
    connect(sureButton_, &QPushButton::clicked, this, [this] { button2Tap(); });
    layoutParts();
}

QPushButton* CommonTipView::makeButton(const QString& title, const QColor& background, const QColor& text)
{
    auto* button = new QPushButton(title, this);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; border: none; border-radius: 8px; }")
                              .arg(styleColor(background), styleColor(text)));
    return button;
}

QLabel* CommonTipView::makeTipLabel(const QColor& textColor, bool bold, int size)
{
    auto* label = new QLabel(this);
    QFont font = systemFont(size);
    font.setBold(bold);
    label->setFont(font);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(styleColor(textColor)));
    return label;
}

void CommonTipView::layoutParts()
{
    // 23 is the margin on each side, so a card 300 wide gives texts of 254, and one narrower than
    // 46 gives 0 instead of a negative width. The card's height is not consulted here: the owner
    // has to make it tall enough for the wrapped texts and the buttons.
    const int inner = std::max(0, width() - 46);
    const int titleH = titleLabel_->heightForWidth(inner);
    titleLabel_->setGeometry(23, 23, inner, titleH);
    const int contentTop = 23 + titleH + 16;
    const int contentH = contentLabel_->heightForWidth(inner);
    contentLabel_->setGeometry(23, contentTop, inner, contentH);
    const int buttonTop = contentTop + contentH + 16;
    // Placed from the right edge: in a card 300 wide, confirm starts at 192 and cancel at 96, with
    // 11 between them.
    sureButton_->setGeometry(width() - 23 - 85, buttonTop, 85, 35);
    cancelButton_->setGeometry(sureButton_->x() - 11 - 85, buttonTop, 85, 35);
}

void CommonTipView::resizeEvent(QResizeEvent*)
{
    layoutParts();
}

bool CommonTipView::event(QEvent* event)
{
    // A label's new text asks for a new layout on the next turn.
    if (event->type() == QEvent::LayoutRequest || event->type() == QEvent::Show)
        layoutParts();
    return LayerView::event(event);
}

void CommonTipView::button1Tap()
{
    MYCenterPopView::dismissFromKeyWindow(windows_);
}

void CommonTipView::button2Tap()
{
    MYCenterPopView::dismissFromKeyWindow(windows_);
    if (sureBlock) {
        // The copy stays alive while it runs, even if the callback replaces or clears `sureBlock`.
        auto block = sureBlock;
        block();
    }
}
