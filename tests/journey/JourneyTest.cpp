// ctest-labels: journey
// The whole application as a user meets it: the built program on an X server with a window
// manager and a session bus of the test's own, against the fake backend (over HTTPS), the fake
// speech service and a private PulseAudio daemon, driven with the mouse and keyboard through the
// X server.

#include "fakes/audio/PrivatePulseAudio.h"
#include "fakes/backend/FakeBackend.h"
#include "fakes/platform/PeakMemory.h"
#include "fakes/speech/FakeSpeechService.h"
#include "journey/RunningApp.h"
#include "journey/SessionBus.h"
#include "fakes/net/TlsFront.h"
#include "journey/XDesktop.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <ostream>
#include <thread>

// Readable failure messages for Qt texts.
void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}
void PrintTo(const QStringList& list, std::ostream* os)
{
    *os << "{\n";
    for (const QString& text : list)
        *os << "  " << text.toStdString() << "\n";
    *os << '}';
}

using qm::FakeBackend;
using qm::test::RunningApp;
using Reply = qm::FakeBackend::Reply;

namespace {

// What the user sees that is not yet right on every branch: each is switched on once it is.
struct Expectations {
    bool hudOnLiveWindow = true;   // "Loading..." and "Saving..." shown on the live window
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
const QString kPhoneField = QStringLiteral("请输入手机号");
const QString kPasswordField = QStringLiteral("请输入至少6位的密码");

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

// A connection of the test's own to the application's history database, as another program (a
// backup tool, a second copy of the application) opens it.
using Database = std::unique_ptr<sqlite3, decltype(&sqlite3_close)>;
Database openDatabase(const QString& path)
{
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE, nullptr);
    // The application's own writes take the lock for a moment: the test's statements wait for them.
    sqlite3_busy_timeout(db, 10000);
    return Database(db, &sqlite3_close);
}
// Empty when the statement ran, otherwise SQLite's words.
QString execute(const Database& db, const char* sql)
{
    char* error = nullptr;
    const int code = sqlite3_exec(db.get(), sql, nullptr, nullptr, &error);
    const QString said = code == SQLITE_OK ? QString() : QString::fromUtf8(error ? error : sqlite3_errstr(code));
    sqlite3_free(error);
    return said;
}
// The transcript's lines as the database keeps them, in the order they went in: each phrase with
// the answer written into its line.
QStringList keptLines(const Database& db)
{
    QStringList lines;
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db.get(), "SELECT sourceText, aiResultText FROM translationDetailRecord ORDER BY id", -1,
                           &statement, nullptr)
        != SQLITE_OK)
        return {QStringLiteral("<no table: %1>").arg(QString::fromUtf8(sqlite3_errmsg(db.get())))};
    while (sqlite3_step(statement) == SQLITE_ROW) {
        lines << QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0))) + QStringLiteral(" | ")
                + QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(statement, 1)));
    }
    sqlite3_finalize(statement);
    return lines;
}
// The number a one-row, one-column query gives; -1 when it cannot run.
int countOf(const Database& db, const char* sql)
{
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db.get(), sql, -1, &statement, nullptr);
    const int n = sqlite3_step(statement) == SQLITE_ROW ? sqlite3_column_int(statement, 0) : -1;
    sqlite3_finalize(statement);
    return n;
}
int interviewsKept(const Database& db)
{
    return countOf(db, "SELECT count(*) FROM historyRecord");
}
// The phrases of the lines held in the file for the next start, in their order.
QStringList heldPhrases(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {QStringLiteral("<no file>")};
    QStringList phrases;
    for (const QJsonValue& entry : QJsonDocument::fromJson(file.readAll()).array()) {
        if (entry["kind"].toString() == QLatin1String("line"))
            phrases << entry["sourceText"].toString();
    }
    return phrases;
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
        if (!qm::test::XDesktop::available() || !qm::test::PrivatePulseAudio::available()
            || !qm::test::SessionBus::available())
            GTEST_SKIP() << "Xvfb, openbox, xdotool, xprop, xwininfo, import, pulseaudio or dbus-daemon missing";
        ASSERT_TRUE(home.isValid());
        bus = std::make_unique<qm::test::SessionBus>(dir(QStringLiteral("session")));
        ASSERT_TRUE(bus->isRunning()) << bus->error().toStdString();
        front = std::make_unique<qm::test::TlsFront>(backend.port(), home.path());
        ASSERT_TRUE(front->isListening()) << front->error().toStdString();
        pulse = std::make_unique<qm::test::PrivatePulseAudio>(QStringList{QStringLiteral("desk")});
        ASSERT_TRUE(pulse->isRunning()) << pulse->log().toStdString();
        desktop = std::make_unique<qm::test::XDesktop>(bus->address());
        ASSERT_TRUE(desktop->isRunning()) << desktop->error().toStdString();
        writeConfiguration();
        scriptBackend();
    }

    void TearDown() override
    {
        if (app) {
            EXPECT_FALSE(app->log().contains(QStringLiteral("QApplication was not created in the main() thread")))
                << "the application object is made on the thread that runs main()";
        }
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
        backend.route("GET", "/api/v1/microsoft/get_token",
                      Reply::json(envelope(QJsonObject{{"token", "speech-token"}, {"area", "eastasia"}, {"duration", 480}})));
        // The answer ends with its end marker: a complete answer, shown and kept without the cut-off mark.
        Reply answer = Reply::text(answerBody({"我有五年", "的 C++ 经验。", "@@"}), 200, "text/event-stream; charset=utf-8");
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
                        QStringLiteral("DBUS_SESSION_BUS_ADDRESS=") + bus->address(),
                        QStringLiteral("QM_JOURNEY_CA=") + front->certificatePath()};
        for (const QString& v : pulse->environment()) {
            if (v.startsWith(QLatin1String("PULSE_")))
                env << v;
        }
        documents();
        app = std::make_unique<RunningApp>(QStringLiteral(QM_QUILLMATE), env, runtime + QStringLiteral("/probe"));
        ASSERT_TRUE(app->isRunning());
    }

    // A window as the user sees it: mapped and exposed, and where the application thinks it is
    // is where the server shows it (no move or resize of the window manager still on its way).
    bool settled(const QJsonObject& window) const
    {
        if (!window["exposed"].toBool())
            return false;
        const QRect geometry = RunningApp::rect(window["geometry"]);
        return geometry.isValid() && desktop->viewableGeometry(window["winId"].toString().toULongLong()) == geometry;
    }

    // Clicks the centre of the place that `find` names (in screen coordinates) in a window, once
    // that window has settled and the place stayed the same for two looks in a row (a window
    // whose content has just changed may still be laying it out). The click is sent relative to
    // the window, so it lands on the place even if the window manager moved the window meanwhile.
    using Place = std::optional<std::pair<QJsonObject, QRect>>; // the window and the place
    // `button`: X's number of the mouse button (1 the left, 3 the right).
    void clickWhen(const std::function<Place(const QJsonObject& state)>& find, const std::string& what, int button = 1)
    {
        QJsonObject s;
        QRect previous;
        quint64 id = 0;
        ASSERT_TRUE(app->waitFor(
            [&](const QJsonObject& st) {
                const Place place = find(st);
                if (!place || !settled(place->first))
                    return false;
                const QRect inside = place->second.translated(-RunningApp::rect(place->first["geometry"]).topLeft());
                const bool still = inside == previous;
                previous = inside;
                id = place->first["winId"].toString().toULongLong();
                return still;
            },
            20000, &s))
            << "no " << what << "; seen: " << QJsonDocument(s).toJson(QJsonDocument::Compact).toStdString();
        desktop->clickIn(id, previous.center().x(), previous.center().y(), button);
    }

    // Clicks a visible text of the window with that title, once the window is the active one.
    void clickText(const QString& title, const QString& text)
    {
        clickWhen(
            [&](const QJsonObject& st) -> Place {
                auto w = RunningApp::window(st, title);
                auto t = w && (*w)["active"].toBool() ? RunningApp::text(*w, text) : std::nullopt;
                if (!t)
                    return std::nullopt;
                return std::make_pair(*w, RunningApp::rect(t->value("rect")));
            },
            "\"" + text.toStdString() + "\" in \"" + title.toStdString() + "\"");
    }

    // Types into the field that shows `field`, once a click gave it the keyboard focus, and waits
    // until the field shows what was typed (`shown`, when it shows something else: a password's dots).
    void typeInto(const QString& title, const QString& field, const QString& typed, const QString& shown = {})
    {
        ASSERT_NO_FATAL_FAILURE(focusField(title, field));
        desktop->type(typed);
        ASSERT_TRUE(app->waitFor(
            [&](const QJsonObject& st) {
                auto w = RunningApp::window(st, title);
                return w && RunningApp::text(*w, shown.isNull() ? typed : shown);
            },
            20000))
            << "the field shows what was typed";
    }

    // Whether keys typed now reach that window: the application and the server agree it has the focus.
    bool keyboardGoesTo(const QJsonObject& window) const
    {
        return window["active"].toBool() && settled(window)
            && desktop->focusedWindow() == window["winId"].toString().toULongLong();
    }

    // Presses a key combination once the window with that title has the keyboard.
    void pressKeys(const QString& title, const QString& combination)
    {
        ASSERT_NO_FATAL_FAILURE(waitForKeyboard(title));
        desktop->key(combination);
    }

    // Waits until the window with that title has the keyboard.
    void waitForKeyboard(const QString& title)
    {
        QJsonObject s;
        ASSERT_TRUE(app->waitFor(
            [&](const QJsonObject& st) {
                auto w = RunningApp::window(st, title);
                return w && keyboardGoesTo(*w);
            },
            20000, &s))
            << "\"" << title.toStdString() << "\" never had the keyboard; seen: "
            << QJsonDocument(s).toJson(QJsonDocument::Compact).toStdString();
    }

    // Clicks into the field that shows `field` and waits until it has the keyboard.
    void focusField(const QString& title, const QString& field)
    {
        QRect fieldRect;
        clickWhen(
            [&](const QJsonObject& st) -> Place {
                auto w = RunningApp::window(st, title);
                auto t = w && (*w)["active"].toBool() ? RunningApp::text(*w, field) : std::nullopt;
                if (!t)
                    return std::nullopt;
                fieldRect = RunningApp::rect(t->value("rect"));
                return std::make_pair(*w, fieldRect);
            },
            "\"" + field.toStdString() + "\" in \"" + title.toStdString() + "\"");
        ASSERT_TRUE(app->waitFor(
            [&](const QJsonObject& st) {
                auto w = RunningApp::window(st, title);
                return w && RunningApp::rect((*w)["focus"]) == fieldRect && keyboardGoesTo(*w);
            },
            20000))
            << "the field \"" << field.toStdString() << "\" takes the keyboard";
    }

    // Logs in with phone and password; `beforeTheClick` runs once both are typed, before the
    // click on 登录.
    void logIn(const std::function<void()>& beforeTheClick = {})
    {
        ASSERT_NO_FATAL_FAILURE(chooseCountry());
        ASSERT_NO_FATAL_FAILURE(typeInto(kLogin, kPhoneField, QStringLiteral("13800000000")));
        ASSERT_NO_FATAL_FAILURE(
            typeInto(kLogin, kPasswordField, QStringLiteral("secret-123"), QString(10, QChar(0x25CF))));
        if (beforeTheClick) {
            ASSERT_NO_FATAL_FAILURE(beforeTheClick());
        }
        ASSERT_NO_FATAL_FAILURE(clickText(kLogin, kLogin));
        ASSERT_TRUE(app->waitFor(
            [](const QJsonObject& st) {
                auto w = RunningApp::window(st, kMain);
                return w && RunningApp::text(*w, kStart);
            },
            20000))
            << "the main window with the start page comes after the login";
    }

    // Waits until the login window asks for a password and shows +86 as the country, choosing it
    // from the list when it is not chosen yet.
    void chooseCountry()
    {
        QJsonObject s;
        ASSERT_TRUE(app->waitFor(
            [](const QJsonObject& st) {
                auto w = RunningApp::window(st, kLogin);
                return w && RunningApp::text(*w, kPasswordField)
                    && (RunningApp::text(*w, "+86", true) || RunningApp::text(*w, QStringLiteral("国家/地区")));
            },
            20000, &s))
            << "the login window asks for a password";
        if (!RunningApp::text(*RunningApp::window(s, kLogin), "+86", true)) {
            // The country list opens in a pop-up; its row is a line of a list view.
            clickText(kLogin, QStringLiteral("国家/地区"));
            clickWhen(
                [](const QJsonObject& st) -> Place {
                    for (const QJsonValue& w : st["windows"].toArray()) {
                        for (const QJsonValue& v : w["views"].toArray()) {
                            for (const QJsonValue& r : v["rows"].toArray()) {
                                if (r["text"].toString().contains("+86"))
                                    return std::make_pair(w.toObject(), RunningApp::rect(r["rect"]));
                            }
                        }
                    }
                    return std::nullopt;
                },
                "\"+86\" in the country list");
            ASSERT_TRUE(app->waitFor(
                [](const QJsonObject& st) {
                    auto w = RunningApp::window(st, kLogin);
                    return w && RunningApp::text(*w, "+86", true);
                },
                20000));
        }
    }

    // A click into the live window's empty top left corner, so that it has the keyboard.
    void focusLiveWindow()
    {
        clickWhen(
            [](const QJsonObject& st) -> Place {
                const auto w = RunningApp::window(st, kLive);
                if (!w)
                    return std::nullopt;
                return std::make_pair(*w, QRect(RunningApp::rect((*w)["geometry"]).topLeft() + QPoint(30, 30), QSize(1, 1)));
            },
            "live window");
    }

    // The final metering reports the backend received: status 2 for the order the start opened,
    // with the user's token (without it the order stays open).
    static bool isFinalReport(const FakeBackend::Request& r)
    {
        return r.path == "/api/v1/consume/update_consume" && r.json().toObject().value("status").toInt() == 2;
    }
    int finalReports() const
    {
        int n = 0;
        for (const auto& r : backend.requests())
            n += isFinalReport(r) ? 1 : 0;
        return n;
    }
    void expectFinalReportsCloseTheOrder() const
    {
        for (const auto& r : backend.requests()) {
            if (isFinalReport(r)) {
                EXPECT_EQ(r.json().toObject().value("consume_id").toString(), "consume-1");
                EXPECT_EQ(r.header("Authorization").value_or(""), "Bearer journey-login");
            }
        }
    }
    // The recording is written to its end off the main thread: the close may have shown the main
    // window before the file is complete.
    WavCheck waitForCompleteWav(const QString& path, int timeoutMs = 10000) const
    {
        QElapsedTimer t;
        t.start();
        WavCheck wav = checkWav(path);
        while (!wav.ok && t.elapsed() < timeoutMs) {
            QThread::msleep(50);
            wav = checkWav(path);
        }
        return wav;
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

    // How many HUD boxes were painted so far.
    qsizetype hudsPainted() { return app->state()["huds"].toArray().size(); }
    // When the HUD first painted a box with `text` inside the window with that title while that
    // window was on the screen, among the boxes painted after the first `since` (the steady clock,
    // in nanoseconds); nothing when it did not.
    std::optional<qint64> hudPainted(const QString& text, const QString& title, qsizetype since = 0)
    {
        const QJsonArray huds = app->state()["huds"].toArray();
        for (qsizetype i = since; i < huds.size(); ++i) {
            const QJsonObject h = huds[i].toObject();
            if (h["text"].toString() == text && h["window"].toString() == title && h["exposed"].toBool()
                && RunningApp::rect(h["windowGeometry"]).contains(RunningApp::rect(h["rect"])))
                return h["paintedAtNs"].toInteger();
        }
        return std::nullopt;
    }
    // Waits (at most `timeoutMs`) until `hudPainted` finds the box: the paint can follow the
    // request the test holds back when the machine is busy.
    std::optional<qint64> waitForHudPainted(const QString& text, const QString& title, qsizetype since, int timeoutMs)
    {
        std::optional<qint64> at;
        app->waitFor([&](const QJsonObject&) { return (at = hudPainted(text, title, since)).has_value(); }, timeoutMs);
        return at;
    }
    // The HUD's box on the live window now.
    bool liveWindowShowsHud(const QString& text)
    {
        const auto w = RunningApp::window(app->state(), kLive);
        const auto t = w ? RunningApp::text(*w, text) : std::nullopt;
        return t && t->value("class").toString().contains(QLatin1String("MacProgressHUD"));
    }

    // Starts an interview from the start page and waits until the speech service hears it. The
    // speech token is held back until the test has seen "Loading..." on the live window.
    void startInterview(QJsonObject* live)
    {
        const qsizetype heardBefore = speech.receivedPcmSize();
        const auto token = backend.hold("GET", "/api/v1/microsoft/get_token");
        const qsizetype hudsBefore = hudsPainted();
        ASSERT_NO_FATAL_FAILURE(clickText(kMain, kStart));
        QJsonObject s;
        ASSERT_TRUE(app->waitFor([](const QJsonObject& st) { return RunningApp::window(st, kLive).has_value(); }, 20000, &s))
            << "the live window opens";
        ASSERT_TRUE(token->waitForHeld(1, 20000)) << "the interview asks for the speech token";
        if (kExpect.hudOnLiveWindow) {
            EXPECT_TRUE(waitForHudPainted(QStringLiteral("Loading..."), kLive, hudsBefore, 10000).has_value())
                << "\"Loading...\" was painted on the live window while the interview loads";
            EXPECT_TRUE(liveWindowShowsHud(QStringLiteral("Loading...")))
                << "\"Loading...\" stays on the live window until the interview has loaded";
        }
        token->release();
        ASSERT_TRUE(speech.waitUntil([&] { return speech.receivedPcmSize() > heardBefore + 32000; }, 20000))
            << "the tone played into the desktop reaches the speech service";
        *live = *RunningApp::window(app->state(), kLive);
    }

    // The window's pixels once it has settled, `ready` holds and the application has painted it
    // again since it was last exposed and since this call began (what it shows is up to date).
    QImage grabWindow(const QString& title, const QString& file,
                      const std::function<bool(const QJsonObject& window)>& ready = {})
    {
        const auto before = RunningApp::window(app->state(), title);
        const int paintsBefore = before ? (*before)["paints"].toInt() : 0;
        QJsonObject s;
        EXPECT_TRUE(app->waitFor(
            [&](const QJsonObject& st) {
                const auto w = RunningApp::window(st, title);
                return w && (*w)["paintsSinceExpose"].toInt() > 0 && (*w)["paints"].toInt() > paintsBefore
                    && settled(*w) && (!ready || ready(*w));
            },
            20000, &s))
            << "\"" << title.toStdString() << "\" is not painted where it is shown; seen: "
            << QJsonDocument(s).toJson(QJsonDocument::Compact).toStdString();
        const auto w = RunningApp::window(s, title);
        if (!w)
            return {};
        const QImage image = desktop->grab(RunningApp::rect(w->value("geometry")));
        image.save(shotFolder() + QLatin1Char('/') + file);
        return image;
    }

    // `count` questions of an automatic interview, and (in `kept`) their lines as the database
    // keeps them once each has its answer.
    static QStringList questions(int count, QStringList* kept)
    {
        QStringList phrases;
        for (int i = 1; i <= count; ++i) {
            phrases << QStringLiteral("第%1个问题：你做过什么项目？").arg(i);
            *kept << phrases.last() + QStringLiteral(" | ") + QStringLiteral("我有五年的 C++ 经验。");
        }
        return phrases;
    }
    // The speech service recognises the phrases from `from` up to `to`.
    void sayQuestions(const QStringList& phrases, qsizetype from, qsizetype to)
    {
        for (qsizetype i = from; i < to; ++i)
            speech.sendTranslationPhrase(phrases[i], {{"en", QStringLiteral("Question %1").arg(i + 1)}});
    }
    // Waits until the live window shows `count` lines and answers and every answer's stream has
    // ended. A line's row is on the screen once it has been handed to the store; an answer is
    // handed over right after its stream says it ended.
    void waitForRowsAndAnswers(qsizetype count)
    {
        QJsonObject s;
        ASSERT_TRUE(app->waitFor(
            [&](const QJsonObject& st) {
                const auto w = RunningApp::window(st, kLive);
                const QJsonArray views = w ? (*w)["views"].toArray() : QJsonArray();
                const bool rows = views.size() == 2 && views[0]["rowCount"].toInt() == count
                    && views[1]["rowCount"].toInt() == count;
                return rows && app->log().count(QStringLiteral("✅ 流式连接结束")) == count;
            },
            20000, &s))
            << "every phrase and its answer have come; seen: " << QJsonDocument(s).toJson(QJsonDocument::Compact).toStdString();
    }

    // The history's folder inside the Documents folder, and its file of lines held for the next start.
    QString historyFolder() const { return documents() + QStringLiteral("/QuillmateHistory"); }
    QString heldFile() const { return historyFolder() + QStringLiteral("/history-held.json"); }

    // Waits until the application's log has the line.
    bool waitForLog(const QString& line, int timeoutMs = 20000)
    {
        QElapsedTimer t;
        t.start();
        while (!app->log().contains(line) && t.elapsed() < timeoutMs)
            QThread::msleep(50);
        return app->log().contains(line);
    }

    // Ends the application with SIGTERM; it quits (it is not killed) within `timeoutMs`. Its log
    // is kept, and printed should the test fail.
    void endWithSignal(const char* when, int timeoutMs = 20000)
    {
        app->signal(SIGTERM);
        const std::optional<int> exit = app->waitForExit(timeoutMs);
        logs << app->log();
        ASSERT_TRUE(exit.has_value()) << "the application ends on SIGTERM " << when;
        EXPECT_EQ(*exit, 0) << "it quits, it is not killed, " << when;
    }
    // The logs of the starts that ended, in order.
    QStringList logs;
    struct PrintedLogs {
        QStringList& logs;
        ~PrintedLogs()
        {
            if (::testing::Test::HasFailure()) {
                for (qsizetype i = 0; i < logs.size(); ++i)
                    std::cerr << "---- log of start " << i + 1 << " ----\n" << logs[i].toStdString() << "\n";
            }
        }
    } printedLogs{logs};

    QTemporaryDir home;
    FakeBackend backend;
    FakeSpeechService speech;
    std::unique_ptr<qm::test::SessionBus> bus;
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

    // The grab waits for a paint after the rows came (the answer, one short reply, is in by then;
    // a piece painted later would only add to what the later grabs are compared with).
    const quint64 liveId = RunningApp::window(s, kLive)->value("winId").toString().toULongLong();
    const Pixels pinned = pixelsOf(grabWindow(kLive, QStringLiteral("live-window-pinned.png")));
    EXPECT_GT(pinned.bright, 0.001) << "the live window shows text";

    // Pin and unpin: the pin is the small picture at the top right. Each grab waits until the
    // window manager has the window where the pin says and the application has painted it since.
    auto clickPin = [this] {
        clickWhen(
            [](const QJsonObject& st) -> Place {
                const auto w = RunningApp::window(st, kLive);
                if (!w)
                    return std::nullopt;
                QRect best;
                for (const QJsonValue& t : (*w)["texts"].toArray()) {
                    const QRect r = RunningApp::rect(t["rect"]);
                    if (t["text"].toString().startsWith("pixmap:") && r.width() == 26 && r.x() > best.x())
                        best = r;
                }
                if (!best.isValid())
                    return std::nullopt;
                return std::make_pair(*w, best);
            },
            "pin on the live window");
    };
    auto keptOnTop = [this, liveId](bool onTop) {
        return [this, liveId, onTop](const QJsonObject& w) {
            return w["onTop"].toBool() == onTop && desktop->isAbove(liveId) == onTop;
        };
    };
    ASSERT_NO_FATAL_FAILURE(clickPin());
    ASSERT_TRUE(app->waitFor([&](const QJsonObject& st) {
        auto w = RunningApp::window(st, kLive);
        return w && keptOnTop(false)(*w);
    }, 10000)) << "the pin releases the window from the top";
    const Pixels unpinned = pixelsOf(grabWindow(kLive, QStringLiteral("live-window-unpinned.png"), keptOnTop(false)));
    ASSERT_NO_FATAL_FAILURE(clickPin());
    ASSERT_TRUE(app->waitFor([&](const QJsonObject& st) {
        auto w = RunningApp::window(st, kLive);
        return w && keptOnTop(true)(*w);
    }, 10000)) << "the pin keeps the window on top again";
    const Pixels repinned = pixelsOf(grabWindow(kLive, QStringLiteral("live-window-pinned-again.png"), keptOnTop(true)));
    if (kExpect.contentAfterPin) {
        EXPECT_GT(unpinned.bright, pinned.bright / 2) << "unpinned, the window still shows its content";
        EXPECT_GT(repinned.bright, pinned.bright / 2) << "pinned again, the window still shows its content";
        EXPECT_LT(repinned.black, 0.5);
    }

    // The window's close button (the window manager's close, Alt+F4). The final report is held
    // back until the test has seen "Saving..." painted: the box is to be up before it leaves.
    const auto finalReport = backend.hold("POST", "/api/v1/consume/update_consume", isFinalReport);
    ASSERT_NO_FATAL_FAILURE(focusLiveWindow());
    const qsizetype hudsBefore = hudsPainted();
    ASSERT_NO_FATAL_FAILURE(pressKeys(kLive, QStringLiteral("alt+F4")));
    EXPECT_TRUE(finalReport->waitForHeld(1, 10000)) << "the close sends the final report";
    if (kExpect.hudOnLiveWindow) {
        const std::optional<qint64> saving = waitForHudPainted(QStringLiteral("Saving..."), kLive, hudsBefore, 10000);
        EXPECT_TRUE(saving.has_value()) << "\"Saving...\" is painted on the live window";
        for (const auto& r : backend.requests()) {
            if (isFinalReport(r) && saving) {
                EXPECT_LT(*saving, std::chrono::duration_cast<std::chrono::nanoseconds>(r.receivedAt.time_since_epoch()).count())
                    << "\"Saving...\" is painted at once, before the final report has gone out";
            }
        }
    }
    finalReport->release();
    ASSERT_TRUE(app->waitFor(
        [](const QJsonObject& st) { return !RunningApp::window(st, kLive) && RunningApp::window(st, kMain); }, 10000))
        << "the live window goes and the main window returns";
    EXPECT_EQ(finalReports(), 1) << "the close sends the final report once";
    QStringList files = recordings();
    ASSERT_EQ(files.size(), 1);
    const WavCheck first = waitForCompleteWav(files[0]);
    EXPECT_TRUE(first.ok) << first.why.toStdString();

    // A second interview, ended by quitting the application (Ctrl+Q).
    ASSERT_NO_FATAL_FAILURE(startInterview(&live));
    ASSERT_NO_FATAL_FAILURE(focusLiveWindow());
    ASSERT_NO_FATAL_FAILURE(pressKeys(kLive, QStringLiteral("ctrl+q")));
    const std::optional<int> exit = app->waitForExit(10000);
    ASSERT_TRUE(exit.has_value()) << "the application ends after Ctrl+Q";
    EXPECT_EQ(*exit, 0);
    // The TLS front may still be handing on what the process sent just before it ended.
    EXPECT_TRUE(waitForFinalReports(2)) << "quitting sends the final report before the process ends";
    EXPECT_EQ(finalReports(), 2);
    expectFinalReportsCloseTheOrder();
    files = recordings();
    ASSERT_EQ(files.size(), 2);
    const WavCheck second = checkWav(files[1]);
    EXPECT_TRUE(second.ok) << "the recording is complete when the process ends: " << second.why.toStdString();
}

