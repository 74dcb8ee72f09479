// shot-libs: qm_tools
// The interface toolkit's surfaces: palette, artwork, toasts, spinner, message HUD, tips, pop-ups
// and small controls, with Chinese and long texts.
#include "Shots.h"

#include "app/Tools/Colors.h"
#include "app/Tools/Fonts.h"
#include "app/Tools/ProgressHUD/HUD.h"
#include "app/Tools/ProgressHUD/MacProgressHUD.h"
#include "app/Tools/ProgressHUD/ProgressHUD.h"
#include "platform/ui/NotificationCenter.h"
#include "app/Tools/CustomBacTextField.h"
#include "app/Tools/CustomButton.h"
#include "app/Tools/PopView/CommonTipView.h"
#include "app/Tools/PopView/CustomSuccessTipView.h"
#include "app/Tools/PopView/MYCenterPopView.h"
#include "app/Tools/PopView/TipAlertView.h"
#include "app/Tools/SettingSelectBtnView.h"
#include "platform/ui/Images.h"

#include <QPushButton>

#include <stdexcept>

#include <QGridLayout>
#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>

namespace {
// The transparent background lets the window's own colour show through. The palette and image
// shots replace the font with a smaller one afterwards.
QLabel* caption(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setFont(systemFont14());
    label->setAlignment(Qt::AlignCenter);
    label->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(styleColor(textDarkColor())));
    return label;
}
// A progress HUD of the shot's own over a 750 × 500 main window, shown and faded in.
QWidget* hudShot(ShotContext& ctx, const QString& text, ProgressHUDMode mode,
                 const std::function<void(ProgressHUD&)>& configure = {})
{
    // Must come before the HUD is shown: hostWindow() registers the main and key window in
    // ctx.windows, which the HUD is given.
    auto* window = ctx.hostWindow(QSize(750, 500));
    auto* content = new QLabel(QStringLiteral("窗口内容"), window);
    content->setGeometry(20, 20, 300, 30);
    content->show();
    // Static, so it outlives each HUD made here, and all of these shots share it.
    static qm::NotificationCenter notes;
    auto* hud = new ProgressHUD(ctx.windows, ctx.delayed, notes);
    hud->setParent(window); // ends with the shot
    // Runs before show(), so position, style, mask and progress are already set when the HUD
    // appears. The default is an empty function, and calling that would throw.
    if (configure)
        configure(*hud);
    hud->show(text, mode);
    ctx.executor.advance(0.45); // fade-in done, the spinner a few steps on
    return window;
}
} // namespace

QM_SHOT("toolkit/toast_short")
{
    return hudShot(ctx, QStringLiteral("已复制到剪切板"), ProgressHUDMode::text);
}

QM_SHOT("toolkit/toast_long")
{
    return hudShot(ctx,
                   QStringLiteral("服务器返回了一条很长的消息：您的账户余额不足，请先充值后再开始面试，或联系客服处理。"
                                  "This message is longer than the window and is cut to one line."),
                   ProgressHUDMode::text);
}

QM_SHOT("toolkit/busy_indicator")
{
    return hudShot(ctx, QStringLiteral("登录中..."), ProgressHUDMode::indeterminate);
}

QM_SHOT("toolkit/hud_error")
{
    return hudShot(ctx, QStringLiteral("请在系统设置中允许使用麦克风"), ProgressHUDMode::error);
}

QM_SHOT("toolkit/hud_success_center")
{
    return hudShot(ctx, QStringLiteral("保存成功"), ProgressHUDMode::success,
                   [](ProgressHUD& hud) { hud.position = ProgressHUDPosition::center; });
}

QM_SHOT("toolkit/hud_info_top_light")
{
    return hudShot(ctx, QStringLiteral("提示信息"), ProgressHUDMode::info, [](ProgressHUD& hud) {
        hud.position = ProgressHUDPosition::top;
        hud.style = ProgressHUDStyle::light;
        hud.maskType = ProgressHUDMaskType::black;
    });
}

