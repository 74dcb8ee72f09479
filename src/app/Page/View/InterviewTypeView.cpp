/*
 * Offers three interview types as cards and hands the chosen number to its owner. The table
 * `kChoices` supplies the contents, `card` maps a type number to its widget, and `type` holds the
 * current choice. A card's click changes `type` and then calls `updateSelection`, which redraws
 * all three cards from it, so no card keeps a choice of its own. Confirming reports the choice
 * through `selectInterviewBlock`; both buttons end by calling `dismiss`.
 */
#include "app/Page/View/InterviewTypeView.h"

#include "app/Page/View/InterviewContentView.h"
#include "app/Tools/Colors.h"
#include "app/Tools/Fonts.h"
#include "app/Tools/PopView/MYCenterPopView.h"
#include "platform/ui/Images.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// The three choices, by type number.
struct Choice {
    // Must be a number `card` knows, since the code that walks the table uses the returned card
    // without a null check.
    int type;
    // Read as Latin-1, so the picture name must stay plain ASCII; the two texts below are read as
    // UTF-8.
    const char* image;
    const char* title;
    const char* subtitle;
};

constexpr Choice kChoices[] = {
    {1, "ai_guonei", "国内面试AI", "适用于国内校招、公司、机构"},
    {2, "ai_guowai", "国外面试AI", "适应于海外求职或学术面试，涉及翻译"},
    {3, "ai_guoneiwai", "都可能涉及", ""},
};

} // namespace

InterviewTypeView::InterviewTypeView(QWidget* parent)
    : QWidget(parent)
    , typeLabel_(new QLabel(this))
    , contentLabel_(new QLabel(this))
    , ai1view_(new InterviewContentView(this))
    , ai2view_(new InterviewContentView(this))
    , ai3view_(new InterviewContentView(this))
    , skipButton_(new QPushButton(this))
    , sureButton_(new QPushButton(this))
{
    // Only a default: an owner may replace it to close the view another way, or empty it, as both
    // buttons test it before calling.
    dismiss = [] { MYCenterPopView::dismissFromKeyWindow(); };
    setupUI();
    setupConstraints();
}

InterviewContentView* InterviewTypeView::card(int n) const
{
    switch (n) {
    case 1: return ai1view_;
    case 2: return ai2view_;
    case 3: return ai3view_;
    default: return nullptr;
    }
}

void InterviewTypeView::setupUI()
{
    typeLabel_->setText(QStringLiteral("选择面试类型"));
    QFont bold = systemFont(16);
    bold.setBold(true);
    typeLabel_->setFont(bold);
    typeLabel_->setStyleSheet(QStringLiteral("color: black; background: transparent;"));
    contentLabel_->setText(QStringLiteral("有助于更好的展示ai面试效果哦～"));
    contentLabel_->setFont(systemFont(14));
    contentLabel_->setStyleSheet(QStringLiteral("color: rgba(0, 0, 0, 128); background: transparent;"));

    // Fills the cards' pictures and texts as well as their looks, so it has to run once before any
    // click.
    updateSelection();
    QPointer<InterviewTypeView> self(this);
    for (const Choice& choice : kChoices) {
        // The handler keeps its own copy of the number, as it runs long after this loop has ended.
        const int n = choice.type;
        card(n)->clickHandler = [self, n] {
            if (!self)
                return;
            self->type = n;
            self->updateSelection();
        };
    }

    // %1 is the fill, %2 the text colour and %3 the border. The skip button is white with
    // theme-coloured text and border, the confirm button the reverse without a border.
    const QString look = QStringLiteral("QPushButton { background: %1; color: %2; border: %3; border-radius: 5px; }");
    skipButton_->setText(QStringLiteral("跳过"));
    skipButton_->setFont(systemFont(14));
    skipButton_->setStyleSheet(look.arg(QStringLiteral("white"), styleColor(themeColor()),
                                        QStringLiteral("1px solid ") + styleColor(themeColor())));
    sureButton_->setText(QStringLiteral("确定"));
    sureButton_->setFont(systemFont(14));
    sureButton_->setStyleSheet(look.arg(styleColor(themeColor()), QStringLiteral("white"), QStringLiteral("none")));
    for (QPushButton* b : {skipButton_, sureButton_})
        b->setCursor(Qt::PointingHandCursor);
    connect(skipButton_, &QPushButton::clicked, this, [this] { skipTap(); });
    connect(sureButton_, &QPushButton::clicked, this, [this] { sureTap(); });
}

void InterviewTypeView::setupConstraints()
{
    auto* buttons = new QHBoxLayout();
    buttons->setContentsMargins(0, 0, 0, 0);
    // Equal stretch keeps the buttons equally wide; the 4 between them is a share of the row, not
    // a pixel count.
    buttons->addWidget(skipButton_, 48);
    buttons->addStretch(4);
    buttons->addWidget(sureButton_, 48);
    for (QPushButton* b : {skipButton_, sureButton_}) {
        b->setFixedHeight(36);
        // Ignoring the width hint keeps the length of a button's text from upsetting that split.
        b->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    }

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(28, 20, 28, 20);
    column->setSpacing(0);
    column->addWidget(typeLabel_, 0, Qt::AlignLeft);
    column->addSpacing(10);
    column->addWidget(contentLabel_, 0, Qt::AlignLeft);
    column->addSpacing(23);
    for (int n = 1; n <= 3; ++n) {
        card(n)->setFixedHeight(72);
        column->addWidget(card(n));
        // 15 between cards and 27 before the buttons: with cards 72 high, this block takes 3 x 72
        // + 2 x 15 + 27 = 273.
        column->addSpacing(n < 3 ? 15 : 27);
    }
    column->addLayout(buttons);
    // Takes up any spare height at the bottom, so the rows above keep their exact gaps.
    column->addStretch(1);
}

void InterviewTypeView::updateSelection()
{
    for (const Choice& choice : kChoices) {
        InterviewContentView* view = card(choice.type);
        // Texts are set before `setTitleTop`, whose layout pass fits the labels to them. The third
        // choice has an empty description, so its title goes to 26; the other two stay at 17.
        view->imageView()->setPixmap(qm::Images::pixmap(QString::fromLatin1(choice.image), QSize(40, 40)));
        view->titleLabel()->setText(QString::fromUtf8(choice.title));
        view->subtitleLabel()->setText(QString::fromUtf8(choice.subtitle));
        // While nothing is chosen, `type` is empty and equals no number, so all three cards look
        // plain.
        view->setSelected(type == choice.type);
        // A title without a description sits lower.
        view->setTitleTop(view->subtitleLabel()->text().isEmpty() ? 26 : 17);
    }
}

void InterviewTypeView::skipTap()
{
    if (dismiss)
        dismiss();
}

void InterviewTypeView::sureTap()
{
    // Confirming without a choice reports nothing but still closes. The report comes first, so the
    // owner has the number before the view goes away.
    if (type && selectInterviewBlock)
        selectInterviewBlock(*type);
    if (dismiss)
        dismiss();
}

void InterviewTypeView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), cornerRadius, cornerRadius);
    p.fillPath(shape, Qt::white);
}