// The live window's transcript (the upper of its two tables, the answers being below it) as the
// probe sees it.
std::optional<QJsonObject> transcriptView(const QJsonObject& state)
{
    const auto w = RunningApp::window(state, kLive);
    if (!w)
        return std::nullopt;
    std::optional<QJsonObject> top;
    for (const QJsonValue& v : (*w)["views"].toArray()) {
        if (!v["class"].toString().endsWith(QLatin1String("TranscriptTableView")))
            continue;
        if (!top || RunningApp::rect(v["rect"]).y() < RunningApp::rect((*top)["rect"]).y())
            top = v.toObject();
    }
    return top;
}
bool menuOpen(const QJsonObject& state)
{
    for (const QJsonValue& w : state["windows"].toArray()) {
        if (w["class"].toString() == QLatin1String("QMenu"))
            return true;
    }
    return false;
}

// While phrases arrive, the reader right-clicks the newest line, leaves its menu with Escape and,
// a second and a phrase later, right-clicks the newest line again: the transcript stays at its end
// and goes on following the newest line. A double click on a line then selects a word of it.
TEST_F(Journey, TheTranscriptFollowsTheNewestLineThroughRightClicksOnIt)
{
    ASSERT_NO_FATAL_FAILURE(startApp());
    ASSERT_NO_FATAL_FAILURE(logIn());
    QJsonObject live;
    ASSERT_NO_FATAL_FAILURE(startInterview(&live));

    int said = 0;
    auto say = [&](int phrases) {
        for (int i = 0; i < phrases; ++i) {
            ++said;
            speech.sendTranslationPhrase(QStringLiteral("第%1句 alpha bravo charlie delta echo foxtrot").arg(said),
                                         {{"en", QStringLiteral("Question %1").arg(said)}});
        }
    };
    // Every phrase said is a line, and the transcript shows the newest at its end.
    auto followed = [&](const QJsonObject& st) {
        const auto view = transcriptView(st);
        return view && (*view)["rowCount"].toInt() == said && (*view)["scrollMaximum"].toInt() > 0
            && (*view)["scrollValue"].toInt() == (*view)["scrollMaximum"].toInt();
    };
    auto rightClickTheNewestLine = [&] {
        clickWhen(
            [&](const QJsonObject& st) -> Place {
                const auto view = transcriptView(st);
                if (!view || (*view)["rowCount"].toInt() != said)
                    return std::nullopt;
                for (const QJsonValue& row : (*view)["rows"].toArray()) {
                    if (row["row"].toInt() == said - 1)
                        return std::make_pair(*RunningApp::window(st, kLive),
                                              QRect(RunningApp::rect(row["rect"]).topLeft() + QPoint(40, 14), QSize(1, 1)));
                }
                return std::nullopt;
            },
            "the newest transcript line", 3);
        const bool opened = app->waitFor(menuOpen, 5000);
        EXPECT_TRUE(opened) << "the line's menu opens";
        if (opened) {
            desktop->key(QStringLiteral("Escape"));
            ASSERT_TRUE(app->waitFor([](const QJsonObject& st) { return !menuOpen(st); }, 10000)) << "Escape closes it";
        }
    };

    say(20);
    QJsonObject s;
    ASSERT_TRUE(app->waitFor(followed, 20000, &s))
        << "the transcript follows the lines; seen: " << QJsonDocument(s).toJson(QJsonDocument::Compact).toStdString();
    ASSERT_NO_FATAL_FAILURE(rightClickTheNewestLine());
    for (int i = 0; i < 2; ++i) {
        QThread::msleep(500);
        say(1);
    }
    ASSERT_TRUE(app->waitFor(followed, 20000, &s))
        << "after a right click, the transcript still follows; seen: "
        << QJsonDocument(s).toJson(QJsonDocument::Compact).toStdString();
    ASSERT_NO_FATAL_FAILURE(rightClickTheNewestLine());
    QThread::msleep(500);
    say(3);
    EXPECT_TRUE(app->waitFor(followed, 20000, &s))
        << "after two right clicks, the transcript still follows; seen: "
        << QJsonDocument(transcriptView(s).value_or(QJsonObject())).toJson(QJsonDocument::Compact).toStdString();

    // The first double click on a line that has no editor yet selects a word of it: its first press
    // opens the line's text over the table, and the second lands on that text.
    QJsonObject lineRow;
    ASSERT_TRUE(app->waitFor(
        [&](const QJsonObject& st) {
            const auto view = transcriptView(st);
            if (!view)
                return false;
            for (const QJsonValue& row : (*view)["rows"].toArray()) {
                if (row["row"].toInt() == said - 3) {
                    lineRow = row.toObject();
                    return true;
                }
            }
            return false;
        },
        10000));
    const QRect line = RunningApp::rect(lineRow["rect"]);
    const QRect window = RunningApp::rect(RunningApp::window(app->state(), kLive)->value("geometry"));
    const QPoint at = line.topLeft() - window.topLeft() + QPoint(line.width() / 3, 14);
    const quint64 id = live["winId"].toString().toULongLong();
    desktop->run(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QStringLiteral("--window"), QString::number(id),
                                             QString::number(at.x()), QString::number(at.y())});
    QThread::msleep(80);
    desktop->run(QStringLiteral("xdotool"), {QStringLiteral("click"), QStringLiteral("--repeat"), QStringLiteral("2"),
                                             QStringLiteral("--delay"), QStringLiteral("60"), QStringLiteral("1")});
    QString selected;
    EXPECT_TRUE(app->waitFor(
        [&](const QJsonObject& st) {
            const auto w = RunningApp::window(st, kLive);
            if (!w)
                return false;
            for (const QJsonValue& t : (*w)["texts"].toArray()) {
                if (t["text"].toString().startsWith(QStringLiteral("%1:").arg(said - 2)))
                    selected = t["selected"].toString();
            }
            return !selected.isEmpty();
        },
        5000))
        << "the double click selected nothing";
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[a-z]+$")).match(selected).hasMatch())
        << "a word, not more: " << selected.toStdString();
}