QM_SHOT("toolkit/hud_determinate")
{
    // The text and the progress value are set separately; keep the 30% and the 0.3 in step.
    return hudShot(ctx, QStringLiteral("上传中 30%"), ProgressHUDMode::determinate,
                   [](ProgressHUD& hud) { hud.progress = 0.3; });
}

QM_SHOT("toolkit/message_hud")
{
    auto* window = ctx.hostWindow(QSize(750, 500));
    window->setStyleSheet(QStringLiteral("background: #1D1E1F;"));
    auto* hud = new HUD(ctx.windows, ctx.executor);
    hud->show(QStringLiteral("Loading..."));
    ctx.executor.advance(0.3);
    // The HUD object ends here, before the picture is taken but while the window registry and
    // clock it was given still exist.
    delete hud;
    return window;
}

QM_SHOT("toolkit/message_hud_chinese")
{
    auto* window = ctx.hostWindow(QSize(750, 500));
    // On the stack, so it is destroyed as the function returns, again before the window is
    // grabbed.
    HUD hud(ctx.windows, ctx.executor);
    hud.show(QStringLiteral("正在保存面试记录，请稍候"));
    ctx.executor.advance(0.3);
    return window;
}

QM_SHOT("toolkit/palette")
{
    auto* window = ctx.hostWindow(QSize(720, 200));
    // The layout shows the widgets added to it once the event loop runs, since the host window is
    // already visible; that is why no show() calls follow, unlike in toolkit/small_controls.
    auto* grid = new QGridLayout(window);
    // The last three entries cover the two hex helpers, one taking a string and the other a
    // number. The string result is dereferenced unchecked, so the literal there must be a valid
    // colour.
    const std::pair<const char*, QColor> colours[] = {
        {"themeColor", themeColor()},
        {"themeLightColor", themeLightColor()},
        {"themeMediumColor", themeMediumColor()},
        {"textDarkColor", textDarkColor()},
        {"textGrayColor", textGrayColor()},
        {"textLightGrayColor", textLightGrayColor()},
        {"backgroundLightGrayColor", backgroundLightGrayColor()},
        {"pageBackgroundColor", pageBackgroundColor()},
        {"panelBackgroundColor", panelBackgroundColor()},
        {"#E8E8E8", *colorFromHexString(QStringLiteral("#E8E8E8"))},
        {"0xFF4B44", colorFromHex(0xFF4B44)},
        {"0x1D1E1F", colorFromHex(0x1D1E1F)},
    };
    int i = 0;
    for (const auto& [name, colour] : colours) {
        auto* swatch = new QLabel(window);
        swatch->setFixedSize(100, 40);
        swatch->setStyleSheet(QStringLiteral("background: %1; border: 1px solid #cccccc; border-radius: 6px;")
                                  .arg(styleColor(colour)));
        // Six swatches to a row, each with its caption in the grid row below. Entry 7 goes to row
        // 2, column 1, and its caption to row 3.
        grid->addWidget(swatch, (i / 6) * 2, i % 6, Qt::AlignCenter);
        auto* label = caption(QString::fromLatin1(name), window);
        label->setFont(systemFont(10));
        grid->addWidget(label, (i / 6) * 2 + 1, i % 6);
        ++i;
    }
    auto* fonts = new QLabel(window);
    fonts->setText(QStringLiteral("<span style='font-size:14px'>字号14 面试助攻</span>　"
                                  "<span style='font-size:15px'>字号15 个人中心</span>　"
                                  "<span style='font-size:17px'>字号17 版本信息</span>"));
    // Twelve colours fill rows 0 to 3, so this line takes row 4 across all six columns. A
    // thirteenth colour would land in row 4 too, and this label would have to move down.
    grid->addWidget(fonts, 4, 0, 1, 6, Qt::AlignCenter);
    return window;
}

