/*
 * Builds the bar's logo, title and tagline, paints its background, and reports the user type to
 * the backend. Construction runs `setupUI()`, which lays out the widgets and ends by sending type
 * 4. The chooser leads to the same request: `showInterviewTypeView()` shows it and hooks its
 * selection callback to `changeUserType()`. Replies come back later and touch the bar only if it
 * still exists.
 */
#include "app/Main/TopBarView.h"

#include "app/Backend/BaseNetModel.h"
#include "app/Backend/HttpDatas.h"
#include "app/Page/View/InterviewTypeView.h"
#include "app/Tools/PopView/MYCenterPopView.h"
#include "app/Tools/Colors.h"
#include "app/Tools/Fonts.h"
#include "platform/ui/Images.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// The logo drawn at `side` with rounded corners, as a clipped layer would show it.
QPixmap roundedLogo(int side, qreal radius)
{
    const QPixmap logo = qm::Images::pixmap(QStringLiteral("logo"), QSize(side, side));
    QPixmap out(side, side);
    // A new pixmap's contents are undefined, and the clip leaves the corners unpainted, so they
    // must be made transparent first.
    out.fill(Qt::transparent);
    QPainter p(&out);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath clip;
    // With side 36 and radius 6, each corner of the 36 x 36 square is cut by a 6-pixel arc.
    clip.addRoundedRect(QRectF(0, 0, side, side), radius, radius);
    p.setClipPath(clip);
    p.drawPixmap(QRect(0, 0, side, side), logo);
    return out;
}

} // namespace

TopBarView::TopBarView(HttpDatas& http, QWidget* parent)
    : QWidget(parent)
    , http_(http)
    , iconImageView_(new QLabel(this))
    , titleLabel_(new QLabel(QStringLiteral("Quillmate"), this))
    , subTitleLabel_(new QLabel(QStringLiteral("你的面试翻译助手"), this))
    , titleStack_(new QVBoxLayout())
    , modeSwithButton_(new QPushButton(this))
{
    setupUI();
}

void TopBarView::setupUI()
{
    iconImageView_->setFixedSize(36, 36);
    iconImageView_->setPixmap(roundedLogo(36, 6));

    QFont titleFont = systemFont(14);
    titleFont.setWeight(QFont::DemiBold);
    titleLabel_->setFont(titleFont);
    QPalette tp = titleLabel_->palette();
    tp.setColor(QPalette::WindowText, Qt::black);
    titleLabel_->setPalette(tp);

    subTitleLabel_->setFont(systemFont(12));
    QPalette sp = subTitleLabel_->palette();
    sp.setColor(QPalette::WindowText, QColor(0, 0, 0, 128)); // the secondary label colour
    subTitleLabel_->setPalette(sp);

    titleStack_->setSpacing(2);
    titleStack_->setContentsMargins(0, 0, 0, 0);
    titleStack_->addWidget(titleLabel_, 0, Qt::AlignLeft);
    titleStack_->addWidget(subTitleLabel_, 0, Qt::AlignLeft);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 0, 0, 0);
    row->setSpacing(10);
    row->addWidget(iconImageView_, 0, Qt::AlignVCenter);
    row->addLayout(titleStack_);
    // The stretch takes all spare width, which keeps the logo and titles at the left edge.
    row->addStretch(1);

    // Kept hidden: nothing in the application shows the mode switch.
    modeSwithButton_->setText(QStringLiteral("面试助攻"));
    // The button is a child of the bar but is in no layout, so showing it would also require
    // giving it a place in the row.
    modeSwithButton_->hide();
    connect(modeSwithButton_, &QPushButton::clicked, this, [this] { showInterviewTypeView(); });

    // Sent last, once the button whose text the reply sets has been configured.
    changeUserType(4);
}

void TopBarView::changeUserType(int type)
{
    QPointer<TopBarView> self(this);
    http_.request(QStringLiteral("/user/change_user_type/") + QString::number(type), HttpDatas::Method::Put,
                  std::nullopt,
                  [self](ResponseState state, const std::optional<QJsonValue>& reply, const std::optional<QString>&) {
                      if (!self || state != ResponseState::Success || !reply)
                          return;
                      // A reply that does not parse, or that carries no message, leaves the
                      // button's text untouched. A good one sets the text the button already
                      // received in `setupUI()`.
                      const std::optional<BaseNetModel> model = BaseNetModel::fromJson(*reply);
                      if (model && model->message)
                          self->modeSwithButton_->setText(QStringLiteral("面试助攻"));
                  });
}

TopBarView::~TopBarView()
{
    // The chooser is created without a parent, so the bar's own child cleanup does not cover it.
    // If it was never requested the pointer is null and the delete does nothing.
    delete interviewTypeView_;
}

InterviewTypeView* TopBarView::interviewTypeView()
{
    if (!interviewTypeView_) {
        interviewTypeView_ = new InterviewTypeView();
        interviewTypeView_->resize(400, 430);
        interviewTypeView_->cornerRadius = 10;
    }
    return interviewTypeView_;
}

void TopBarView::showInterviewTypeView()
{
    InterviewTypeView* chooser = interviewTypeView();
    MYCenterPopView::showInKeyWindow(chooser);
    QPointer<TopBarView> self(this);
    // Assigned on every showing, replacing the previous callback, so repeated openings do not add
    // up to several requests for one choice. The chosen value is dropped.
    chooser->selectInterviewBlock = [self](int) {
        if (self)
            self->changeUserType(4);
    };
}

void TopBarView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), panelBackgroundColor());
}