TEST_F(Journey, ARefusedStartIsToldAboveTheLiveWindow)
{
    backend.route("POST", "/api/v1/consume/start", Reply::json(envelope(QJsonValue(), 1005, QStringLiteral("余额不足"))));
    ASSERT_NO_FATAL_FAILURE(startApp());
    ASSERT_NO_FATAL_FAILURE(logIn());
    ASSERT_NO_FATAL_FAILURE(clickText(kMain, kStart));
    QJsonObject s;
    const bool shown = app->waitFor(
        [](const QJsonObject& st) {
            for (const QJsonValue& w : st["windows"].toArray()) {
                if (RunningApp::text(w.toObject(), QStringLiteral("余额不足"), true) && w["dialog"].toBool())
                    return RunningApp::window(st, kLive).has_value();
            }
            return false;
        },
        20000, &s);
    ASSERT_TRUE(shown) << "the refusal is told in an alert while the live window is open";
    if (!kExpect.alertAboveLiveWindow)
        return;
    quint64 alertId = 0;
    for (const QJsonValue& w : s["windows"].toArray()) {
        if (RunningApp::text(w.toObject(), QStringLiteral("余额不足"), true))
            alertId = w["winId"].toString().toULongLong();
    }
    const quint64 liveId = RunningApp::window(s, kLive)->value("winId").toString().toULongLong();
    // The window manager stacks the alert once it has mapped it.
    QList<quint64> stack;
    EXPECT_TRUE(app->waitFor(
        [&](const QJsonObject& st) {
            stack = desktop->stacking();
            for (const QJsonValue& w : st["windows"].toArray()) {
                if (w["winId"].toString().toULongLong() == alertId)
                    return settled(w.toObject()) && stack.contains(alertId) && stack.contains(liveId);
            }
            return false;
        },
        20000));
    ASSERT_TRUE(stack.contains(alertId) && stack.contains(liveId));
    EXPECT_GT(stack.indexOf(alertId), stack.indexOf(liveId)) << "the alert lies above the live window";
    EXPECT_TRUE(app->waitFor([](const QJsonObject& st) { return st["activeTitle"].toString() != kLive; }, 10000))
        << "the alert takes the focus";
}

