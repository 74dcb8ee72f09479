// ctest-labels: ui
#include "PageFixture.h"

#include "app/Page/AIInterviewPages/AISettingViewController.h"
#include "app/Page/View/CustomButtonView.h"
#include "app/Page/View/ExclusiveSelectionGroup.h"
#include "app/Page/View/PositionView.h"
#include "app/Page/View/UpdateResumeView.h"
#include "app/Tools/Fonts.h"
#include "fakes/platform/PeakMemory.h"
#include "platform/ui/FilePanels.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>
#include <QLabel>
#include <QPushButton>
#include <QTextEdit>

#include <arpa/inet.h>
#include <atomic>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

// A file service that reads each request's body, keeps none of it, and answers 500: it costs the
// test process no memory of its own, so that the process's peak shows what the upload holds.
class DiscardingServer {
public:
    // The zeroed address leaves the port at 0, so the system picks a free one and getsockname
    // reads it back. The socket already listens when the thread starts, so a client may connect as
    // soon as the constructor returns, even before serve() reaches accept.
    DiscardingServer()
    {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // getsockname takes the length as the size of the buffer and writes the size of the
        // address back into it, so this can't be a constant.
        socklen_t length = sizeof address;
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length);
        ::listen(listener_, 4);
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    // Shutting the listener down makes the accept() that serve() waits in fail, which is how the
    // thread's loop ends. The join must come after that, or it would wait for good; it also waits
    // for a connection still being read.
    ~DiscardingServer()
    {
        ::shutdown(listener_, SHUT_RDWR);
        ::close(listener_);
        thread_.join();
    }
    QString baseUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(port_); }
    // May be read while an upload is under way: the counter is atomic because the server's thread
    // adds to it.
    qint64 bodyBytes() const { return bodyBytes_.load(); }

private:
    // Takes one connection at a time and one request on each, and closes it after the reply. Body
    // bytes are counted and then overwritten by the next read, so memory use stays at one buffer
    // plus the head, however large the upload is.
    void serve()
    {
        for (;;) {
            const int fd = ::accept(listener_, nullptr, nullptr);
            if (fd < 0)
                return;
            QByteArray head;
            char buffer[64 * 1024];
            // Negative while the end of the headers has not been seen; after that, the body bytes
            // still to come. Zero ends the reading.
            qint64 left = -1;
            for (;;) {
                // Zero means the client closed its side and a negative value means an error; both
                // end the reading early.
                const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
                if (n <= 0)
                    break;
                if (left < 0) {
                    head.append(buffer, n);
                    // The search covers everything gathered so far, so a blank line split between
                    // two reads is still found.
                    const qsizetype end = head.indexOf("\r\n\r\n");
                    if (end < 0)
                        continue;
                    // Header names may come in any case, so the search runs on a lowered copy,
                    // whose positions match the original. 15 is the length of "content-length:".
                    // For "Content-Length: 42" the line ends at + 18, so 3 characters are taken, "
                    // 42", which trim to 42. A request without the header counts as having no
                    // body.
                    const qsizetype at = head.toLower().indexOf("content-length:");
                    const qint64 length = at < 0 ? 0 : head.mid(at + 15, head.indexOf("\r\n", at) - at - 15).trimmed().toLongLong();
                    // The read that completed the headers may already hold the start of the body.
                    // With 1000 bytes gathered and the blank line at 196, the body starts at 200
                    // and 800 bytes of it are here.
                    const qint64 got = head.size() - (end + 4);
                    bodyBytes_ += got;
                    left = length - got;
                } else {
                    bodyBytes_ += n;
                    left -= n;
                }
                if (left == 0)
                    break;
            }
            // The empty body and the closed connection tell the client that the reply is complete,
            // so it does not wait for more.
            const QByteArray reply = "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
            ::send(fd, reply.constData(), size_t(reply.size()), MSG_NOSIGNAL);
            ::close(fd);
        }
    }

    int listener_ = -1;
    int port_ = 0;
    std::thread thread_;
    std::atomic<qint64> bodyBytes_{0};
};

