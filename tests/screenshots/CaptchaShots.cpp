// shot-libs: qm_captcha qm_screens qm_fake_backend
// The captcha window over a local stand-in for the captcha page.
#include "Shots.h"

#include "app/Login/CaptchaViewController.h"
#include "app/Main/AppWindow.h"
#include "fakes/backend/EventPump.h"
#include "fakes/backend/FakeBackend.h"

#include <QWebEngineView>

// Serves a fixed HTML page, a puzzle box above a slider bar, from an in-process backend, loads it
// through a CaptchaViewController inside an AppWindow and hands that window over to be grabbed. It
// stays here pumping events until the page reports that loading has ended or the wait runs out.
QM_SHOT("shell/captcha_window")
{
    // Static, because the picture is grabbed after this function has returned and the page's
    // server should still be there.
    static qm::FakeBackend page;
    page.route("GET", "/", qm::FakeBackend::Reply::text(R"(<!doctype html><html><head><meta charset=utf-8>
<style>body{font-family:sans-serif;margin:0;display:flex;flex-direction:column;align-items:center;justify-content:center;height:100vh;background:#f7f8fa}
.box{width:320px;height:160px;border-radius:8px;background:linear-gradient(135deg,#19cfae,#65d6c4);position:relative}
.piece{position:absolute;left:40px;top:50px;width:56px;height:56px;border-radius:6px;background:rgba(255,255,255,.85)}
.bar{margin-top:16px;width:320px;height:40px;border-radius:20px;background:#e8e8e8;color:#666;display:flex;align-items:center;justify-content:center}</style>
</head><body><div class=box><div class=piece></div></div><div class=bar>向右拖动滑块完成拼图</div></body></html>)",
                                                        200, "text/html; charset=utf-8"));
    auto* controller = new CaptchaViewController(QUrl(page.baseUrl() + QStringLiteral("/")));
    bool loaded = false;
    QObject::connect(controller->webView(), &QWebEngineView::loadFinished, controller, [&loaded](bool) { loaded = true; });
    auto* window = new AppWindow(controller);
    // The context deletes the window, so closing it must not delete it first.
    window->setAttribute(Qt::WA_DeleteOnClose, false);
    window->setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    window->setContentSize(QSize(400, 400));
    window->show();
    ctx.keep(window);
    qm::EventPump::until([&loaded] { return loaded; }, 20000);
    // The condition never holds, so this pumps events for the whole 500 ms.
    qm::EventPump::until([] { return false; }, 500); // the first frame
    return window;
}