TEST_F(Journey, ASecretServiceThatNeverAnswersDoesNotHoldUpTheLogin)
{
    // On the test's session bus, a keyring that finds nothing and never answers a call that would
    // keep a secret, as one does that waits behind a password prompt nobody answers.
    QProcess keyring;
    keyring.setEnvironment({QStringLiteral("DBUS_SESSION_BUS_ADDRESS=") + bus->address()});
    keyring.start(QStringLiteral(QM_SILENT_SECRET_SERVICE), {});
    QByteArray said;
    auto keyringSaid = [&](const QByteArray& what, int timeoutMs) {
        QElapsedTimer waited;
        waited.start();
        while (!said.contains(what) && waited.elapsed() < timeoutMs && keyring.state() != QProcess::NotRunning) {
            keyring.waitForReadyRead(100);
            said += keyring.readAllStandardOutput();
        }
        return said.contains(what);
    };
    // At the end the keyring goes; what it was asked goes into a failure's message.
    struct Ending {
        QProcess& keyring;
        QByteArray& said;
        ~Ending()
        {
            while (keyring.waitForReadyRead(200))
                said += keyring.readAllStandardOutput();
            if (::testing::Test::HasFailure())
                std::cerr << "---- the keyring was asked ----\n" << said.toStdString() << "\n";
            keyring.kill();
            keyring.waitForFinished(5000);
        }
    } ending{keyring, said};
    ASSERT_TRUE(keyringSaid("ready\n", 20000))
        << "the keyring is up: " << keyring.errorString().toStdString() << " " << keyring.readAllStandardError().toStdString();

    ASSERT_NO_FATAL_FAILURE(startApp());
    const QString autoLogin = QStringLiteral("下次自动登录");
    ASSERT_NO_FATAL_FAILURE(logIn([&] {
        // A check box takes clicks on its box and its words, not on the empty rest of its row.
        clickWhen(
            [&](const QJsonObject& st) -> Place {
                const auto w = RunningApp::window(st, kLogin);
                const auto box = w && (*w)["active"].toBool() ? RunningApp::text(*w, autoLogin) : std::nullopt;
                if (!box)
                    return std::nullopt;
                const QRect row = RunningApp::rect((*box)["rect"]);
                return std::make_pair(*w, QRect(row.left(), row.top(), row.height(), row.height()));
            },
            "\"" + autoLogin.toStdString() + "\" in the login window");
        ASSERT_TRUE(app->waitFor(
            [&](const QJsonObject& st) {
                const auto w = RunningApp::window(st, kLogin);
                const auto box = w ? RunningApp::text(*w, autoLogin) : std::nullopt;
                return box && (*box)["checked"].toBool();
            },
            20000))
            << "\"" << autoLogin.toStdString() << "\" is ticked";
    }));
    // The main window is there while the application still waits for the keyring's answer: it
    // gives up on it only after a while, and says so in its log.
    EXPECT_FALSE(app->log().contains(QStringLiteral("系统密钥服务无响应")))
        << "the main window came only after the application gave up waiting for the keyring";
    EXPECT_TRUE(keyringSaid("call CreateItem\n", 20000))
        << "the application asked the keyring of the test's own bus to keep the login";

    // And it takes clicks at once.
    ASSERT_NO_FATAL_FAILURE(clickText(kMain, kStart));
    EXPECT_TRUE(app->waitFor([](const QJsonObject& st) { return RunningApp::window(st, kLive).has_value(); }, 20000))
        << "a click on \"" << kStart.toStdString() << "\" opens the live window";
}

