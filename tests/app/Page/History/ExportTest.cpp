// ctest-labels: ui
#include "HistoryFixture.h"

#include "app/Page/History/SubtitleDetailAlertShareView.h"
#include "app/Tools/LayerView.h"

#include <QDir>
#include <QFile>
#include <QLabel>

namespace {

// Adds what the export tests share: a way back from an id to its stored record, a reader for
// written files, and an "out" folder inside the temporary Documents where the save panels' answers
// point.
class ExportTest : public HistoryFixture {
protected:
    // Scans the stored interviews, since the exports take a whole record while addInterview hands
    // back just an id. An unknown id yields a default record instead of failing here, so the
    // mismatch shows up in the caller's expectations.
    HistoryRecord recordOf(qint64 id)
    {
        for (const HistoryRecord& record : store.fetchAllHistory()) {
            if (record.id == id)
                return record;
        }
        return HistoryRecord();
    }

    // The "<missing>" marker keeps a file that cannot be opened apart from one that exists but is
    // empty.
    QByteArray read(const QString& path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }

    // Builds a path and creates nothing, so a name with a further folder in it, such as
    // "no-such-folder/x.txt", gives a target whose folder does not exist.
    QString out(const QString& name) { return documents.filePath(QStringLiteral("out/") + name); }

    // The base class is constructed first, so the temporary folder already exists here. Without
    // "out", the writes to these paths would fail.
    ExportTest() { QDir(documents.path()).mkdir(QStringLiteral("out")); }
};

TEST_F(ExportTest, textLayoutsPerExportAndAnswerMode)
{
    // The last argument is the answer mode: 0 takes questions and answers from the transcript
    // lines, 1 takes them from the separately stored answers.
    const qint64 automatic = addInterview(QStringLiteral("自动"), 100, 0);
    // The later line is stored first, so the expected text holds just when the export orders by
    // time and not by insertion.
    addLine(automatic, 2, QStringLiteral("第二句"), QString(), QString());
    addLine(automatic, 1, QStringLiteral("你好"), QStringLiteral("hello"), QStringLiteral("回答一"));
    const qint64 manual = addInterview(QStringLiteral("手动"), 200, 1);
    addLine(manual, 1, QStringLiteral("听到的"), QStringLiteral("heard"), QString());
    addAnswer(manual, 1, QStringLiteral("问什么"), QStringLiteral("答什么"));
    const qint64 silent = addInterview(QStringLiteral("没有问题"), 300, 1);

    // Blocks are separated by one blank line. The second block has no translation and no answer,
    // yet keeps an empty line for the one and a bare label for the other.
    EXPECT_EQ(HistoryView::questionAnswersText(store, recordOf(automatic)),
              QStringLiteral("2026-12-16 10:01:01\n问题：你好\nhello\n答案：回答一\n\n"
                             "2026-12-16 10:01:02\n问题：第二句\n\n答案：\n"));
    EXPECT_EQ(HistoryView::questionAnswersText(store, recordOf(manual)),
              QStringLiteral("2026-12-16 10:02:01\n问题：问什么\n答案：答什么\n"));
    EXPECT_EQ(HistoryView::transcriptText(store, recordOf(manual)), QStringLiteral("2026-12-16 10:01:01\n听到的\nheard\n"));
    // An interview with no rows gives an empty text, without a heading or a stray newline.
    EXPECT_EQ(HistoryView::questionAnswersText(store, recordOf(silent)), QString());
}

TEST_F(ExportTest, confirmedTextExportWritesUtf8CopiesTheFileUrlAndTipsAQuarterSecondLater)
{
    // The space and the Chinese characters in the name matter: they make the encoding of the
    // copied URL visible below.
    const qint64 id = addInterview(QStringLiteral("面试 一"), 100, 1);
    addLine(id, 1, QStringLiteral("你好"), QStringLiteral("hello"), QString());
    const QString path = out(QStringLiteral("面试 一同传.txt"));
    // The queued path plays the user's choice in the save panel. With the queue empty, the panel
    // counts as cancelled.
    panels.answers = {path};
    list().exportTranscript(recordOf(id));
    executor.runPending(); // the text built, the panel answered, the file written

    ASSERT_EQ(panels.requests.size(), 1u);
    EXPECT_EQ(panels.requests[0].defaultName, QStringLiteral("面试 一同传.txt"));
    EXPECT_EQ(panels.requests[0].allowedSuffixes, QStringList{QStringLiteral("txt")});
    // Compares raw bytes, so a byte-order mark or carriage returns in the file would fail as
    // surely as wrong text.
    EXPECT_EQ(read(path), QStringLiteral("2026-12-16 10:01:01\n你好\nhello\n").toUtf8());
    ASSERT_EQ(clipboard.texts.size(), 1u);
    // The temporary folder differs from run to run, so just the scheme and the tail of the URL are
    // pinned.
    EXPECT_TRUE(clipboard.texts[0].startsWith(QStringLiteral("file:///")));
    // A space becomes %20 and a Chinese character its three UTF-8 bytes, so 面 appears as
    // %E9%9D%A2.
    EXPECT_TRUE(clipboard.texts[0].endsWith(QStringLiteral("/out/%E9%9D%A2%E8%AF%95%20%E4%B8%80%E5%90%8C%E4%BC%A0.txt")))
        << clipboard.texts[0].toStdString();
    // The clock is moved by hand: at 0.2 s the tip must still be waiting, and 0.05 s more reaches
    // the quarter second.
    executor.advance(0.2);
    EXPECT_TRUE(tips.empty());
    executor.advance(0.05);
    EXPECT_EQ(tips, std::vector<QString>{QStringLiteral("导出成功，地址已复制，粘贴即可查看")});
}

// Ten megabytes of answer without a break: the store is read, the text built and the file written
// on the reads executor, never in the main thread's turns; the panel, the pasteboard and the tip
// stay there; the file holds the whole text.
TEST_F(ExportTest, aLongTextIsReadBuiltAndWrittenOffTheMainThread)
{
    qm::ManualExecutor reads;
    // Has to happen before the first list(), because the view receives its reads executor when it
    // is built.
    readsOn = &reads;
    const qint64 id = addInterview(QStringLiteral("长"), 100, 0);
    // 36 characters repeated 291272 times make 10485792, and left() cuts that to exactly 10 << 20
    // = 10485760, with no space or line break anywhere.
    const QString answer = QStringLiteral("abcdefghijklmnopqrstuvwxyz0123456789").repeated(291272).left(10 << 20);
    addLine(id, 1, QStringLiteral("你好"), QString(), answer);
    list();
    reads.runPending(); // the list's own reads
    // Delivers the rows just read, so that both queues are empty and the turns below belong to the
    // export alone.
    executor.runPending();
    const QString path = out(QStringLiteral("长问题答案.txt"));
    panels.answers = {path};

    // From here the work alternates between the two executors: build on reads, panel on main,
    // write on reads, pasteboard on main. Running one queue at a time and checking in between pins
    // each step to its side.
    list().exportQuestionAnswers(recordOf(id));
    executor.runPending();
    EXPECT_TRUE(panels.requests.empty()) << "the panel opens once the text is built, off the main thread";
    reads.runPending();
    EXPECT_TRUE(panels.requests.empty());
    executor.runPending();
    ASSERT_EQ(panels.requests.size(), 1u);
    executor.runPending();
    EXPECT_FALSE(QFile::exists(path)) << "written off the main thread";
    reads.runPending();
    EXPECT_TRUE(clipboard.texts.empty()) << "the pasteboard is filled on the main thread";
    executor.runPending();
    ASSERT_EQ(clipboard.texts.size(), 1u);
    // Compared inside EXPECT_TRUE, so a mismatch reports a plain false instead of printing two
    // ten-megabyte values.
    EXPECT_TRUE(read(path) == (QStringLiteral("2026-12-16 10:01:01\n问题：你好\n\n答案：") + answer + u'\n').toUtf8());
    executor.advance(0.25);
    EXPECT_EQ(tips, std::vector<QString>{QStringLiteral("导出成功，地址已复制，粘贴即可查看")});
}

TEST_F(ExportTest, defaultNamesComeFromTheNameMadeSafeForAFileName)
{
    // An absent name is a case of its own, which is why the field is optional and not an empty
    // string.
    struct Case {
        std::optional<QString> name;
        QString questionAnswers;
    };
    // Slashes, tabs, line feeds and a leading dot turn into underscores: in "../../etc/x" the
    // first dot and the three slashes are replaced, giving "_._.._etc_x". Line and paragraph
    // separators are dropped instead. No name at all leaves just the suffix.
    const Case cases[] = {
        {QStringLiteral("AI面试_1"), QStringLiteral("AI面试_1问题答案.txt")},
        {std::nullopt, QStringLiteral("问题答案.txt")},
        {QStringLiteral("../../etc/x"), QStringLiteral("_._.._etc_x问题答案.txt")},
        {QStringLiteral(".hidden"), QStringLiteral("_hidden问题答案.txt")},
        {QStringLiteral("a\tb\nc"), QStringLiteral("a_b_c问题答案.txt")},
        // The line and paragraph separators of names saved before a rename dropped them.
        {QStringLiteral("面") + QChar(0x2028) + QStringLiteral("试") + QChar(0x2029), QStringLiteral("面试问题答案.txt")},
        {QChar(0x2029) + QStringLiteral("a b") + QChar(0x2028), QStringLiteral("a b问题答案.txt")},
    };
    for (const Case& c : cases) {
        // The record is not in the store, so there is no text to export, yet the panel still opens
        // with its default name.
        HistoryRecord record;
        record.id = 1;
        record.historyFileName = c.name;
        list().exportQuestionAnswers(record); // cancelled: no answer queued
        executor.runPending();
        EXPECT_EQ(panels.requests.back().defaultName, c.questionAnswers) << c.name.value_or("<none>").toStdString();
    }
    EXPECT_TRUE(clipboard.texts.empty()) << "a cancelled panel leaves the pasteboard alone";
    // One second is well past the quarter second after which a successful export would tip.
    executor.advance(1);
    EXPECT_TRUE(tips.empty());
}

TEST_F(ExportTest, aFailedWriteIsReportedAndNeitherCopiesNorTips)
{
    const qint64 id = addInterview(QStringLiteral("面试"), 100, 0);
    // The folder in this path was not created, so opening the file for writing fails after the
    // panel has been answered.
    panels.answers = {out(QStringLiteral("no-such-folder/面试问题答案.txt"))};
    list().exportQuestionAnswers(recordOf(id));
    // Advancing runs the queued export and also passes the tip's delay, so a tip shown by mistake
    // would be caught.
    executor.advance(1);
    ASSERT_EQ(alerts.alerts().size(), 1u);
    EXPECT_EQ(alerts.alerts().front().messageText, QStringLiteral("导出失败"));
    EXPECT_FALSE(alerts.alerts().front().informativeText.isEmpty());
    EXPECT_TRUE(clipboard.texts.empty());
    EXPECT_TRUE(tips.empty());
}

TEST_F(ExportTest, audioExportCopiesTheRecordingAndRefusesNamesOutsideDocuments)
{
    const QByteArray bytes("RIFF....WAVEfake recording bytes");
    {
        // The inner scope closes the file, which flushes its bytes to disk before the export
        // copies it.
        QFile wav(documents.filePath(QStringLiteral("AI面试_7.wav")));
        ASSERT_TRUE(wav.open(QIODevice::WriteOnly));
        wav.write(bytes);
    }
    // This recording really exists below Documents, so its refusal later comes from the name and
    // not from a missing file.
    QFile secret(documents.filePath(QStringLiteral("out/secret.wav")));
    ASSERT_TRUE(secret.open(QIODevice::WriteOnly));
    secret.write("secret");
    secret.close();

    HistoryRecord record;
    record.id = 7;
    // Stored without a suffix; the export adds ".wav" both to find the recording and to propose
    // the file name.
    record.audioFileName = QStringLiteral("AI面试_7");
    panels.answers = {out(QStringLiteral("copy.wav"))};
    list().exportAudio(record);
    EXPECT_EQ(panels.requests.back().defaultName, QStringLiteral("AI面试_7.wav"));
    EXPECT_EQ(panels.requests.back().allowedSuffixes, QStringList{QStringLiteral("wav")});
    // Read without turning the queue: the copy is finished when exportAudio returns, unlike the
    // text exports.
    EXPECT_EQ(read(out(QStringLiteral("copy.wav"))), bytes);
    executor.advance(0.25);
    EXPECT_EQ(tips, std::vector<QString>{QStringLiteral("导出成功")});

    // A subfolder, a parent path and a bare "..": a recording has to be a plain name directly in
    // Documents.
    const QString outside[] = {QStringLiteral("out/secret"), QStringLiteral("../x"), QStringLiteral("..")};
    for (const QString& name : outside) {
        record.audioFileName = name;
        // An answer is queued for each refused name, so a panel opened by mistake would go on to
        // write the file and fail the check.
        panels.answers = {out(QStringLiteral("leak.wav"))};
        list().exportAudio(record);
        EXPECT_FALSE(QFile::exists(out(QStringLiteral("leak.wav")))) << name.toStdString();
    }
    EXPECT_EQ(panels.requests.size(), 1u) << "no panel opens for a name outside Documents";
    EXPECT_EQ(alerts.alerts().size(), 3u);
}

TEST_F(ExportTest, aMissingRecordingIsReportedWithoutAPanel)
{
    HistoryRecord record;
    record.audioFileName = QStringLiteral("gone");
    list().exportAudio(record);
    EXPECT_TRUE(panels.requests.empty());
    EXPECT_EQ(alerts.alerts().size(), 1u);
}

TEST_F(ExportTest, theOptionsPopUpOffersTheTranscriptOnlyForManualInterviewsAndRunsTheChoice)
{
    const qint64 automatic = addInterview(QStringLiteral("自动"), 100, 0);
    const qint64 manual = addInterview(QStringLiteral("手动"), 200, 1);

    // An automatic interview has two choices in a panel 100 high; the manual one below adds the
    // transcript and 30 more.
    SubtitleDetailAlertShareView* options = list().showExportOptions(recordOf(automatic));
    EXPECT_EQ(options->isAntoAnswerType, true);
    EXPECT_TRUE(options->selectLab3()->isHidden());
    EXPECT_EQ(options->contentView()->height(), 100);
    QTest::mouseClick(options->selectLab3(), Qt::LeftButton); // hidden, nothing happens
    // The first choice is the audio export. The fixture's default recording name has no file
    // behind it, so an alert appears where the panel would.
    QTest::mouseClick(options->select1Lab(), Qt::LeftButton);
    EXPECT_TRUE(panels.requests.empty()) << "the audio export opens no panel without a recording";
    EXPECT_EQ(alerts.alerts().size(), 1u);

    options = list().showExportOptions(recordOf(manual));
    EXPECT_FALSE(options->selectLab3()->isHidden());
    EXPECT_EQ(options->contentView()->height(), 130);
    QTest::mouseClick(options->selectLab3(), Qt::LeftButton);
    executor.runPending();
    ASSERT_EQ(panels.requests.size(), 1u);
    EXPECT_EQ(panels.requests.back().defaultName, QStringLiteral("手动同传.txt"));

    options = list().showExportOptions(recordOf(manual));
    // Becomes null if the pop-up is deleted, so it can be checked after the closing click without
    // touching a dead widget.
    QPointer<SubtitleDetailAlertShareView> guard(options);
    // At y = 120 the point lies inside the 130-high manual panel, though it would fall below the
    // 100-high automatic one.
    QTest::mouseClick(options->contentView(), Qt::LeftButton, {}, QPoint(60, 120)); // inside: stays
    EXPECT_EQ(guard->parentWidget(), &host);
    QTest::mouseClick(options, Qt::LeftButton, {}, QPoint(5, 5)); // the backdrop: closes, no export
    // Closing may delete the pop-up at once or just detach it from the host, and either counts as
    // closed.
    EXPECT_TRUE(guard.isNull() || guard->parentWidget() == nullptr);
    EXPECT_EQ(panels.requests.size(), 1u);
}

} // namespace
