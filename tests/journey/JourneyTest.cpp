// ctest-labels: journey
// The whole application as a user meets it: the built program on an X server with a window
// manager, against the fake backend (over HTTPS), the fake speech service and a private PulseAudio
// daemon, driven with the mouse and keyboard through the X server.

#include "fakes/audio/PrivatePulseAudio.h"
#include "fakes/backend/FakeBackend.h"
#include "fakes/speech/FakeSpeechService.h"
#include "journey/RunningApp.h"
#include "journey/TlsFront.h"
#include "journey/XDesktop.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <csignal>

using qm::FakeBackend;
using qm::test::RunningApp;
using Reply = qm::FakeBackend::Reply;

namespace {

// What the user sees that is not yet right on every branch: each is switched on once it is.
struct Expectations {
    bool hudOnLiveWindow = false;   // "Loading..." and "Saving..." shown on the live window
    bool liveWindowCentred = true; // the live window opens centred, wholly on the screen
    bool noMenuBarOffScreen = true; // only real windows carry the window menu
    bool contentAfterPin = true;   // the live window keeps its content through pin and unpin
    bool alertAboveLiveWindow = true;
};
constexpr Expectations kExpect{};

const QString kLogin = QStringLiteral("登录");
const QString kMain = QStringLiteral("主面板");
const QString kLive = QStringLiteral("面试助攻");
const QString kStart = QStringLiteral("开始面试");

QJsonObject envelope(const QJsonValue& data, int code = 0, const QString& message = {})
{
    QJsonObject o{{"code", code}, {"data", data}};
    if (!message.isNull())
        o.insert("message", message);
    return o;
}

QByteArray answerBody(const QStringList& pieces)
{
    QByteArray body;
    for (const QString& piece : pieces)
        body += "data: " + QJsonDocument(QJsonObject{{"data", QJsonObject{{"content", piece}}}}).toJson(QJsonDocument::Compact)
            + "\n\n";
    return body;
}

// A WAV file whose header agrees with its length and that holds some audio.
struct WavCheck {
    bool ok = false;
    QString why;
    qint64 dataBytes = 0;
};
WavCheck checkWav(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {false, "cannot open " + path};
    const QByteArray all = f.readAll();
    if (all.size() < 44 || !all.startsWith("RIFF") || all.mid(8, 4) != "WAVE")
        return {false, "no RIFF/WAVE header"};
    auto u32 = [&all](qsizetype at) {
        return quint32(quint8(all[at])) | quint32(quint8(all[at + 1])) << 8 | quint32(quint8(all[at + 2])) << 16
            | quint32(quint8(all[at + 3])) << 24;
    };
    if (u32(4) != quint32(all.size() - 8))
        return {false, QStringLiteral("RIFF size %1, file %2").arg(u32(4)).arg(all.size())};
    qsizetype at = 12;
    while (at + 8 <= all.size()) {
        const QByteArray id = all.mid(at, 4);
        const quint32 size = u32(at + 4);
        if (id == "data") {
            if (at + 8 + qsizetype(size) != all.size())
                return {false, QStringLiteral("data size %1 at %2, file %3").arg(size).arg(at).arg(all.size())};
            return {size > 0, size > 0 ? QString() : QStringLiteral("no audio"), qint64(size)};
        }
        at += 8 + size + (size & 1);
    }
    return {false, "no data chunk"};
}

// The share of pixels that are bright (text, icons) and of those that are pure black.
struct Pixels {
    double bright = 0;
    double black = 0;
};
Pixels pixelsOf(const QImage& image)
{
    Pixels p;
    if (image.isNull())
        return p;
    qint64 bright = 0, black = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb c = image.pixel(x, y);
            if (qGray(c) > 150)
                ++bright;
            if ((c & 0xFFFFFF) == 0)
                ++black;
        }
    }
    const double n = double(image.width()) * image.height();
    p.bright = double(bright) / n;
    p.black = double(black) / n;
    return p;
}

QString shotFolder()
{
    const QString dir = QStringLiteral(QM_JOURNEY_SHOTS);
    QDir().mkpath(dir);
    return dir;
}

} // namespace