TEST_F(Journey, KeysTypedAfterTheEmptyFieldsToastReachTheField)
{
    ASSERT_NO_FATAL_FAILURE(startApp());
    ASSERT_NO_FATAL_FAILURE(chooseCountry());
    ASSERT_NO_FATAL_FAILURE(focusField(kLogin, kPhoneField));
    // 登录 with both fields empty, then Enter: the toast says what is missing.
    ASSERT_NO_FATAL_FAILURE(clickText(kLogin, kLogin));
    // The toast is painted by the HUD's view over the window; it is on the screen while the view is.
    auto toastShown = [](const QJsonObject& st) {
        for (const QJsonValue& w : st["windows"].toArray()) {
            if (!w["hudViews"].toArray().isEmpty())
                return true;
        }
        return false;
    };
    ASSERT_TRUE(app->waitFor(toastShown, 20000)) << "the toast says the fields are empty";
    ASSERT_NO_FATAL_FAILURE(pressKeys(kLogin, QStringLiteral("Return")));
    QJsonObject s;
    ASSERT_TRUE(app->waitFor([&](const QJsonObject& st) { return !toastShown(st); }, 20000, &s))
        << "the toast goes; seen: " << QJsonDocument(s).toJson(QJsonDocument::Compact).toStdString();

    // Once it is gone, what the user types goes on into the field the keyboard was in.
    ASSERT_NO_FATAL_FAILURE(waitForKeyboard(kLogin));
    const QString phone = QStringLiteral("13800000000");
    desktop->type(phone);
    EXPECT_TRUE(app->waitFor(
        [&](const QJsonObject& st) {
            const auto w = RunningApp::window(st, kLogin);
            return w && RunningApp::text(*w, phone);
        },
        20000, &s))
        << "the phone field shows what was typed; seen: " << QJsonDocument(s).toJson(QJsonDocument::Compact).toStdString();
}