using Reply = qm::FakeBackend::Reply;

// Tests store settings or a user first and then call page(), which builds the page on first use.
// The counters record popups and dismissals in place of a real popup window.
class AISettingPageTest : public PageFixture {
protected:
    // Builds the page once and returns the same one until page_ is reset. What a test wants the
    // page to load must therefore be stored before the first call, or before the first call after
    // a reset.
    AISettingViewController& page()
    {
        if (!page_) {
            AISettingViewController::Collaborators c = settingsPageCollaborators(panels);
            c.showPopup = [this](QWidget* panel) {
                ++popups;
                panel->show();
            };
            page_ = std::make_unique<AISettingViewController>(c);
            page_->resize(750, 600);
            page_->show();
            settle();
            // Set after the page is built, so that the counter takes the place of any handler the
            // page installed itself.
            page_->positionView()->dismiss = [this] { ++dismissals; };
        }
        return *page_;
    }

    // Starts from the default settings, so the fields not named here hold their defaults. It
    // replaces whatever was stored before, including the position, which becomes empty if none is
    // given.
    void storeSettings(qint64 deviceType, qint64 fontSize, const QString& position = QString())
    {
        AIInterviewModel m = AIInterviewModel::defaultSettings();
        m.deviceType = deviceType;
        m.answerFontSize = fontSize;
        m.positioname = position;
        AIInterviewModel::store(defaults, m);
    }

    // The selection state of the cards in their own order, so that one comparison checks both
    // which card is marked and that no other is.
    static QList<bool> marks(const QList<CustomButtonView*>& cards)
    {
        QList<bool> out;
        for (CustomButtonView* card : cards)
            out << card->isSelected();
        return out;
    }

    // Joins the two texts of each alert with "|", oldest first. An alert without informative text
    // therefore ends in "|", as in "删除成功|".
    QStringList alertTexts() const
    {
        QStringList out;
        for (const qm::Alert& a : alerts.alerts())
            out << a.messageText + QStringLiteral("|") + a.informativeText;
        return out;
    }

    // Waits until `n` alerts were shown (the page's own; the backend client's come later).
    bool waitForAlerts(int n)
    {
        return qm::EventPump::until([&] { return int(alerts.alerts().size()) >= n; });
    }

    // Declared before page_ because members are destroyed in reverse order: the page goes first,
    // while the panels it was given still exist.
    qm::AnsweringFilePanels panels;
    std::unique_ptr<AISettingViewController> page_;
    int popups = 0;
    int dismissals = 0;
};

// --- option cards -------------------------------------------------------------------------------

TEST_F(AISettingPageTest, aGroupMarksItsInitialCardQuietlyAndExactlyOneCardAfterEachClick)
{
    // There are six cards, 0 to 5. The values -1 and 6 lie just outside that range and must mark
    // nothing, the same as no initial value.
    struct Case {
        std::optional<int> initial;
        QList<bool> marked;
    } cases[] = {
        {2, {false, false, true, false, false, false}},
        {-1, {false, false, false, false, false, false}},
        {6, {false, false, false, false, false, false}},
        {std::nullopt, {false, false, false, false, false, false}},
    };
    for (const Case& c : cases) {
        QWidget host;
        QList<CustomButtonView*> cards;
        for (int i = 0; i < 6; ++i) {
            cards << new CustomButtonView(&host);
            cards.last()->title = QString::number(i);
            cards.last()->resize(70, 42);
        }
        ExclusiveSelectionGroup group(c.initial);
        QStringList reported;
        // Connected before setup(), so that a report made while the initial card is being marked
        // would be caught by the check below.
        group.seletRowTapAction = [&](const QString& t) { reported << t; };
        group.setup(cards);
        EXPECT_EQ(marks(cards), c.marked);
        EXPECT_TRUE(reported.isEmpty());

        host.show();
        // Each card's title is its index, so these three clicks must report "4", "1", "1" and
        // leave only card 1 marked.
        QTest::mouseClick(cards[4], Qt::LeftButton);
        QTest::mouseClick(cards[1], Qt::LeftButton);
        QTest::mouseClick(cards[1], Qt::LeftButton); // the chosen card again reports again
        EXPECT_EQ(marks(cards), (QList<bool>{false, true, false, false, false, false}));
        EXPECT_EQ(reported, (QStringList{"4", "1", "1"}));
        // The mark shows in two ways: a chosen card drops its border and shows its image, while a
        // card that lost the choice gets its border of 1 back and hides the image.
        EXPECT_EQ(cards[1]->borderWidth(), 0);
        EXPECT_TRUE(cards[1]->imageView()->isVisible());
        EXPECT_EQ(cards[4]->borderWidth(), 1);
        EXPECT_FALSE(cards[4]->imageView()->isVisible());
    }
}