class Journey : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!qm::test::XDesktop::available() || !qm::test::PrivatePulseAudio::available())
            GTEST_SKIP() << "Xvfb, openbox, xdotool, xprop, import or pulseaudio missing";
        ASSERT_TRUE(home.isValid());
        front = std::make_unique<qm::test::TlsFront>(backend.port(), home.path());
        ASSERT_TRUE(front->isListening()) << front->error().toStdString();
        pulse = std::make_unique<qm::test::PrivatePulseAudio>(QStringList{QStringLiteral("desk")});
        ASSERT_TRUE(pulse->isRunning()) << pulse->log().toStdString();
        desktop = std::make_unique<qm::test::XDesktop>();
        ASSERT_TRUE(desktop->isRunning()) << desktop->error().toStdString();
        writeConfiguration();
        scriptBackend();
    }

    void TearDown() override
    {
        if (app && HasFailure())
            std::cerr << "---- application log ----\n" << app->log().toStdString() << "\n";
        app.reset();
    }

    QString dir(const QString& name) const
    {
        const QString path = home.filePath(name);
        QDir().mkpath(path);
        return path;
    }
    QString documents() const { return dir(QStringLiteral("home/Documents")); }

    void writeConfiguration()
    {
        const QString host = QStringLiteral("127.0.0.1:%1").arg(front->port());
        QSettings ini(dir(QStringLiteral("config/Quillmate")) + QStringLiteral("/quillmate.ini"), QSettings::IniFormat);
        ini.setValue("backend/chinaHost", host);
        ini.setValue("backend/modelServiceHost", host);
        ini.setValue("backend/staticFileHost", host);
        ini.setValue("backend/captchaPageUrl", QStringLiteral("https://%1/captcha.html").arg(host));
        ini.setValue("speech/endpointBase", speech.endpointBase());
        ini.sync();
    }

    void scriptBackend()
    {
        const QJsonObject user{{"phone", "13800000000"}, {"nick_name", "小明"}};
        backend.route("GET", "/meeting-network.json", Reply::json(envelope(QJsonArray{})));
        backend.route("GET", "/api/v1/user/get_login_method", Reply::json(envelope(1)));
        backend.route("GET", "/api/v1/country/list",
                      Reply::json(envelope(QJsonArray{QJsonObject{{"name_zn", "中国"}, {"country_code", "86"}}})));
        backend.route("POST", "/api/v1/user/account/login",
                      Reply::json(envelope(QJsonObject{{"token", "journey-login"}, {"user", user}})));
        backend.route("GET", "/api/v1/user/info", Reply::json(envelope(user)));
        backend.route("POST", "/api/v1/consume/start", Reply::json(envelope("consume-1")));
        backend.route("POST", "/api/v1/consume/update_consume", Reply::json(envelope(QJsonValue(), 0, "")));
        // The speech token takes a moment, as it does: "Loading..." stays up meanwhile.
        Reply token = Reply::json(envelope(QJsonObject{{"token", "speech-token"}, {"area", "eastasia"}, {"duration", 480}}));
        token.delaySeconds = 1.5;
        backend.route("GET", "/api/v1/microsoft/get_token", token);
        Reply answer = Reply::text(answerBody({"我有五年", "的 C++ 经验。"}), 200, "text/event-stream; charset=utf-8");
        backend.route("POST", "/api/v1/ai/meeting", answer);
    }

    void startApp()
    {
        const QString runtime = dir(QStringLiteral("runtime"));
        QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QStringList env{QStringLiteral("DISPLAY=") + desktop->display(),
                        QStringLiteral("QT_QPA_PLATFORM=xcb"),
                        QStringLiteral("HOME=") + dir(QStringLiteral("home")),
                        QStringLiteral("XDG_CONFIG_HOME=") + dir(QStringLiteral("config")),
                        QStringLiteral("XDG_DATA_HOME=") + dir(QStringLiteral("data")),
                        QStringLiteral("XDG_CACHE_HOME=") + dir(QStringLiteral("cache")),
                        QStringLiteral("XDG_RUNTIME_DIR=") + runtime,
                        QStringLiteral("QM_JOURNEY_CA=") + front->certificatePath()};
        for (const QString& v : pulse->environment()) {
            if (v.startsWith(QLatin1String("PULSE_")))
                env << v;
        }
        documents();
        app = std::make_unique<RunningApp>(QStringLiteral(QM_QUILLMATE), env, runtime + QStringLiteral("/probe"));
        ASSERT_TRUE(app->isRunning());
    }

    // Clicks the centre of a visible text of a window, once it stands still (a window that has just
    // changed its content may still be moving or growing).
    void clickText(const QString& title, const QString& text)
    {
        QJsonObject s;
        QRect previous;
        ASSERT_TRUE(app->waitFor(
            [&](const QJsonObject& st) {
                auto w = RunningApp::window(st, title);
                auto t = w ? RunningApp::text(*w, text) : std::nullopt;
                if (!t)
                    return false;
                const QRect now = RunningApp::rect(t->value("rect"));
                const bool still = now == previous && (*w)["active"].toBool();
                previous = now;
                if (!still)
                    QThread::msleep(100);
                return still;
            },
            20000, &s))
            << "no \"" << text.toStdString() << "\" in \"" << title.toStdString() << "\"; seen: "
            << QJsonDocument(s).toJson(QJsonDocument::Compact).toStdString();
        desktop->click(previous.center().x(), previous.center().y());
    }

    void logIn()
    {
        QJsonObject s;
        ASSERT_TRUE(app->waitFor(
            [](const QJsonObject& st) {
                auto w = RunningApp::window(st, kLogin);
                return w && RunningApp::text(*w, QStringLiteral("请输入至少6位的密码"))
                    && (RunningApp::text(*w, "+86", true) || RunningApp::text(*w, QStringLiteral("国家/地区")));
            },
            20000, &s))
            << "the login window asks for a password";
        if (!RunningApp::text(*RunningApp::window(s, kLogin), "+86", true)) {
            // The country list opens in a pop-up; its row is a line of a list view.
            clickText(kLogin, QStringLiteral("国家/地区"));
            QRect row;
            ASSERT_TRUE(app->waitFor(
                [&](const QJsonObject& st) {
                    for (const QJsonValue& w : st["windows"].toArray()) {
                        for (const QJsonValue& v : w["views"].toArray()) {
                            for (const QJsonValue& r : v["rows"].toArray()) {
                                if (r["text"].toString().contains("+86")) {
                                    row = RunningApp::rect(r["rect"]);
                                    return true;
                                }
                            }
                        }
                    }
                    return false;
                },
                20000));
            desktop->click(row.center().x(), row.center().y());
            ASSERT_TRUE(app->waitFor(
                [](const QJsonObject& st) {
                    auto w = RunningApp::window(st, kLogin);
                    return w && RunningApp::text(*w, "+86", true);
                },
                20000));
        }
        clickText(kLogin, QStringLiteral("请输入手机号"));
        desktop->type(QStringLiteral("13800000000"));
        clickText(kLogin, QStringLiteral("请输入至少6位的密码"));
        desktop->type(QStringLiteral("secret-123"));
        ASSERT_TRUE(app->waitFor(
            [](const QJsonObject& st) {
                auto w = RunningApp::window(st, kLogin);
                return w && RunningApp::text(*w, QStringLiteral("secret-123"));
            },
            10000));
        clickText(kLogin, kLogin);
        ASSERT_TRUE(app->waitFor(
            [](const QJsonObject& st) {
                auto w = RunningApp::window(st, kMain);
                return w && RunningApp::text(*w, kStart);
            },
            20000))
            << "the main window with the start page comes after the login";
    }

    bool liveWindowShows(const QString& text, int timeoutMs)
    {
        return app->waitFor(
            [&text](const QJsonObject& st) {
                auto w = RunningApp::window(st, kLive);
                return w && RunningApp::text(*w, text);
            },
            timeoutMs);
    }

    int finalReports() const
    {
        int n = 0;
        for (const auto& r : backend.requests()) {
            if (r.path == "/api/v1/consume/update_consume" && r.json().toObject().value("status").toInt() == 2)
                ++n;
        }
        return n;
    }
    bool waitForFinalReports(int count, int timeoutMs = 8000) const
    {
        QElapsedTimer t;
        t.start();
        while (finalReports() < count && t.elapsed() < timeoutMs)
            QThread::msleep(50);
        return finalReports() >= count;
    }

    QStringList recordings() const
    {
        QStringList files;
        for (QDirIterator it(documents(), {QStringLiteral("*.wav")}, QDir::Files); it.hasNext();)
            files << it.next();
        files.sort();
        return files;
    }

    // Starts an interview from the start page and waits until the speech service hears it.
    void startInterview(QJsonObject* live)
    {
        const qsizetype heardBefore = speech.receivedPcmSize();
        clickText(kMain, kStart);
        QJsonObject s;
        ASSERT_TRUE(app->waitFor([](const QJsonObject& st) { return RunningApp::window(st, kLive).has_value(); }, 20000, &s))
            << "the live window opens";
        if (kExpect.hudOnLiveWindow) {
            EXPECT_TRUE(liveWindowShows(QStringLiteral("Loading..."), 3000))
                << "\"Loading...\" is shown on the live window while the interview loads";
        }
        ASSERT_TRUE(speech.waitUntil([&] { return speech.receivedPcmSize() > heardBefore + 32000; }, 20000))
            << "the tone played into the desktop reaches the speech service";
        *live = *RunningApp::window(app->state(), kLive);
    }

    QImage grabWindow(const QString& title, const QString& file)
    {
        const auto w = RunningApp::window(app->state(), title);
        if (!w)
            return {};
        const QImage image = desktop->grab(RunningApp::rect(w->value("geometry")));
        image.save(shotFolder() + QLatin1Char('/') + file);
        return image;
    }

    QTemporaryDir home;
    FakeBackend backend;
    FakeSpeechService speech;
    std::unique_ptr<qm::test::TlsFront> front;
    std::unique_ptr<qm::test::PrivatePulseAudio> pulse;
    std::unique_ptr<qm::test::XDesktop> desktop;
    std::unique_ptr<RunningApp> app;
};