TEST_F(Journey, LinesSpokenWhileAnotherProgramLocksTheHistoryGoInOnceAtALaterStart)
{
    pulse->play(440, 0.5, 60);
    ASSERT_NO_FATAL_FAILURE(startApp());
    ASSERT_NO_FATAL_FAILURE(logIn());
    QJsonObject live;
    ASSERT_NO_FATAL_FAILURE(startInterview(&live));

    const QString heldFile = this->heldFile();
    const Database other = openDatabase(historyFolder() + QStringLiteral("/history.sqlite"));
    QStringList expected;
    const QStringList phrases = questions(7, &expected);
    auto say = [&](qsizetype from, qsizetype to) { sayQuestions(phrases, from, to); };

    // Three phrases with their answers go in while the database is free.
    say(0, 3);
    QStringList kept;
    QElapsedTimer waited;
    waited.start();
    while ((kept = keptLines(other)) != expected.mid(0, 3) && waited.elapsed() < 20000)
        QThread::msleep(50);
    ASSERT_EQ(kept, expected.mid(0, 3)) << "the first phrases and their answers are in the database";

    // Another program takes the database's write lock and keeps it; four more phrases come and are
    // answered. A line's row is on the screen once it has been handed to the store; an answer is
    // handed over right after its stream says it ended.
    ASSERT_EQ(execute(other, "BEGIN EXCLUSIVE"), QString());
    say(3, 7);
    ASSERT_NO_FATAL_FAILURE(waitForRowsAndAnswers(phrases.size()));
    ASSERT_TRUE(waitForLog(QStringLiteral("历史记录暂存内存，稍后重试"))) << "the locked database refused the next line";

    // The user's session ends on SIGTERM while the lock is still held: what the database could not
    // take waits in the file beside it.
    ASSERT_NO_FATAL_FAILURE(endWithSignal("during the interview"));
    EXPECT_FALSE(logs.last().contains(QStringLiteral("条记录丢失")));
    EXPECT_EQ(heldPhrases(heldFile), phrases.mid(3)) << "the file holds the phrases the database did not take";
    EXPECT_EQ(keptLines(other), expected.mid(0, 3));
    QFile file(heldFile);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray heldAtFirstQuit = file.readAll();
    file.close();

    // A start while the lock is still held cannot write them; its quit keeps them, once.
    ASSERT_NO_FATAL_FAILURE(startApp());
    ASSERT_TRUE(waitForLog(QStringLiteral("写入上次退出时暂存的"))) << "the start reads the held lines";
    ASSERT_TRUE(app->waitFor([](const QJsonObject& st) { return RunningApp::window(st, kLogin).has_value(); }, 20000))
        << "the login window opens";
    ASSERT_NO_FATAL_FAILURE(endWithSignal("at the login window, the database still locked"));
    EXPECT_FALSE(logs.last().contains(QStringLiteral("条记录丢失")));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << "the held lines are still kept for the next start";
    EXPECT_EQ(file.readAll(), heldAtFirstQuit) << "the file holds the same writes as before, none lost or doubled";
    file.close();
    EXPECT_EQ(keptLines(other), expected.mid(0, 3));

    // The other program lets go; the next start writes every line once, in order, and the file goes.
    ASSERT_EQ(execute(other, "ROLLBACK"), QString());
    ASSERT_NO_FATAL_FAILURE(startApp());
    ASSERT_TRUE(waitForLog(QStringLiteral("暂存的历史记录已写入"))) << "the start writes the held lines";
    waited.restart();
    while (QFile::exists(heldFile) && waited.elapsed() < 20000)
        QThread::msleep(50);
    EXPECT_FALSE(QFile::exists(heldFile)) << "the file of held lines goes once they are in the database";
    EXPECT_EQ(keptLines(other), expected) << "every phrase is in the database once, in order, with its answer";
    EXPECT_EQ(interviewsKept(other), 1);
    ASSERT_TRUE(app->waitFor([](const QJsonObject& st) { return RunningApp::window(st, kLogin).has_value(); }, 20000));
    ASSERT_NO_FATAL_FAILURE(endWithSignal("after the held lines went in"));
    EXPECT_EQ(keptLines(other), expected);
}

// How the user ends an interview while answers are still streaming: the live window's close
// button, or the end of the application by a signal (0 for the close).
class JourneyEndWhileAnswering : public Journey, public testing::WithParamInterface<int> {};

