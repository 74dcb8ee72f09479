/*
 * Builds the position dialog and reports how it was left. setupUI creates the controls once and
 * wires them: each change of the text goes to updatePlaceholder, the two buttons to cancelTapped
 * and sureTapped. Both of these run the opener's callback first and `dismiss` second, and neither
 * clears the text box. The placeholder is a separate label laid over the box, so its visibility,
 * size and stacking are kept up by hand.
 */
#include "app/Page/View/PositionView.h"

#include "app/Tools/Colors.h"
#include "app/Tools/Fonts.h"
#include "app/Tools/PopView/MYCenterPopView.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QTextEdit>
#include <QVBoxLayout>

PositionView::PositionView(QWidget* parent)
    : QWidget(parent)
{
    setupUI();
}

void PositionView::setupUI()
{
    // Set during construction, so an opener that shows the panel some other way can replace it
    // afterwards.
    dismiss = [] { MYCenterPopView::dismissFromKeyWindow(); };

    auto* title = new QLabel(QStringLiteral("岗位及角色"), this);
    title->setFont(systemFont(16));
    title->setStyleSheet(QStringLiteral("color: black; background: transparent;"));
    auto* hint = new QLabel(QStringLiteral("填写内容有助于更好的AI面试效果哦~"), this);
    hint->setFont(systemFont(13));
    hint->setStyleSheet(QStringLiteral("color: rgba(0, 0, 0, 128); background: transparent;"));

    contentView_ = new QWidget(this);
    contentView_->setFixedHeight(200);
    roleTextView_ = new QTextEdit(contentView_);
    roleTextView_->setFont(systemFont(15));
    // Pasted text loses its formatting, in line with sureTapped, which passes on plain text only.
    roleTextView_->setAcceptRichText(false);
    // Only the bar is hidden; text longer than the box still scrolls with the cursor and the
    // wheel.
    roleTextView_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    roleTextView_->setLineWrapMode(QTextEdit::WidgetWidth);
    roleTextView_->document()->setDocumentMargin(4 + 4);
    roleTextView_->setStyleSheet(QStringLiteral("QTextEdit { color: rgba(0, 0, 0, 128); background: transparent;"
                                                " border: 2px solid %1; border-radius: 8px; }")
                                     .arg(styleColor(themeColor())));
    auto* box = new QVBoxLayout(contentView_);
    box->setContentsMargins(0, 0, 0, 0);
    box->addWidget(roleTextView_);
    // A child of the same container but not part of its layout, which would otherwise put it below
    // the text box instead of on top of it.
    placeholderLabel_ = new QLabel(QStringLiteral("请输入文本..."), contentView_);
    placeholderLabel_->move(7, 5);
    placeholderLabel_->setFont(systemFont(15));
    placeholderLabel_->setStyleSheet(QStringLiteral("color: rgb(178, 178, 178); background: transparent;"));
    // The label covers the start of the text box; letting clicks through means a click on the hint
    // still puts the cursor into the box.
    placeholderLabel_->setAttribute(Qt::WA_TransparentForMouseEvents);
    connect(roleTextView_, &QTextEdit::textChanged, this, [this] { updatePlaceholder(); });
    updatePlaceholder();

    cancelButton_ = makeButton(QStringLiteral("取消"), themeLightColor(), Qt::black);
    connect(cancelButton_, &QPushButton::clicked, this, [this] { cancelTapped(); });
    sureButton_ = makeButton(QStringLiteral("确定"), themeColor(), Qt::white);
    connect(sureButton_, &QPushButton::clicked, this, [this] { sureTapped(); });

    auto* buttons = new QHBoxLayout();
    buttons->setSpacing(11);
    buttons->addStretch(1);
    buttons->addWidget(cancelButton_);
    buttons->addWidget(sureButton_);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(23, 23, 23, 23);
    column->setSpacing(11);
    column->addWidget(title, 0, Qt::AlignLeft);
    column->addWidget(hint);
    column->addWidget(contentView_);
    column->addSpacing(5);
    column->addLayout(buttons);
    // Takes up spare height at the bottom, so the rows stay together at the top when the panel is
    // taller than they need.
    column->addStretch(1);
}

QPushButton* PositionView::makeButton(const QString& title, const QColor& background, const QColor& tint)
{
    auto* button = new QPushButton(title, this);
    button->setFixedSize(85, 35);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; border: none; border-radius: 8px; }")
                              .arg(styleColor(background), styleColor(tint)));
    return button;
}

void PositionView::updatePlaceholder()
{
    // Looks at the plain text as typed: a single space already counts as text and hides the hint.
    placeholderLabel_->setVisible(roleTextView_->toPlainText().isEmpty());
    // No layout looks after this label, so it has to fit itself to its text and font, and is
    // raised to stay above the text box.
    placeholderLabel_->adjustSize();
    placeholderLabel_->raise();
}

// Labels pass their clicks on to the panel, so a click on the title ends the editing too.
void PositionView::mousePressEvent(QMouseEvent*)
{
    // A click beside the controls ends the editing.
    if (QWidget* focused = window()->focusWidget())
        focused->clearFocus();
}

// Only the rounded shape is filled; the corners outside it are left unpainted.
void PositionView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), 10, 10);
    p.fillPath(shape, Qt::white);
}

void PositionView::cancelTapped()
{
    // The callback is optional; the pop-up closes either way.
    if (cancelContent)
        cancelContent();
    if (dismiss)
        dismiss();
}

void PositionView::sureTapped()
{
    // Runs while the pop-up is still open, and an empty text is handed over like any other.
    if (sureContent)
        sureContent(roleTextView_->toPlainText());
    if (dismiss)
        dismiss();
}
