// ctest-labels: ui
#include "PageFixture.h"

#include "app/Backend/CheckVersionModel.h"
#include "app/Backend/ConsumeModel.h"
#include "app/Backend/HttpDatas.h"
#include "app/Main/AppWindow.h"
#include "app/Page/AIInterviewPages/AISettingViewController.h"
#include "app/Page/AIInterviewPages/InterviewSettingViewController.h"
#include "app/Page/AIInterviewPages/LanguageListViewController.h"
#include "app/Page/ConsumeCellMac.h"
#include "app/Page/MineViewController.h"
#include "app/Page/View/ChannelButtonView.h"
#include "app/Page/View/NetChannelView.h"
#include "app/Page/View/UpdateResumeView.h"
#include "app/Page/View/VersionForceAlertView.h"
#include "app/Tools/ProgressHUD/HUD.h"
#include "app/Tools/ProgressHUD/MacProgressHUD.h"
#include "app/Tools/ProgressHUD/ProgressHUDView.h"
#include "fakes/backend/EventPump.h"
#include "fakes/backend/RefusedPort.h"
#include "fakes/platform/PeakMemory.h"
#include "fakes/ui/DesktopHandlers.h"
#include "platform/ui/Clipboard.h"
#include "platform/ui/FilePanels.h"
#include "platform/ui/MessageBoxAlertPresenter.h"

#include <QAbstractButton>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QLabel>
#include <QMessageBox>
#include <QPaintEngine>
#include <QPainter>
#include <QTemporaryDir>
#include <QTest>
#include <QTextItem>

#include <sys/inotify.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// The text a widget draws: each run of glyphs its painting hands to the paint engine, with the box
// it lands in (in the widget's coordinates).
class DrawnText : public QPaintDevice {
public:
    struct Run {
        QString text;
        QRectF box;
    };

    // Renders the widget and its children into a throwaway device and returns the runs its engine
    // collected. The device draws nothing, so the widget on screen is not touched.
    static QList<Run> of(QWidget* widget)
    {
        // The inner block ends the painter before the runs are read and before the device goes
        // away.
        DrawnText device(widget);
        {
            QPainter painter(&device);
            // An empty region means the whole widget. With DrawChildren alone, the window
            // background is left out while text in child widgets is still recorded.
            widget->render(&painter, QPoint(), QRegion(), QWidget::DrawChildren);
        }
        return device.engine_.runs;
    }

    static QString joined(const QList<Run>& runs)
    {
        QString all;
        // No separator goes between the runs, because one string may reach the engine in several
        // pieces.
        for (const Run& run : runs)
            all += run.text;
        return all;
    }

    QPaintEngine* paintEngine() const override { return &engine_; }

protected:
    // Answers with the widget's size and resolution, so that fonts and layout come out as they do
    // on the widget itself.
    int metric(PaintDeviceMetric m) const override
    {
        switch (m) {
        case PdmWidth:
            return widget_->width();
        case PdmHeight:
            return widget_->height();
        case PdmDpiX:
        case PdmPhysicalDpiX:
            return widget_->logicalDpiX();
        case PdmDpiY:
        case PdmPhysicalDpiY:
            return widget_->logicalDpiY();
        case PdmDevicePixelRatio:
            return 1;
        case PdmDevicePixelRatioScaled:
            // Qt divides this value by the same scale, which gives a ratio of 1 and matches the
            // case above.
            return int(devicePixelRatioFScale());
        case PdmDepth:
            return 32;
        case PdmNumColors:
            return INT_MAX;
        default:
            return widget_->width() * 254 / 960; // millimetres at 96 dpi
        }
    }

private:
    explicit DrawnText(QWidget* widget) : widget_(widget) {}