TEST_P(JourneyEndWhileAnswering, KeepsWholeAnswersAsTheyAreAndCutOnesMarkedWithWhatArrived)
{
    pulse->play(440, 0.5, 60);
    ASSERT_NO_FATAL_FAILURE(startApp());
    ASSERT_NO_FATAL_FAILURE(logIn());
    QJsonObject live;
    ASSERT_NO_FATAL_FAILURE(startInterview(&live));
    const Database other = openDatabase(documents() + QStringLiteral("/QuillmateHistory/history.sqlite"));

    // Five questions, one answer each: the first two end with their end marker, the next two
    // are halfway (long enough to take several lines of their rows) and the fifth has nothing yet.
    const QString cut = QStringLiteral("（回答中断）");
    const QStringList said{QStringLiteral("我有五年的 C++ 经验。"), QStringLiteral("我用过 Qt 和 SQLite。"),
                           QStringLiteral("我在上一家公司负责交易系统的延迟优化，").repeated(4),
                           QStringLiteral("我们先测量了每一步的耗时，再逐个减少拷贝，").repeated(4), QString()};
    const std::vector<bool> whole{true, true, false, false, false};
    QStringList expected;
    std::vector<std::shared_ptr<FakeBackend::Stream>> answers;
    for (qsizetype i = 0; i < said.size(); ++i) {
        const QString phrase = QStringLiteral("第%1个问题：请讲讲你的经验。").arg(i + 1);
        answers.push_back(backend.stream("POST", "/api/v1/ai/meeting"));
        speech.sendTranslationPhrase(phrase, {{"en", QStringLiteral("Question %1").arg(i + 1)}});
        ASSERT_TRUE(answers.back()->waitForClient(20000)) << "question " << i + 1 << " is sent when it is asked";
        if (!said[i].isEmpty())
            answers.back()->write(answerBody({said[i]}));
        if (whole[std::size_t(i)]) {
            answers.back()->write(answerBody({"@@"}));
            answers.back()->finish();
        }
        expected << phrase + QStringLiteral(" | ") + said[i] + (whole[std::size_t(i)] ? QString() : cut);
    }
    // And one answer goes on streaming, a piece every 50 ms, until the end cuts it wherever it is.
    const QString streamingPhrase = QStringLiteral("第6个问题：请讲讲你的项目。");
    auto streaming = backend.stream("POST", "/api/v1/ai/meeting");
    speech.sendTranslationPhrase(streamingPhrase, {{"en", QStringLiteral("Question 6")}});
    ASSERT_TRUE(streaming->waitForClient(20000)) << "question 6 is sent when it is asked";
    std::mutex writtenMutex;
    QString written;
    std::jthread writer([&](std::stop_token stop) {
        for (int n = 1; !stop.stop_requested() && !streaming->peerClosed(); ++n) {
            const QString piece = QStringLiteral("第%1段。").arg(n);
            {
                std::lock_guard lock(writtenMutex);
                written += piece;
            }
            streaming->write(answerBody({piece}));
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });

    // The whole answers have ended, and the others are on the screen: the rows of the halfway
    // ones and of the streaming one have grown past the height of the empty one.
    QJsonObject s;
    ASSERT_TRUE(app->waitFor(
        [&](const QJsonObject& st) {
            if (app->log().count(QStringLiteral("✅ 流式连接结束")) != 2)
                return false;
            const auto w = RunningApp::window(st, kLive);
            for (const QJsonValue& v : w ? (*w)["views"].toArray() : QJsonArray()) {
                const QJsonArray rows = v["rows"].toArray();
                if (rows.size() != said.size() + 1)
                    continue;
                const int empty = RunningApp::rect(rows[4]["rect"]).height();
                if (RunningApp::rect(rows[2]["rect"]).height() > empty && RunningApp::rect(rows[3]["rect"]).height() > empty
                    && RunningApp::rect(rows[5]["rect"]).height() > empty)
                    return true;
            }
            return false;
        },
        20000, &s))
        << "the answers have come as far as the test wrote them; seen: "
        << QJsonDocument(s).toJson(QJsonDocument::Compact).toStdString();

    if (GetParam() == 0) {
        ASSERT_NO_FATAL_FAILURE(focusLiveWindow());
        ASSERT_NO_FATAL_FAILURE(pressKeys(kLive, QStringLiteral("alt+F4")));
        ASSERT_TRUE(app->waitFor(
            [](const QJsonObject& st) { return !RunningApp::window(st, kLive) && RunningApp::window(st, kMain); }, 20000))
            << "the live window goes and the main window returns";
    } else {
        app->signal(GetParam());
        const std::optional<int> exit = app->waitForExit(20000);
        ASSERT_TRUE(exit.has_value()) << "the application ends on the signal";
        EXPECT_EQ(*exit, 0) << "it quits, it is not killed";
    }
    for (std::size_t i = 0; i < answers.size(); ++i) {
        if (!whole[i])
            EXPECT_TRUE(answers[i]->waitForPeerClosed(20000)) << "answer " << i + 1 << " is left streaming";
    }
    EXPECT_TRUE(streaming->waitForPeerClosed(20000)) << "the streaming answer is left streaming";
    writer.request_stop();
    writer.join();

    QStringList kept;
    QElapsedTimer waited;
    waited.start();
    while ((kept = keptLines(other)).mid(0, expected.size()) != expected && waited.elapsed() < 20000)
        QThread::msleep(50);
    ASSERT_EQ(kept.size(), expected.size() + 1) << "every phrase is kept once";
    EXPECT_EQ(kept.mid(0, expected.size()), expected)
        << "the history keeps the whole answers as they are, and the others with what arrived followed by the mark";
    // Whatever of the streaming answer had arrived at the end, in order, followed by the mark.
    const QString head = streamingPhrase + QStringLiteral(" | ");
    ASSERT_TRUE(kept.last().startsWith(head)) << kept.last().toStdString();
    const QString arrived = kept.last().mid(head.size());
    EXPECT_TRUE(arrived.endsWith(cut)) << arrived.toStdString();
    EXPECT_GT(arrived.size(), cut.size()) << "pieces had arrived before the end";
    EXPECT_TRUE(written.startsWith(arrived.chopped(cut.size())))
        << arrived.toStdString() << " is not what was written: " << written.toStdString();
    EXPECT_EQ(interviewsKept(other), 1);
}

INSTANTIATE_TEST_SUITE_P(Ends, JourneyEndWhileAnswering, testing::Values(0, SIGTERM, SIGINT, SIGHUP), [](const auto& info) {
    return std::string(info.param == 0 ? "CloseButton" : info.param == SIGTERM ? "SIGTERM" : info.param == SIGINT ? "SIGINT" : "SIGHUP");
});

// An interview started while another program holds the history's write lock starts as usual: its
// record is held with its lines. Once the lock goes (in this run, or at a start after a SIGTERM)
// the interview is in the history once, with every line and answer in order.
class JourneyLockedStart : public Journey, public testing::WithParamInterface<bool> {};

TEST_P(JourneyLockedStart, AnInterviewStartedWhileAnotherProgramLocksTheHistoryIsKept)
{
    const bool quitFirst = GetParam();
    pulse->play(440, 0.5, 60);
    ASSERT_NO_FATAL_FAILURE(startApp());
    ASSERT_NO_FATAL_FAILURE(logIn());
    const Database other = openDatabase(historyFolder() + QStringLiteral("/history.sqlite"));
    ASSERT_EQ(execute(other, "BEGIN EXCLUSIVE"), QString());
    QJsonObject live;
    ASSERT_NO_FATAL_FAILURE(startInterview(&live));
    QStringList expected;
    const QStringList phrases = questions(3, &expected);
    sayQuestions(phrases, 0, phrases.size());
    ASSERT_NO_FATAL_FAILURE(waitForRowsAndAnswers(phrases.size()));
    EXPECT_EQ(interviewsKept(other), 0) << "the lock is still held";

    if (quitFirst) {
        ASSERT_NO_FATAL_FAILURE(endWithSignal("during the interview, the database locked"));
        EXPECT_FALSE(logs.last().contains(QStringLiteral("条记录丢失")));
        EXPECT_EQ(heldPhrases(heldFile()), phrases) << "the file holds the interview's lines";
        ASSERT_EQ(execute(other, "ROLLBACK"), QString());
        ASSERT_NO_FATAL_FAILURE(startApp());
    } else {
        ASSERT_EQ(execute(other, "ROLLBACK"), QString());
    }
    ASSERT_TRUE(waitForLog(QStringLiteral("暂存的历史记录已写入"))) << "what was held goes in once the lock has gone";
    EXPECT_EQ(interviewsKept(other), 1) << "the interview is in the history";
    EXPECT_EQ(keptLines(other), expected) << "every line once, in order, with its answer";
    EXPECT_EQ(countOf(other, "SELECT count(*) FROM translationDetailRecord WHERE historyId NOT IN "
                             "(SELECT id FROM historyRecord)"),
              0)
        << "no line refers to an interview the history does not have";
    ASSERT_NO_FATAL_FAILURE(endWithSignal("after the held interview went in"));
    EXPECT_EQ(interviewsKept(other), 1);
    EXPECT_EQ(keptLines(other), expected);
    EXPECT_FALSE(QFile::exists(heldFile()));
}

INSTANTIATE_TEST_SUITE_P(Lock, JourneyLockedStart, testing::Bool(), [](const auto& info) {
    return std::string(info.param ? "LetGoAfterAQuit" : "LetGoWhileItRuns");
});

// A start whose file of held lines is not one the application wrote (a link to a device, a pipe,
// a file far larger than any quit makes, a damaged one) comes up, moves that file aside without
// reading it, and ends on SIGTERM within seconds; the file is still there under its new name.
struct OddHeldFile {
    const char* name;
    std::function<bool(const QByteArray& path)> make;
};
void PrintTo(const OddHeldFile& f, std::ostream* os) { *os << f.name; }
class JourneyOddHeldFile : public Journey, public testing::WithParamInterface<OddHeldFile> {};

TEST_P(JourneyOddHeldFile, AStartOverItComesUpAndEndsOnSigterm)
{
    ASSERT_TRUE(QDir().mkpath(historyFolder()));
    const QByteArray path = QFile::encodeName(heldFile());
    ASSERT_TRUE(GetParam().make(path));
    struct stat before {};
    ASSERT_EQ(::lstat(path.constData(), &before), 0);

    ASSERT_NO_FATAL_FAILURE(startApp());
    ASSERT_TRUE(app->waitFor([](const QJsonObject& st) { return RunningApp::window(st, kLogin).has_value(); }, 20000))
        << "the login window opens";
    EXPECT_TRUE(waitForLog(QStringLiteral("已移至"))) << "the log says where the file went";
    QElapsedTimer ending;
    ending.start();
    ASSERT_NO_FATAL_FAILURE(endWithSignal("over the odd file", 5000));
    EXPECT_LT(ending.elapsed(), 5000);

    const QStringList aside = QDir(historyFolder()).entryList({QStringLiteral("history-held.unread-*.json")}, QDir::AllEntries | QDir::System);
    ASSERT_EQ(aside.size(), 1) << "the file is kept under a new name beside the database";
    struct stat after {};
    ASSERT_EQ(::lstat(QFile::encodeName(historyFolder() + QLatin1Char('/') + aside[0]).constData(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << "the very file";
    EXPECT_FALSE(QFile::exists(heldFile()));
}

INSTANTIATE_TEST_SUITE_P(
    Files, JourneyOddHeldFile,
    testing::Values(
        OddHeldFile{"LinkToDevZero", [](const QByteArray& p) { return ::symlink("/dev/zero", p.constData()) == 0; }},
        OddHeldFile{"Fifo", [](const QByteArray& p) { return ::mkfifo(p.constData(), 0600) == 0; }},
        OddHeldFile{"SparseGigabyte",
                    [](const QByteArray& p) {
                        const int fd = ::open(p.constData(), O_WRONLY | O_CREAT | O_EXCL, 0600);
                        const bool made = fd >= 0 && ::ftruncate(fd, off_t(1) << 30) == 0;
                        ::close(fd);
                        return made;
                    }},
        OddHeldFile{"Damaged",
                    [](const QByteArray& p) {
                        QFile file(QFile::decodeName(p));
                        return file.open(QIODevice::WriteOnly) && file.write("[{\"kind\": \"line\", \"sourceT") > 0
                            && file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
                    }}),
    [](const auto& info) { return std::string(info.param.name); });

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
    EXPECT_TRUE(waitForFinalReports(1)) << "the final report goes out before the process ends";
    EXPECT_EQ(finalReports(), 1);
    expectFinalReportsCloseTheOrder();
    const QStringList files = recordings();
    ASSERT_EQ(files.size(), 1);
    const WavCheck wav = checkWav(files[0]);
    EXPECT_TRUE(wav.ok) << wav.why.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Signals, JourneySignal, testing::Values(SIGTERM, SIGINT, SIGHUP), [](const auto& info) {
    return std::string(info.param == SIGTERM ? "SIGTERM" : info.param == SIGINT ? "SIGINT" : "SIGHUP");
});

TEST_F(Journey, AHugeMessageOfTheSpeechServiceNeitherSwellsTheApplicationNorEndsTheInterview)
{
    pulse->play(440, 0.5, 60);
    ASSERT_NO_FATAL_FAILURE(startApp());
    ASSERT_NO_FATAL_FAILURE(logIn());
    QJsonObject live;
    ASSERT_NO_FATAL_FAILURE(startInterview(&live));
    const auto transcriptRows = [this](int rows) {
        return app->waitFor(
            [rows](const QJsonObject& st) {
                const auto w = RunningApp::window(st, kLive);
                const QJsonArray views = w ? (*w)["views"].toArray() : QJsonArray();
                return !views.isEmpty() && views[0]["rowCount"].toInt() == rows;
            },
            20000);
    };
    speech.sendTranslationPhrase(QStringLiteral("第一个问题"), {{"en", QStringLiteral("Question 1")}});
    ASSERT_TRUE(transcriptRows(1)) << "the first phrase is shown";

    // One 20 MB message: the connection ends at once, and the interview goes on over a new one
    // (well before the client would give up on a silent service).
    const QString pid = QString::number(app->pid());
    ASSERT_TRUE(qm::test::resetPeakMemory(pid));
    const qint64 before = qm::test::peakMemoryBytes(pid);
    const qsizetype heardBefore = speech.receivedPcmSize();
    speech.sendLargeMessage(20 << 20, false);
    EXPECT_TRUE(speech.waitUntil([&] { return speech.upgrades().size() >= 2 && speech.receivedPcmSize() > heardBefore; }, 8000))
        << "the application connects again and goes on sending what it hears";
    speech.sendTranslationPhrase(QStringLiteral("第二个问题"), {{"en", QStringLiteral("Question 2")}});
    EXPECT_TRUE(transcriptRows(2)) << "the next phrase is shown";
    EXPECT_LT(qm::test::peakMemoryBytes(pid) - before, 8 << 20) << "bytes more at the peak";
    EXPECT_TRUE(app->isRunning());
}

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