// The card belongs to the host and outlives the group, which ends with the inner block. A click
// afterwards must not reach the destroyed group or its callback.
TEST_F(AISettingPageTest, aCardClickedAfterItsGroupIsGoneDoesNothing)
{
    QWidget host;
    auto* card = new CustomButtonView(&host);
    card->resize(70, 42);
    int reported = 0;
    {
        ExclusiveSelectionGroup group(0);
        group.seletRowTapAction = [&](const QString&) { ++reported; };
        group.setup({card});
    }
    host.show();
    QTest::mouseClick(card, Qt::LeftButton);
    EXPECT_EQ(reported, 0);
}

// --- the page -----------------------------------------------------------------------------------

TEST_F(AISettingPageTest, theStoredChoicesMarkTheirCards)
{
    // Device 7 has no card and marks none. Font sizes 15 and 13 both mark the first card, while 12
    // and 26 mark none, so a stored size need not equal a card's own size to be shown.
    struct Case {
        qint64 device;
        qint64 font;
        QList<bool> devices;
        QList<bool> fonts;
    } cases[] = {
        {0, 18, {true, false}, {false, false, true, false, false, false}},
        {1, 15, {false, true}, {true, false, false, false, false, false}},
        {1, 13, {false, true}, {true, false, false, false, false, false}},
        {7, 26, {false, false}, {false, false, false, false, false, false}},
        {0, 12, {true, false}, {false, false, false, false, false, false}},
    };
    for (const Case& c : cases) {
        storeSettings(c.device, c.font);
        // The page from the previous case has loaded its settings already; only a new one reads
        // those just stored.
        page_.reset();
        EXPECT_EQ(marks(page().deviceButtons()), c.devices) << c.device;
        EXPECT_EQ(marks(page().fontButtons()), c.fonts) << c.font;
        // The sample label starts at size 16 whatever size is stored. A click on a font card is
        // what changes it, as the next test shows.
        EXPECT_EQ(page().fontShowLab()->font(), systemFont(16));
    }
}

TEST_F(AISettingPageTest, aCardClickStoresItsOwnFieldAndKeepsTheStartPageChoices)
{
    storeSettings(0, 14);
    page();
    // The start page changes its fields while this page stays loaded.
    AIInterviewModel other = *AIInterviewModel::stored(defaults);
    // These values differ from what the page loaded. If a card click wrote back the page's own
    // loaded copy of the settings, they would be lost; the click has to read the stored settings
    // again and change one field.
    other.generateAnswerType = 2;
    other.modelType = 1;
    other.sequenceType = 1;
    other.antoAnswerType = 1;
    AIInterviewModel::store(defaults, other);

    QTest::mouseClick(page().deviceButtons()[1], Qt::LeftButton);
    QTest::mouseClick(page().fontButtons()[4], Qt::LeftButton);
    const AIInterviewModel stored = *AIInterviewModel::stored(defaults);
    EXPECT_EQ(stored.deviceType, 1);
    EXPECT_EQ(stored.answerFontSize, 22);
    EXPECT_EQ(page().fontShowLab()->font(), systemFont(22));
    EXPECT_EQ(stored.generateAnswerType, 2);
    EXPECT_EQ(stored.modelType, 1);
    EXPECT_EQ(stored.sequenceType, 1);
    EXPECT_EQ(stored.antoAnswerType, 1);

    QTest::mouseClick(page().deviceButtons()[0], Qt::LeftButton);
    EXPECT_EQ(AIInterviewModel::stored(defaults)->deviceType, 0);
}