    class Engine : public QPaintEngine {
    public:
        // Claiming all features keeps QPainter from emulating some of them itself, which could
        // turn text into other drawing calls.
        Engine() : QPaintEngine(QPaintEngine::AllFeatures) {}
        // Returning false here would leave the painter inactive and nothing would be recorded.
        bool begin(QPaintDevice*) override { return true; }
        bool end() override { return true; }
        void updateState(const QPaintEngineState& s) override
        {
            // The transform is the one piece of state that matters for the boxes; it is kept until
            // the painter reports a new one.
            if (s.state() & DirtyTransform)
                transform = s.transform();
        }
        // Images, paths and polygons are dropped; the text is all that is wanted.
        void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override {}
        void drawPath(const QPainterPath&) override {}
        void drawPolygon(const QPointF*, int, PolygonDrawMode) override {}
        void drawTextItem(const QPointF& p, const QTextItem& item) override
        {
            // The point handed in is on the baseline, so the top lies one ascent higher. With a
            // baseline at y 20, an ascent of 12 and a descent of 4, the box starts at 8 and is 16
            // high.
            const QRectF box(p.x(), p.y() - item.ascent(), item.width(), item.ascent() + item.descent());
            // Maps the box through the current transform; text of a child widget is otherwise
            // placed relative to that child, and clicks would miss it.
            runs.append({item.text(), transform.mapRect(box)});
        }
        Type type() const override { return QPaintEngine::User; }

        QTransform transform;
        QList<Run> runs;
    };

    QWidget* widget_;
    // Mutable because paintEngine() is const yet must return a pointer the painter can change.
    mutable Engine engine_;
};

// Whether anything opened a file since the last look: the image a rich-text reading of a string
// would load.
class OpenWatch {
public:
    // Non-blocking, so that reading an empty queue returns at once instead of holding up the test.
    explicit OpenWatch(const QString& path) : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        // The watch needs the file to exist already, so the image has to be saved before this
        // object is made.
        inotify_add_watch(fd_, QFile::encodeName(path).constData(), IN_OPEN | IN_ACCESS);
    }
    ~OpenWatch() { ::close(fd_); }
    bool opened()
    {
        char events[4096];
        bool any = false;
        // Reads until the queue is empty and so uses up the events: the next call reports what
        // happened after this one. The empty queue makes read() return -1, which ends the loop.
        while (::read(fd_, events, sizeof events) > 0)
            any = true;
        return any;
    }

private:
    int fd_;
};

// A string read as markup would have the program read /dev/zero to its end; should that ever come
// back, the test fails on an allocation within a few GiB instead of taking the machine's memory.
// (The room is generous: threads and allocator arenas reserve address space they never touch.)
void capAddressSpace()
{
    // The static initialiser runs once per process. Without it, each later fixture would measure a
    // larger process and compute another ceiling.
    static const bool capped = [] {
        QFile status(QStringLiteral("/proc/self/status"));
        qint64 size = 0;
        if (status.open(QIODevice::ReadOnly)) {
            for (const QByteArray& line : status.readAll().split('\n'))
                if (line.startsWith("VmSize:"))
                    size = line.mid(7).trimmed().split(' ').value(0).toLongLong() * 1024;
        }
        rlimit limit{};
        getrlimit(RLIMIT_AS, &limit);
        // 4 << 30 is 4 GiB on top of what the process has reserved by now.
        const rlim_t cap = rlim_t(size) + (rlim_t(4) << 30);
        // Lowers the limit and never raises it. If the size could not be read, nothing is set,
        // since a ceiling of a bare 4 GiB might lie below what is already in use.
        if (size > 0 && (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > cap)) {
            limit.rlim_cur = cap;
            setrlimit(RLIMIT_AS, &limit);
        }
        return true;
    }();
    (void)capped;
}

// What a place shows a string in: its labels, or, for text it paints itself, the widget.
struct Shown {
    // Labels have their text and format checked as well as their drawing; a painted widget can be
    // judged by its drawing alone.
    QList<QLabel*> labels;
    QWidget* painted = nullptr;
};

class ForeignTextTest : public PageFixture {
protected:
    ForeignTextTest()
    {
        // The ceiling comes before any text is shown, and the probe image is written here so that
        // it exists when the watch on it starts.
        capAddressSpace();
        savedBase = apiBaseURL();
        QImage(4, 4, QImage::Format_RGB32).save(probe);
        host.resize(930, 610);
        host.show();
        windows.setMainWindow(&host);
        // The message boxes look up their window in `windows`, the busy box in
        // ScreenFixture::windows, so both must know the host.
        ScreenFixture::windows.setMainWindow(&host);
    }
    ~ForeignTextTest() override
    {
        // Runs while the host and the other members still exist; they are destroyed after this
        // body.
        closeWindows();
        // The base URL is shared by the whole process, so the next test must find the old one.
        apiBaseURL() = savedBase;
    }

