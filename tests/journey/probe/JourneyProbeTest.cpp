// The journey probe as another program on the machine meets it: its socket, what it tells about a
// window, and what it does with a line that is no request.

#include "fakes/backend/EventPump.h"

#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QLocalSocket>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <QWidget>
#include <gtest/gtest.h>

#include <future>
#include <sys/stat.h>

using qm::EventPump;

namespace {

QTemporaryDir& folder()
{
    static QTemporaryDir dir;
    return dir;
}

QString probePath()
{
    return folder().filePath(QStringLiteral("probe"));
}

// The application, started as the journey starts it but with a umask that lets everyone in: the
// probe listens from the application object's construction on.
QApplication& app()
{
    static QApplication* instance = [] {
        ::umask(0);
        qputenv("QM_JOURNEY_PROBE", probePath().toUtf8());
        static int argc = 1;
        static char name[] = "test_journey_probe";
        static char* argv[] = {name, nullptr};
        return new QApplication(argc, argv);
    }();
    return *instance;
}

// Runs `talk` on a thread of its own (the probe answers on this thread's event loop, which runs
// meanwhile) and returns what it returned.
template <typename Talk>
auto offThread(Talk talk)
{
    auto result = std::async(std::launch::async, talk);
    EXPECT_TRUE(EventPump::until([&] { return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
                                 20000));
    return result.get();
}

// Sends `request` and returns the probe's one-line answer (empty when there is none).
QByteArray ask(const QByteArray& request)
{
    return offThread([request] {
        QLocalSocket socket;
        socket.connectToServer(probePath());
        if (!socket.waitForConnected(5000))
            return QByteArray();
        socket.write(request);
        socket.waitForBytesWritten(5000);
        QByteArray reply;
        while (!reply.endsWith('\n') && socket.waitForReadyRead(5000))
            reply += socket.readAll();
        return reply;
    });
}

QJsonArray textsOf(const QString& title)
{
    const QJsonObject state = QJsonDocument::fromJson(ask("state\n")).object();
    for (const QJsonValue& w : state["windows"].toArray()) {
        if (w["title"].toString() == title)
            return w["texts"].toArray();
    }
    return {};
}

class JourneyProbe : public ::testing::Test {
protected:
    void SetUp() override
    {
        app();
        ASSERT_TRUE(folder().isValid());
    }
};

TEST_F(JourneyProbe, ItsSocketIsTheUsersAloneWhateverTheUmask)
{
    struct stat st {};
    ASSERT_EQ(::stat(probePath().toLocal8Bit().constData(), &st), 0) << "the probe listens";
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 077, 0u) << "mode " << std::oct << (st.st_mode & 0777);
    EXPECT_EQ(st.st_uid, ::getuid());
}

TEST_F(JourneyProbe, TellsAPasswordFieldOnlyAsTheDotsItShows)
{
    struct Case {
        QLineEdit::EchoMode mode;
        QString expected;
    };
    const QString dots(8, QChar(0x25CF));
    const Case cases[] = {
        {QLineEdit::Normal, QStringLiteral("hunter22")},
        {QLineEdit::Password, dots},
        {QLineEdit::PasswordEchoOnEdit, dots},
        {QLineEdit::NoEcho, dots},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.mode));
        QWidget window;
        window.setWindowTitle(QStringLiteral("fields"));
        auto* layout = new QVBoxLayout(&window);
        auto* field = new QLineEdit(&window);
        layout->addWidget(field);
        field->setEchoMode(c.mode);
        field->setText(QStringLiteral("hunter22"));
        window.show();
        // While it has the focus and is being edited, too: that is when some modes show the text.
        field->setFocus();
        window.activateWindow();
        EventPump::flush();

        const QJsonArray texts = textsOf(QStringLiteral("fields"));
        ASSERT_EQ(texts.size(), 1) << QJsonDocument(texts).toJson().toStdString();
        EXPECT_EQ(texts[0]["text"].toString().toStdString(), c.expected.toStdString());
        EXPECT_EQ(texts[0]["masked"].toBool(), c.mode != QLineEdit::Normal);
    }
}

TEST_F(JourneyProbe, EndsAConnectionWhoseLineIsLongerThanARequest)
{
    // A megabyte without a line end: the probe drops the connection instead of keeping it all.
    const bool dropped = offThread([] {
        QLocalSocket socket;
        socket.connectToServer(probePath());
        if (!socket.waitForConnected(5000))
            return false;
        const QByteArray piece(64 * 1024, 'x');
        for (int i = 0; i < 16 && socket.state() == QLocalSocket::ConnectedState; ++i) {
            socket.write(piece);
            socket.waitForBytesWritten(5000);
        }
        while (socket.state() == QLocalSocket::ConnectedState) {
            if (!socket.waitForDisconnected(10000))
                return false;
        }
        return socket.bytesAvailable() == 0;
    });
    EXPECT_TRUE(dropped) << "the connection is ended, unanswered";

    // A request a byte over the limit is refused the same way; requests within it are answered.
    EXPECT_TRUE(ask(QByteArray(65, ' ') + "state\n").isEmpty());
    EXPECT_TRUE(QJsonDocument::fromJson(ask("state\n")).object().contains("windows"));
    EXPECT_TRUE(QJsonDocument::fromJson(ask(QByteArray(58, ' ') + "state\n")).object().contains("windows"));
}

} // namespace