QM_SHOT("toolkit/images")
{
    // These are the names passed to qm::Images, and each is also used as the caption under its
    // picture.
    const QStringList names = {
        "logo", "success", "translate_down", "translate_up", "translate_up1", "ai_select", "icon_pd_true",
        "icon_pd_false", "home_gj", "home_gj_s", "home_me", "home_me_s", "home_sz", "home_sz_s", "home_bb",
        "home_bb_s", "home_tui", "close", "share", "tip_bg", "tishi_l", "tishi_r", "interview_down",
        "start_icon", "start_font_length", "wav_play", "wav_stop", "up_word", "ai_guonei", "ai_guowai",
        "ai_guoneiwai",
    };
    auto* window = ctx.hostWindow(QSize(800, 560));
    window->setStyleSheet(QStringLiteral("background: #b0b8b8;"));
    auto* grid = new QGridLayout(window);
    int i = 0;
    for (const QString& name : names) {
        auto* image = new QLabel(window);
        image->setAlignment(Qt::AlignCenter);
        // tip_bg is the one picture asked for in a wide size; the others are requested as 48 × 48.
        image->setPixmap(qm::Images::pixmap(name, name == "tip_bg" ? QSize(96, 62) : QSize(48, 48)));
        // Eight pictures to a row with the captions beneath: the last of the 31, index 30, goes to
        // row 6, column 6, and its caption to row 7.
        grid->addWidget(image, (i / 8) * 2, i % 8);
        auto* label = caption(name, window);
        label->setFont(systemFont(10));
        grid->addWidget(label, (i / 8) * 2 + 1, i % 8);
        ++i;
    }
    return window;
}

namespace {
// A window with some content for pop-ups to dim, made the key window.
QWidget* popHost(ShotContext& ctx)
{
    auto* window = ctx.hostWindow(QSize(750, 500));
    auto* content = new QLabel(QStringLiteral("面试助攻 · 个人中心 · 面试设置 · 版本信息"), window);
    content->setGeometry(20, 20, 500, 30);
    content->setFont(systemFont15());
    content->show();
    return window;
}

// Shows the content over the key window and carries the opening animation forward on the shot's
// clock. Call popHost() first, and size the content before passing it in.
void popUp(ShotContext& ctx, QWidget* content)
{
    // Without a key window nothing would pop up and the picture would show just the bare host, so
    // the shot fails with an exception instead.
    if (!MYCenterPopView::showInKeyWindow(content, ctx.windows, ctx.executor))
        throw std::runtime_error("no key window for the pop-up");
    ctx.executor.advance(0.25);
}
} // namespace

QM_SHOT("toolkit/prompt_update")
{
    auto* window = popHost(ctx);
    // No texts are set, so this pictures the view's own defaults; toolkit/prompt_long_text
    // replaces all four.
    auto* tip = new CommonTipView(ctx.windows);
    tip->resize(360, 160);
    popUp(ctx, tip);
    return window;
}

QM_SHOT("toolkit/prompt_long_text")
{
    auto* window = popHost(ctx);
    auto* tip = new CommonTipView(ctx.windows);
    tip->titleLabel()->setText(QStringLiteral("注销账号"));
    tip->contentLabel()->setText(QStringLiteral(
        "注销后账号的全部数据将被删除且无法恢复，包括面试记录、消费记录与个人资料。"
        "Deleting the account removes every interview, every record of use and the profile for good. "
        "请确认是否继续注销当前账号。"));
    tip->cancelButton()->setText(QStringLiteral("取消"));
    tip->sureButton()->setText(QStringLiteral("确认注销"));
    // Larger than the 360 × 160 of toolkit/prompt_update, to give the three sentences more room.
    tip->resize(400, 230);
    popUp(ctx, tip);
    return window;
}

QM_SHOT("toolkit/popup_card")
{
    auto* window = popHost(ctx);
    // A plain label serves as content here: popUp() takes any widget and does not need one of the
    // tip views.
    auto* card = new QLabel(QStringLiteral("联系客服\n微信: quillmate-help"));
    card->setAlignment(Qt::AlignCenter);
    card->setStyleSheet(QStringLiteral("background: white; border-radius: 10px; color: #333333;"));
    card->resize(260, 260);
    popUp(ctx, card);
    ctx.keep(card);
    return window;
}