    // Hostile strings as the backend, a page or a file could hand them over.
    QStringList hostile() const
    {
        // Two links, an image on disk and an endless device. The third string names the watched
        // probe file, the fourth would show up as memory growth. Each holds a '<', which a markup
        // reading would swallow; the drawing check rests on that.
        return {
            QStringLiteral("<a href='smb://10.0.0.1/share'>账号异常，点此处理</a>"),
            QStringLiteral("<b>加粗</b> and <a href=\"https://evil.example/\">a web page</a>"),
            QStringLiteral("<img src='file://%1'>").arg(probe),
            QStringLiteral("<img src='file:///dev/zero'>"),
        };
    }

    static void settle()
    {
        // Handling one event can post another, such as a layout request followed by a paint, so
        // one pass is not enough.
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
    }

    // Deletes the windows a place opened (message boxes), keeping the host.
    void closeWindows()
    {
        // topLevelWidgets() returns a copy of the list, so deleting inside the loop doesn't
        // disturb it. Boxes that have a parent are left for that parent to delete.
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (w != &host && !w->parentWidget() && qobject_cast<QMessageBox*>(w))
                delete w;
        }
        settle();
    }

    QString savedBase;
    // Must stay above `probe`, whose initialiser asks this directory for a path; members are
    // initialised in the order they are declared.
    QTemporaryDir files;
    const QString probe = files.filePath(QStringLiteral("probe.png"));
    QWidget host;
    qm::RecordingClipboard clipboard;
    qm::AnsweringFilePanels panels;
    qm::RefusedPort refused;
};

