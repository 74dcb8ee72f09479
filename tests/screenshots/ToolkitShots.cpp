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
#include "platform/ui/Images.h"

#include <QGridLayout>
#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>

namespace {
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
    auto* window = ctx.hostWindow(QSize(750, 500));
    auto* content = new QLabel(QStringLiteral("窗口内容"), window);
    content->setGeometry(20, 20, 300, 30);
    content->show();
    static qm::NotificationCenter notes;
    auto* hud = new ProgressHUD(ctx.windows, ctx.delayed, notes);
    hud->setParent(window); // ends with the shot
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
    delete hud;
    return window;
}

QM_SHOT("toolkit/message_hud_chinese")
{
    auto* window = ctx.hostWindow(QSize(750, 500));
    HUD hud(ctx.windows, ctx.executor);
    hud.show(QStringLiteral("正在保存面试记录，请稍候"));
    ctx.executor.advance(0.3);
    return window;
}

QM_SHOT("toolkit/palette")
{
    auto* window = ctx.hostWindow(QSize(720, 200));
    auto* grid = new QGridLayout(window);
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
    grid->addWidget(fonts, 4, 0, 1, 6, Qt::AlignCenter);
    return window;
}

QM_SHOT("toolkit/images")
{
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
        image->setPixmap(qm::Images::pixmap(name, name == "tip_bg" ? QSize(96, 62) : QSize(48, 48)));
        grid->addWidget(image, (i / 8) * 2, i % 8);
        auto* label = caption(name, window);
        label->setFont(systemFont(10));
        grid->addWidget(label, (i / 8) * 2 + 1, i % 8);
        ++i;
    }
    return window;
}