TEST_F(Journey, LogInInterviewPinCloseAndQuit)
{
    pulse->play(440, 0.5, 120);
    ASSERT_NO_FATAL_FAILURE(startApp());
    ASSERT_NO_FATAL_FAILURE(logIn());

    QJsonObject live;
    ASSERT_NO_FATAL_FAILURE(startInterview(&live));
    if (kExpect.liveWindowCentred) {
        const QRect frame = RunningApp::rect(live["frame"]);
        const QRect area = RunningApp::rect(app->state()["available"]);
        EXPECT_TRUE(area.contains(frame)) << "the live window lies wholly on the screen";
        EXPECT_LE((frame.center() - area.center()).manhattanLength(), 4) << "the live window is centred";
    }

    speech.sendTranslationHypothesis(QStringLiteral("你有多少年"), {{"en", "How many years"}});
    speech.sendTranslationPhrase(QStringLiteral("你有多少年经验？"), {{"en", "How many years of experience?"}});
    QJsonObject s;
    ASSERT_TRUE(app->waitFor(
        [](const QJsonObject& st) {
            auto w = RunningApp::window(st, kLive);
            if (!w)
                return false;
            int withRows = 0;
            for (const QJsonValue& v : (*w)["views"].toArray())
                withRows += v["rowCount"].toInt() > 0 ? 1 : 0;
            return withRows >= 2;
        },
        20000, &s))
        << "a transcript row and an answer appear";
    if (kExpect.noMenuBarOffScreen) {
        EXPECT_TRUE(s["offscreenMenuBars"].toArray().isEmpty()) << "rows are painted without a menu bar";
    }

    QThread::msleep(500); // the answer's last piece is painted
    const Pixels pinned = pixelsOf(grabWindow(kLive, QStringLiteral("live-window-pinned.png")));
    EXPECT_GT(pinned.bright, 0.001) << "the live window shows text";

    // Pin and unpin: the pin is the small picture at the top right.
    auto pinRect = [this] {
        const auto w = RunningApp::window(app->state(), kLive);
        QRect best;
        for (const QJsonValue& t : (*w)["texts"].toArray()) {
            const QRect r = RunningApp::rect(t["rect"]);
            if (t["text"].toString().startsWith("pixmap:") && r.width() == 26 && r.x() > best.x())
                best = r;
        }
        return best;
    };
    QRect pin = pinRect();
    ASSERT_TRUE(pin.isValid()) << "the pin is shown";
    desktop->click(pin.center().x(), pin.center().y());
    ASSERT_TRUE(app->waitFor(
        [](const QJsonObject& st) {
            auto w = RunningApp::window(st, kLive);
            return w && !(*w)["onTop"].toBool();
        },
        5000))
        << "the pin releases the window from the top";
    QThread::msleep(700);
    const Pixels unpinned = pixelsOf(grabWindow(kLive, QStringLiteral("live-window-unpinned.png")));
    pin = pinRect();
    ASSERT_TRUE(pin.isValid());
    desktop->click(pin.center().x(), pin.center().y());
    ASSERT_TRUE(app->waitFor(
        [](const QJsonObject& st) {
            auto w = RunningApp::window(st, kLive);
            return w && (*w)["onTop"].toBool();
        },
        5000));
    QThread::msleep(700);
    const Pixels repinned = pixelsOf(grabWindow(kLive, QStringLiteral("live-window-pinned-again.png")));
    if (kExpect.contentAfterPin) {
        EXPECT_GT(unpinned.bright, pinned.bright / 2) << "unpinned, the window still shows its content";
        EXPECT_GT(repinned.bright, pinned.bright / 2) << "pinned again, the window still shows its content";
        EXPECT_LT(repinned.black, 0.5);
    }

    // The window's close button (the window manager's close, Alt+F4).
    const QRect frame = RunningApp::rect(RunningApp::window(app->state(), kLive)->value("geometry"));
    desktop->click(frame.x() + 30, frame.y() + 30);
    desktop->key(QStringLiteral("alt+F4"));
    if (kExpect.hudOnLiveWindow) {
        EXPECT_TRUE(liveWindowShows(QStringLiteral("Saving..."), 1000))
            << "\"Saving...\" is shown on the live window at once";
    }
    ASSERT_TRUE(app->waitFor(
        [](const QJsonObject& st) { return !RunningApp::window(st, kLive) && RunningApp::window(st, kMain); }, 8000))
        << "the live window goes and the main window returns";
    EXPECT_TRUE(waitForFinalReports(1)) << "the close sends the final report";
    QStringList files = recordings();
    ASSERT_EQ(files.size(), 1);
    const WavCheck first = checkWav(files[0]);
    EXPECT_TRUE(first.ok) << first.why.toStdString();

    // A second interview, ended by quitting the application (Ctrl+Q).
    ASSERT_NO_FATAL_FAILURE(startInterview(&live));
    const QRect again = RunningApp::rect(live["geometry"]);
    desktop->click(again.x() + 30, again.y() + 30);
    desktop->key(QStringLiteral("ctrl+q"));
    const std::optional<int> exit = app->waitForExit(10000);
    ASSERT_TRUE(exit.has_value()) << "the application ends after Ctrl+Q";
    EXPECT_EQ(*exit, 0);
    EXPECT_EQ(finalReports(), 2) << "quitting sends the final report before the process ends";
    files = recordings();
    ASSERT_EQ(files.size(), 2);
    const WavCheck second = checkWav(files[1]);
    EXPECT_TRUE(second.ok) << second.why.toStdString();
}

