/*
 * Shows a fixed-size white card over a dimmed, full-size backdrop and takes the whole overlay away
 * on a click. The constructor creates the views once with placeholder text, setModel puts in a
 * release's text and icon, and layoutCard positions everything at the end of both and on a resize.
 * The close image, the button and, once attached, the backdrop lead to didTap1, which detaches the
 * overlay but keeps its views and model for the next showing.
 */
#include "app/Page/View/VersionForceAlertView.h"

#include "app/Tools/Colors.h"
#include "app/Tools/CustomButton.h"
#include "app/Tools/Fonts.h"
#include "platform/log/Log.h"
#include "platform/ui/ClickRecognizer.h"
#include "platform/ui/Images.h"
#include "platform/ui/PlainText.h"

#include <QLabel>
#include <QMouseEvent>

namespace {
const QColor kAccent(15, 227, 189);

// Shows the named image in `view` at `size`; the name stays readable on the view.
void showImage(QLabel* view, const QString& name, QSize size)
{
    view->setPixmap(qm::Images::pixmap(name, size, view->devicePixelRatioF()));
    // The pixmap is stretched to the label's geometry, so the size asked for here and the
    // rectangle in layoutCard must keep the same proportions, 40 by 40 for the icon.
    view->setScaledContents(true);
    view->setProperty("imageName", name);
}

// The notes of a new version come from the backend: shown as written.
QLabel* makeLabel(const QString& text, const QFont& font, const QColor& color, QWidget* parent)
{
    auto* label = qm::PlainText::apply(new QLabel(text, parent));
    label->setFont(font);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    label->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(styleColor(color)));
    return label;
}
} // namespace

VersionForceAlertView::VersionForceAlertView(QWidget* parent) : QWidget(parent)
{
    // The backdrop and the card, then the card's content, later ones above earlier ones.
    sharedView_ = new QWidget(this);
    sharedView_->setObjectName(QStringLiteral("sharedView"));
    sharedView_->setAttribute(Qt::WA_StyledBackground);
    sharedView_->setStyleSheet(QStringLiteral("#sharedView { background: rgba(0, 0, 0, 51); border-radius: 10px; }"));

    bgView_ = new QWidget(this);
    // The style rule selects by this name; without the selector its background and corners would
    // also apply to the labels inside the card.
    bgView_->setObjectName(QStringLiteral("bgView"));
    bgView_->setAttribute(Qt::WA_StyledBackground);
    bgView_->setStyleSheet(QStringLiteral("#bgView { background: white; border-radius: 10px; }"));
    bgView_->setFixedSize(cardSize);

    bgImg_ = new QLabel(bgView_);
    showImage(bgImg_, QStringLiteral("tip_bg"), cardSize);

    closeImg_ = new QLabel(bgView_);
    showImage(closeImg_, QStringLiteral("close"), QSize(20, 20));
    qm::ClickRecognizer::attach(closeImg_, [this] { didTap1(); });

    tip1Lab_ = makeLabel(QStringLiteral("发现新版本"), systemFont15(), textDarkColor(), bgView_);

    iconImg_ = new QLabel(bgView_);
    showImage(iconImg_, QStringLiteral("tishi_l"), QSize(40, 40));

    tipLab_ = makeLabel(QStringLiteral("当前已是最新版本，暂无更新"), systemFont17(), kAccent, bgView_);

    sureBtn_ = new CustomButton(bgView_);
    sureBtn_->setCornerRadius(20);
    sureBtn_->setBackgroundColor(kAccent);
    sureBtn_->titleLab()->setText(QStringLiteral("去更新"));
    sureBtn_->titleLab()->setFont(systemFont15());
    sureBtn_->titleLab()->setStyleSheet(QStringLiteral("color: white; background: transparent;"));
    sureBtn_->iconImg()->hide();
    qm::ClickRecognizer::attach(sureBtn_, [this] { didTap1(); });

    layoutCard();
}

void VersionForceAlertView::setModel(const std::optional<CheckVersionModel>& model)
{
    if (!model)
        return;
    model_ = model;
    // A release without content leaves the text empty rather than keeping the previous one.
    tipLab_->setText(model->content.value_or(QString()));
    showImage(iconImg_, QStringLiteral("tishi_r"), QSize(40, 40));
    // Only news of a differing version lets the dimmed area close the overlay too.
    if (model->version != model->min_version && !backdropTap_)
        backdropTap_ = qm::ClickRecognizer::attach(sharedView_, [this] { didTap1(); });
    // The new text may wrap to another number of lines, which moves the button.
    layoutCard();
}

void VersionForceAlertView::didTap1()
{
    // Without a parent the widget counts as a window of its own; it stays hidden until a holder
    // gives it a parent and shows it again.
    hide();
    setParent(nullptr);
}

void VersionForceAlertView::mousePressEvent(QMouseEvent* event)
{
    qm::Log::line(QStringLiteral("VersionForceAlertView mouseDown"));
    // An ignored mouse event would travel on to the parent widget, the page underneath.
    event->accept();
}

void VersionForceAlertView::mouseReleaseEvent(QMouseEvent* event)
{
    qm::Log::line(QStringLiteral("VersionForceAlertView mouseUp"));
    event->accept();
}

void VersionForceAlertView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    layoutCard();
}

void VersionForceAlertView::layoutCard()
{
    sharedView_->setGeometry(rect());
    bgView_->move((width() - cardSize.width()) / 2, (height() - cardSize.height()) / 2);

    const int cardWidth = cardSize.width();
    bgImg_->setGeometry(QRect(QPoint(0, 0), cardSize));
    closeImg_->setGeometry(cardWidth - 10 - 20, 20, 20, 20);
    const QSize title = tip1Lab_->sizeHint();
    tip1Lab_->setGeometry(20, 20, title.width(), title.height());
    // QRect::bottom() is top + height - 1, hence the + 1: a title 18 high ends at 38, so the icon
    // starts at 68 and the text at 118.
    const int iconTop = tip1Lab_->geometry().bottom() + 1 + 30;
    iconImg_->setGeometry((cardWidth - 40) / 2, iconTop, 40, 40);
    const int textTop = iconTop + 40 + 10;
    const int textHeight = tipLab_->heightForWidth(272);
    tipLab_->setGeometry((cardWidth - 272) / 2, textTop, 272, textHeight);
    // The button follows the wrapped text: with a text 22 high it starts at 118 + 22 + 20 = 160.
    const int buttonTop = textTop + textHeight + 20;
    sureBtn_->setGeometry((cardWidth - 200) / 2, buttonTop, 200, 40);
}