// Without stored settings no device card is marked, but the first font card is. A click still
// moves the mark on the page, yet must not create a settings record.
TEST_F(AISettingPageTest, withNoSettingsStoredAChoiceIsNotStored)
{
    page();
    EXPECT_EQ(marks(page().deviceButtons()), (QList<bool>{false, false}));
    EXPECT_TRUE(page().fontButtons()[0]->isSelected());
    QTest::mouseClick(page().deviceButtons()[1], Qt::LeftButton);
    EXPECT_FALSE(AIInterviewModel::stored(defaults));
    EXPECT_TRUE(page().deviceButtons()[1]->isSelected());
}

TEST_F(AISettingPageTest, thePositionPanelOpensPrefilledAndStoresTheTextExactlyAsTyped)
{
    storeSettings(0, 14, QStringLiteral("产品经理"));
    QTest::mouseClick(page().roleImgV(), Qt::LeftButton);
    PositionView* panel = page().positionView();
    EXPECT_EQ(popups, 1);
    EXPECT_EQ(panel->roleTextView()->toPlainText(), QStringLiteral("产品经理"));
    EXPECT_FALSE(panel->placeholderLabel()->isVisible());

    // Trailing spaces and the line break must survive, so the text may not be trimmed. The empty
    // text must be stored too, as that is how a position is cleared.
    struct Case {
        QString typed;
    } cases[] = {{"C++ 工程师  \n"}, {""}};
    int confirmed = 0;
    for (const Case& c : cases) {
        QTest::mouseClick(page().roleImgV(), Qt::LeftButton);
        panel->roleTextView()->setPlainText(c.typed);
        EXPECT_EQ(panel->placeholderLabel()->isVisible(), c.typed.isEmpty());
        QTest::mouseClick(panel->sureButton(), Qt::LeftButton);
        // Exactly one dismissal for each confirm: the expected count rises by one per case.
        EXPECT_EQ(dismissals, ++confirmed);
        EXPECT_EQ(AIInterviewModel::stored(defaults)->positioname, c.typed);
    }
    // Reopened after a confirm, it shows what was stored.
    QTest::mouseClick(page().roleImgV(), Qt::LeftButton);
    // The last case stored an empty text, so the reopened panel is blank and its placeholder is
    // back.
    EXPECT_EQ(panel->roleTextView()->toPlainText(), QString());
    EXPECT_TRUE(panel->placeholderLabel()->isVisible());
}

// Cancel goes through the same dismiss callback as confirm, so only the stored position tells the
// two apart.
TEST_F(AISettingPageTest, cancellingThePositionPanelOnlyCloses)
{
    storeSettings(0, 14, QStringLiteral("产品经理"));
    QTest::mouseClick(page().roleImgV(), Qt::LeftButton);
    PositionView* panel = page().positionView();
    panel->roleTextView()->setPlainText(QStringLiteral("别的"));
    QTest::mouseClick(panel->cancelButton(), Qt::LeftButton);
    EXPECT_EQ(dismissals, 1);
    EXPECT_EQ(AIInterviewModel::stored(defaults)->positioname, QStringLiteral("产品经理"));
}

// --- the résumé ---------------------------------------------------------------------------------