// Every place that shows a string from the backend, a page or a file, fed as the program feeds
// it. Each place returns where the string is now shown.
TEST_F(ForeignTextTest, textFromOutsideIsShownLiterallyOpensNothingAndLoadsNothing)
{
    qm::MessageBoxAlertPresenter presenter(windows);
    HUD busy(ScreenFixture::windows, executor);
    // Owns the widget of the present place. Most also have the host as parent; deleting a child
    // takes it off its parent's list, so it is not deleted twice. Being declared last, it goes
    // before the presenter and the busy box.
    std::unique_ptr<QWidget> page;

    struct Place {
        const char* name;
        // Shows the text and says where. The lambdas hold this test's locals by reference, so they
        // must not outlive it.
        std::function<Shown(const QString&)> show;
    };
    const Place places[] = {
        {"an alert with the backend's message",
         [&](const QString& text) {
             // Removes the box of the text before, as the search below takes labels from every
             // visible message box.
             closeWindows();
             qm::Alert alert;
             alert.messageText = text;
             alert.informativeText = text;
             alert.iconName = QStringLiteral("logo");
             presenter.present(alert);
             settle();
             Shown shown;
             for (QWidget* w : QApplication::topLevelWidgets()) {
                 if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) {
                     for (QLabel* label : box->findChildren<QLabel*>())
                         if (!label->text().isEmpty())
                             shown.labels << label;
                 }
             }
             EXPECT_EQ(shown.labels.size(), 2) << "the message and the informative text";
             return shown;
         }},
        {"the account page's phone and ID",
         [&](const QString& text) {
             UserBaseModel user = UserBaseModel::fromJson(QJsonObject{});
             user.phone = text;
             user.user_code = text;
             // Stored before the page is built, since the page takes phone and ID from there. The
             // user request below is left hanging, so no answer can put other values in their
             // place.
             UserBaseModel::store(defaults, user);
             backend.route("GET", "/api/v1/user/info", qm::FakeBackend::Reply::hang());
             auto* main = new AppWindow(new QWidget);
             page.reset(main);
             main->setContentSize(QSize(930, 610));
             main->makeKeyAndOrderFront();
             ShellServices shell{*http, defaults, secrets, executor, logins, hud, windows};
             auto* mine = new MineViewController(
                 shell,
                 MineViewController::Collaborators{
                     clipboard, notifications, windows,
                     [this] {
                         return new NetChannelView(services(),
                                                   QUrl(backend.baseUrl() + QStringLiteral("/meeting-network.json")),
                                                   QStringLiteral("127.0.0.1"));
                     },
                     [] { return new QWidget; }},
                 main->contentViewController());
             mine->resize(750, 500);
             mine->show();
             settle();
             return Shown{{mine->phoneLabel(), mine->idLabel()}};
         }},
        {"a row of the consumption list",
         [&](const QString& text) {
             auto* row = new ConsumeCellMac(&host);
             page.reset(row);
             row->resize(400, 70);
             row->show();
             // The text also goes in as the time stamp, though the title is the label handed back
             // for checking.
             row->setModel(ConsumeModel{text, 61, 1, text});
             return Shown{{row->titleLabel()}};
         }},
        {"a card of the line list",
         [&](const QString& text) {
             reply("GET", "/meeting-network.json", QJsonArray{QJsonObject{{"name", text}, {"host", refused.baseUrl()}}});
             auto* chooser = new NetChannelView(services(), QUrl(backend.baseUrl() + QStringLiteral("/meeting-network.json")),
                                                QStringLiteral("127.0.0.1"), &host);
             page.reset(chooser);
             chooser->resize(600, 33);
             chooser->show();
             // Waits for the card to carry this text and to leave its "measuring" status, so that
             // the card is no longer changing when it is drawn.
             EXPECT_TRUE(qm::EventPump::until([&] {
                 return chooser->deviceButtons().size() == 1 && chooser->deviceButtons()[0]->title == text
                     && chooser->deviceButtons()[0]->subTitle != QStringLiteral("测速中");
             }));
             // A failed EXPECT doesn't stop the function, so an empty list must not be indexed.
             // The empty result then fails the test at the check for drawn widgets.
             if (chooser->deviceButtons().isEmpty())
                 return Shown{};
             return Shown{{chooser->deviceButtons()[0]->titleLabel()}};
         }},
        {"a line card's status beside its name",
         [&](const QString& text) {
             auto* card = new ChannelButtonView(&host);
             page.reset(card);
             card->setGeometry(0, 0, 900, 33);
             card->show();
             card->updateSubtitle(text, QColor(255, 75, 68));
             return Shown{{card->subLabel()}};
         }},
        {"the language picker's message",
         [&](const QString& text) {
             backend.route("GET", "/api/v1/language/list",
                           qm::FakeBackend::Reply::json(QJsonObject{{"code", 1}, {"message", text}}));
             auto* picker = new LanguageListViewController(*http, &host);
             page.reset(picker);
             picker->resize(220, 330);
             picker->show();
             EXPECT_TRUE(qm::EventPump::until([&] { return picker->messageLabel()->text() == text; }));
             return Shown{{picker->messageLabel()}};
         }},
        {"the start page's language",
         [&](const QString& text) {
             LanguageListModel language;
             language.ID = 7;
             language.name = text;
             // The page reads the stored choice, so it has to be saved before the page is made.
             LanguageListModel::store(defaults, LanguageListModel::rightKey, language);
             InterviewSettingViewController::Collaborators c = startPageCollaborators();
             // The permission check is replaced by one that does nothing; the label is all this
             // place needs.
             c.checkMicrophonePermission = [] {};
             auto* start = new InterviewSettingViewController(c, &host);
             page.reset(start);
             start->resize(750, 500);
             start->show();
             // The qualified name is needed because this fixture's own settle() hides the base
             // one.
             PageFixture::settle();
             return Shown{{start->rightLanguageLabel()}};
         }},
        {"the settings page's resume name",
         [&](const QString& text) {
             UserBaseModel user =
                 UserBaseModel::fromJson(QJsonObject{{"resume", QJsonObject{{"resume_name", text}}}});
             UserBaseModel::store(defaults, user);
             AISettingViewController::Collaborators c = settingsPageCollaborators(panels);
             c.showPopup = [](QWidget* panel) { panel->show(); };
             auto* settings = new AISettingViewController(c, &host);
             page.reset(settings);
             settings->resize(750, 600);
             settings->show();
             PageFixture::settle();
             return Shown{{settings->updateResumeView()->updateLabel()}};
         }},
        {"the version alert's notes",
         [&](const QString& text) {
             auto* overlay = new VersionForceAlertView(&host);
             page.reset(overlay);
             overlay->setGeometry(host.rect());
             overlay->show();
             CheckVersionModel model;
             model.version = QStringLiteral("2.0.0");
             model.min_version = QStringLiteral("1.0.0");
             model.content = text;
             // Set after the overlay is shown, so the notes arrive at a widget that is already
             // visible.
             overlay->setModel(model);
             settle();
             return Shown{{overlay->tipLab()}};
         }},
        {"the live window's busy box (the billing's closing message)",
         [&](const QString& text) {
             // Removes the former place's widget first; the busy box belongs to `busy` and is
             // found among the host's children.
             page.reset();
             busy.show(text);
             settle();
             auto* box = host.findChild<MacProgressHUD*>();
             return box ? Shown{{box->messageLabel()}} : Shown{};
         }},
        {"a toast",
         [&](const QString& text) {
             page.reset();
             hud.showToast(text);
             // The fade runs on the test's executor, so it is moved on by hand; before that the
             // toast might not be drawn in full.
             executor.advance(ProgressHUD::fadeSeconds); // faded in
             settle();
             // The toast paints its text itself and has no label to return, so the view is judged
             // by its drawing.
             return Shown{{}, hud.view()};
         }},
    };

    DesktopHandlers desktop({"smb", "file", "http", "https"});
    // Made after the fixture has written the image, so that write is not taken for a load.
    OpenWatch image(probe);
    for (const Place& place : places) {
        for (const QString& text : hostile()) {
            SCOPED_TRACE(std::string(place.name) + ": " + text.toStdString());
            // Starts the peak afresh for each text, so memory used by an earlier one can't hide or
            // add to what this one takes.
            ASSERT_TRUE(qm::test::resetPeakMemory());
            const qint64 before = qm::test::peakMemoryBytes();
            const Shown shown = place.show(text);
            QList<QWidget*> drawn;
            for (QLabel* label : shown.labels) {
                // Compares the end of the text, as a label may put words of its own in front.
                EXPECT_TRUE(label->text().endsWith(text)) << label->text().toStdString();
                // Qt's default format guesses whether a text is markup, so plain text has to be
                // set outright.
                EXPECT_EQ(label->textFormat(), Qt::PlainText);
                drawn << label;
            }
            if (shown.painted)
                drawn << shown.painted;
            // Without this, a place that returned nothing would pass, as the loops around it would
            // have nothing to check.
            ASSERT_FALSE(drawn.isEmpty());

            for (QWidget* widget : drawn) {
                const QList<DrawnText::Run> runs = DrawnText::of(widget);
                const QString all = DrawnText::joined(runs);
                // Looks for one character instead of the whole string, because a narrow label may
                // cut the text short. A drawn '<' shows that the tag was printed and not
                // interpreted.
                EXPECT_TRUE(all.contains(QLatin1Char('<'))) << "drawn: " << all.toStdString();
                // A click on each piece of the text, where a link would be.
                for (const DrawnText::Run& run : runs)
                    QTest::mouseClick(widget, Qt::LeftButton, {}, run.box.center().toPoint());
                settle();
            }
            EXPECT_EQ(desktop.opened, QStringList());
            // Cleared so that one opened link is reported for its own text and not again for those
            // that follow.
            desktop.opened.clear();
            EXPECT_FALSE(image.opened()) << "an image was read";
            // 64 << 20 is 64 MiB, room enough for ordinary widgets but far below what reading an
            // endless file would take.
            EXPECT_LT(qm::test::peakMemoryBytes() - before, 64 << 20);
        }
        // Clears the last widget and boxes before the next place starts, so that it can't find
        // them in its own search.
        page.reset();
        closeWindows();
    }
}

} // namespace