QM_SHOT("toolkit/success_tip")
{
    auto* window = popHost(ctx);
    // Covers the whole 750 × 500 host and serves as the view the tip is shown on.
    auto* list = new QWidget(window);
    list->setGeometry(0, 0, 750, 500);
    list->show();
    TipAlertView::shared().showSuccessTip(list, QStringLiteral("导出成功，文件地址已复制到剪切板"), QStringLiteral("确定"));
    // This view belongs to the shared TipAlertView, which is not tied to one shot, so the steps
    // below move it into this window.
    auto* tip = TipAlertView::shared().suceessView();
    tip->setParent(nullptr); // the holder keeps it for later shots; this window owns a picture only
    tip->setParent(window);
    // setParent() moves the widget to the top left corner and hides it, so both the geometry and
    // the visibility have to be set again.
    tip->setGeometry(window->rect());
    tip->show();
    // The shared holder outlives the window, so its sureTip1() is called when the window goes.
    QObject::connect(window, &QObject::destroyed, [] { TipAlertView::shared().sureTip1(); });
    return window;
}

QM_SHOT("toolkit/small_controls")
{
    auto* window = ctx.hostWindow(QSize(620, 220));
    window->setStyleSheet(QStringLiteral("background: #F2FAF8;"));
    auto* sure = new CustomButton(window);
    sure->setGeometry(20, 20, 220, 40);
    // Half of the 40 pixel height, which makes the ends fully round.
    sure->setCornerRadius(20);
    sure->setBackgroundColor(themeColor());
    sure->titleLab()->setText(QStringLiteral("确定"));
    sure->titleLab()->setFont(systemFont15());
    sure->titleLab()->setStyleSheet(QStringLiteral("color: white; background: transparent;"));
    sure->iconImg()->hide();

    // Its icon is left visible, unlike that of the button before, and the title is long for a
    // width of 160, so the picture shows how the two share the space.
    auto* withArrow = new CustomButton(window);
    withArrow->setGeometry(260, 20, 160, 40);
    withArrow->setCornerRadius(10);
    withArrow->setBackgroundColor(QColor(Qt::white));
    withArrow->titleLab()->setText(QStringLiteral("中文（普通话）与英语的长标题"));
    withArrow->titleLab()->setFont(systemFont14());

    const QStringList titles = {QStringLiteral("查看"), QStringLiteral("重命名"), QStringLiteral("删除"), QStringLiteral("导出")};
    for (int i = 0; i < titles.size(); ++i) {
        auto* action = new SettingSelectBtnView(window);
        // A step of 90 with a width of 80 leaves gaps of 10: the buttons start at 20, 110, 200 and
        // 290.
        action->setGeometry(20 + i * 90, 90, 80, 30);
        action->setCornerRadius(10);
        action->setBackgroundColor(QColor(Qt::white));
        action->titleLab()->setText(titles[i]);
        action->titleLab()->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(styleColor(textGrayColor())));
        // Only the first button carries an icon, so the row shows the control both with and
        // without one.
        if (i == 0)
            action->iconImg()->setPixmap(qm::Images::pixmap(QStringLiteral("ai_select"), QSize(15, 15), 2));
        else
            action->iconImg()->hide();
    }

    auto* sample = new CustomBacTextField(window);
    sample->setGeometry(20, 150, 260, 44);
    sample->setCornerRadius(8);
    sample->setBackgroundColor(QColor(Qt::white));
    sample->setText(QStringLiteral("示例文本 Sample text 16"));
    // Narrower than the field before and with a longer text, to show what happens when the text
    // does not fit.
    auto* overflow = new CustomBacTextField(window);
    overflow->setGeometry(320, 150, 200, 44);
    overflow->setCornerRadius(8);
    overflow->setBackgroundColor(themeLightColor());
    overflow->setText(QStringLiteral("这是一段比示例框宽得多的示例文本，两侧超出相同"));
    // Widgets added to a window that is already visible stay hidden until shown. Only direct
    // children are taken, because a recursive search would also show the icons hidden above inside
    // their buttons.
    for (QWidget* w : window->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        w->show();
    return window;
}