class ResumeTest : public AISettingPageTest {
protected:
    // The X's of the template are replaced when the file is opened, so fileName() is the real path
    // only from then on. Closing flushes the text but keeps the file on disk until the fixture is
    // destroyed, so the page can open it by name.
    ResumeTest()
    {
        resume.setFileTemplate(documents.path() + QStringLiteral("/cv-XXXXXX.docx"));
        resume.open();
        resume.write("resume body");
        resume.close();
    }

    // A code of 0 grants the token; any other value stands for a refusal by the backend.
    void routeToken(int code = 0) { reply("GET", "/api/v1/ai/token", QStringLiteral("upload-token"), code, QString()); }
    void routeUpload(const QJsonObject& body) { backend.route("POST", "/compatible-mode/v1/files", Reply::json(body)); }

    QTemporaryFile resume;
};

TEST_F(ResumeTest, theCachedResumeNameIsShownEachTimeThePageIsShown)
{
    struct Case {
        QString name;
        QString label;
        bool deleteShown;
    } cases[] = {{"cv.pdf", "已选择文件：cv.pdf", true}, {"", "上传简历", false}};
    for (const Case& c : cases) {
        UserBaseModel user = UserBaseModel::fromJson(QJsonObject{{"resume", QJsonObject{{"resume_name", c.name}}}});
        UserBaseModel::store(defaults, user);
        // Hiding and showing again makes the page go through being shown a second time, which must
        // give the same label and button.
        page().hide();
        page().show();
        settle();
        EXPECT_EQ(page().updateResumeView()->updateLabel()->text(), c.label);
        EXPECT_EQ(page().updateResumeView()->deleteButton()->isVisible(), c.deleteShown);
        page_.reset();
    }
}

TEST_F(ResumeTest, anUploadSendsTheFileWithTheTokenThenBindsTheReturnedIdAsOnePathSegment)
{
    storeUser();
    routeToken();
    routeUpload(QJsonObject{{"id", "file/../x y"}, {"filename", "a.docx"}});
    // The id "file/../x y" holds slashes, dots and a space. Its slashes must arrive as %2F and its
    // space as %20; sent raw, they would make a different path that this route does not match.
    reply("POST", "/api/v1/user/bind_resume/file%2F..%2Fx%20y", QJsonValue());
    panels.answers.push_back(resume.fileName());

    QTest::mouseClick(page().updateResumeView(), Qt::LeftButton);
    ASSERT_TRUE(waitForAlerts(1));
    EXPECT_EQ(alertTexts(), QStringList{"上传成功|文件 a.docx 已成功上传"});
    ASSERT_EQ(panels.requests.size(), 1u);
    EXPECT_EQ(panels.requests[0].title, QStringLiteral("选择简历文件"));
    EXPECT_EQ(panels.requests[0].allowedSuffixes, (QStringList{"pdf", "doc", "docx", "png", "jpg", "jpeg"}));

    const auto uploads = requestsTo("/compatible-mode/v1/files");
    ASSERT_EQ(uploads.size(), 1);
    EXPECT_EQ(uploads[0].header("Authorization"), QByteArray("Bearer upload-token"));
    const auto binds = requestsTo("/api/v1/user/bind_resume/file%2F..%2Fx%20y");
    ASSERT_EQ(binds.size(), 1);
    EXPECT_EQ(binds[0].method, QByteArray("POST"));
    UpdateResumeView* panel = page().updateResumeView();
    // The card shows the name of the local file, whereas the alert above names the file as the
    // upload's reply did, "a.docx".
    EXPECT_EQ(panel->updateLabel()->text(), QStringLiteral("已选择文件：") + QFileInfo(resume.fileName()).fileName());
    EXPECT_TRUE(panel->deleteButton()->isVisible());
    EXPECT_EQ(panel->labelCenterOffset(), 35);
}