TEST_F(Journey, ARefusedStartIsToldAboveTheLiveWindow)
{
    backend.route("POST", "/api/v1/consume/start", Reply::json(envelope(QJsonValue(), 1005, QStringLiteral("余额不足"))));
    ASSERT_NO_FATAL_FAILURE(startApp());
    ASSERT_NO_FATAL_FAILURE(logIn());
    clickText(kMain, kStart);
    QJsonObject s;
    const bool shown = app->waitFor(
        [](const QJsonObject& st) {
            for (const QJsonValue& w : st["windows"].toArray()) {
                if (RunningApp::text(w.toObject(), QStringLiteral("余额不足"), true) && w["dialog"].toBool())
                    return RunningApp::window(st, kLive).has_value();
            }
            return false;
        },
        15000, &s);
    ASSERT_TRUE(shown) << "the refusal is told in an alert while the live window is open";
    if (!kExpect.alertAboveLiveWindow)
        return;
    quint64 alertId = 0;
    for (const QJsonValue& w : s["windows"].toArray()) {
        if (RunningApp::text(w.toObject(), QStringLiteral("余额不足"), true))
            alertId = w["winId"].toString().toULongLong();
    }
    const quint64 liveId = RunningApp::window(s, kLive)->value("winId").toString().toULongLong();
    QThread::msleep(300);
    const QList<quint64> stack = desktop->stacking();
    ASSERT_TRUE(stack.contains(alertId) && stack.contains(liveId));
    EXPECT_GT(stack.indexOf(alertId), stack.indexOf(liveId)) << "the alert lies above the live window";
    EXPECT_TRUE(app->waitFor([](const QJsonObject& st) { return st["activeTitle"].toString() != kLive; }, 3000))
        << "the alert takes the focus";
}

class JourneySignal : public Journey, public testing::WithParamInterface<int> {};

TEST_P(JourneySignal, EndsAnInterviewInOrderLikeTheQuitMenu)
{
    pulse->play(440, 0.5, 60);
    ASSERT_NO_FATAL_FAILURE(startApp());
    ASSERT_NO_FATAL_FAILURE(logIn());
    QJsonObject live;
    ASSERT_NO_FATAL_FAILURE(startInterview(&live));
    app->signal(GetParam());
    const std::optional<int> exit = app->waitForExit(10000);
    ASSERT_TRUE(exit.has_value()) << "the application ends on the signal";
    EXPECT_EQ(*exit, 0) << "it quits, it is not killed";
    EXPECT_EQ(finalReports(), 1) << "the final report goes out before the process ends";
    const QStringList files = recordings();
    ASSERT_EQ(files.size(), 1);
    const WavCheck wav = checkWav(files[0]);
    EXPECT_TRUE(wav.ok) << wav.why.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Signals, JourneySignal, testing::Values(SIGTERM, SIGINT, SIGHUP), [](const auto& info) {
    return std::string(info.param == SIGTERM ? "SIGTERM" : info.param == SIGINT ? "SIGINT" : "SIGHUP");
});

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