// Each case lets the steps before its failure succeed: token, upload, bind. Only the last case
// gets as far as the bind request.
TEST_F(ResumeTest, eachFailingStepIsReportedAndNothingIsBoundAfterAFailedUpload)
{
    struct Case {
        const char* why;
        int tokenCode;
        std::optional<QJsonObject> upload; // none: the model service is not there
        int bindCode;
        QString alert;
    } cases[] = {
        {"token refused", 1, QJsonObject{{"id", "f1"}}, 0, "请求失败|无法获取上传凭证"},
        {"upload reply without an id", 0, QJsonObject{{"error", "bad file"}}, 0, "上传失败|请稍后重试"},
        {"upload reply with an empty id", 0, QJsonObject{{"id", ""}, {"filename", "a.docx"}}, 0, "上传失败|请稍后重试"},
        {"upload transport failure", 0, std::nullopt, 0, "上传失败|请求失败"},
        {"bind refused", 0, QJsonObject{{"id", "f1"}, {"filename", "a.docx"}}, 1, "上传失败|"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // Requests are counted per case below, so those of the previous case have to go first.
        backend.clearRequests();
        routeToken(c.tokenCode);
        if (c.upload)
            routeUpload(*c.upload);
        else
            backend.route("POST", "/compatible-mode/v1/files", Reply::closeWithoutReply());
        reply("POST", "/api/v1/user/bind_resume/f1", QJsonValue(), c.bindCode, QString());
        panels.answers.push_back(resume.fileName());
        page_.reset();
        // Alerts add up over the cases, so this count is also the index of the first alert the
        // current case shows.
        const int before = int(alerts.alerts().size());

        QTest::mouseClick(page().updateResumeView(), Qt::LeftButton);
        ASSERT_TRUE(waitForAlerts(before + 1));
        EXPECT_EQ(alertTexts().at(before), c.alert);
        // Leaves time for a bind request sent by mistake after the alert to arrive, so that the
        // count below would include it.
        settle();
        int binds = 0;
        for (const auto& r : backend.requests())
            binds += r.path.startsWith("/api/v1/user/bind_resume/");
        EXPECT_EQ(binds, c.bindCode == 1 ? 1 : 0);
        // The file chosen for the failed upload is not shown as chosen.
        EXPECT_EQ(page().updateResumeView()->updateLabel()->text(), QStringLiteral("上传简历"));
        // isHidden() looks at the button's own state, whereas isVisible() would also be false if
        // only a parent were hidden.
        EXPECT_TRUE(page().updateResumeView()->deleteButton()->isHidden());
        // An answer that a case did not use up would otherwise be handed to the next case's file
        // panel.
        panels.answers.clear();
    }
}

TEST_F(ResumeTest, aFailedUploadLeavesTheResumeBoundBeforeOnTheCard)
{
    UserBaseModel user = UserBaseModel::fromJson(QJsonObject{{"resume", QJsonObject{{"resume_name", "old.pdf"}}}});
    UserBaseModel::store(defaults, user);
    routeToken();
    routeUpload(QJsonObject{{"error", "bad file"}});
    panels.answers.push_back(resume.fileName());

    QTest::mouseClick(page().updateResumeView(), Qt::LeftButton);
    ASSERT_TRUE(waitForAlerts(1));
    EXPECT_EQ(page().updateResumeView()->updateLabel()->text(), QStringLiteral("已选择文件：old.pdf"));
    EXPECT_FALSE(page().updateResumeView()->deleteButton()->isHidden());
    EXPECT_EQ(page().updateResumeView()->labelCenterOffset(), 35);
}

// The upload streams the file from disk: a large résumé (sparse here, so that it costs no disk)
// goes out whole while the process's peak memory grows by a small fraction of its size.
TEST_F(ResumeTest, aLargeResumeIsStreamedNotHeldInMemory)
{
    constexpr qint64 fileBytes = 128ll * 1024 * 1024;
    const QString path = documents.filePath(QStringLiteral("large.pdf"));
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // Sets the size without writing any data, so the test itself never holds the content in
        // memory.
        ASSERT_TRUE(file.resize(fileBytes));
    }
    DiscardingServer server;
    // Replaced before the first page() call, so that the page is built after the client that
    // points at the discarding server is in place.
    http = std::make_unique<HttpDatas>(HttpDatas::Collaborators{
        defaults, secrets, httpClock, alerts, logins, server.baseUrl(), QStringLiteral("1.0.0")});
    routeToken();
    panels.answers.push_back(path);
    page();
    settle();

    // The peak only ever rises, so it is reset once the page is built and settled. The growth
    // measured from here leaves out the memory used to set the page up.
    ASSERT_TRUE(qm::test::resetPeakMemory());
    const qint64 before = qm::test::peakMemoryBytes();
    QTest::mouseClick(page().updateResumeView(), Qt::LeftButton);
    ASSERT_TRUE(qm::EventPump::until([&] { return !alerts.alerts().empty(); }, 60000));
    const qint64 growth = qm::test::peakMemoryBytes() - before;

    EXPECT_GE(server.bodyBytes(), fileBytes);
    // A quarter of 128 MiB is 32 MiB: ample room for buffers, but far too little for a copy of the
    // file.
    EXPECT_LT(growth, fileBytes / 4) << "peak memory grew by " << growth / 1024 << " KiB";
    // The server answers 500 even to a complete upload, so the page reports a failure and the
    // label keeps its prompt.
    EXPECT_EQ(alertTexts().value(0), QStringLiteral("上传失败|请求失败"));
    EXPECT_EQ(page().updateResumeView()->updateLabel()->text(), QStringLiteral("上传简历"));
}

// With no answer queued, the file panel returns as if cancelled. The token is routed all the same,
// so a missing upload cannot be put down to a refused token.
TEST_F(ResumeTest, cancellingTheFileChoiceChangesNothing)
{
    routeToken();
    QTest::mouseClick(page().updateResumeView(), Qt::LeftButton);
    ASSERT_TRUE(qm::EventPump::until([&] { return panels.requests.size() == 1; }));
    settle();
    EXPECT_EQ(page().updateResumeView()->updateLabel()->text(), QStringLiteral("上传简历"));
    EXPECT_TRUE(alerts.alerts().empty());
    EXPECT_TRUE(requestsTo("/compatible-mode/v1/files", 1, 200).isEmpty());
}

TEST_F(ResumeTest, aDeleteHidesTheButtonAndMovesTheLabelDownAndARefusalChangesNothing)
{
    UserBaseModel user = UserBaseModel::fromJson(QJsonObject{{"resume", QJsonObject{{"resume_name", "cv.pdf"}}}});
    UserBaseModel::store(defaults, user);
    // The first delete is refused and the button must stay. The second reply for the same path
    // then takes the refusal's place.
    reply("GET", "/api/v1/user/delete_resume", QJsonValue(), 1, QString());
    UpdateResumeView* panel = page().updateResumeView();
    QTest::mouseClick(panel->deleteButton(), Qt::LeftButton);
    requestsTo("/api/v1/user/delete_resume");
    settle();
    EXPECT_TRUE(panel->deleteButton()->isVisible());

    reply("GET", "/api/v1/user/delete_resume", QJsonValue());
    QTest::mouseClick(panel->deleteButton(), Qt::LeftButton);
    ASSERT_TRUE(waitForAlerts(1));
    EXPECT_EQ(alertTexts().last(), QStringLiteral("删除成功|"));
    EXPECT_FALSE(panel->deleteButton()->isVisible());
    EXPECT_EQ(panel->updateLabel()->text(), QStringLiteral("上传简历"));
    // The label sits at 11 without the delete button and at 35 with it, as the upload tests check.
    EXPECT_EQ(panel->labelCenterOffset(), 11);
}

} // namespace
