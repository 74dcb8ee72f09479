// The resume upload to the model service's file endpoint.
#include "BackendTestSupport.h"

#include "fakes/backend/RefusedPort.h"

#include <QFile>
#include <QTemporaryDir>

using qm::FakeBackend;

namespace {

const QByteArray kUploadPath = "/compatible-mode/v1/files";
// Expected as the file part's type even for a name ending in .pdf: the type does not follow the
// name.
const QByteArray kDocx = "application/vnd.openxmlformats-officedocument.wordprocessingml.document";

} // namespace

class HttpDatasUpload : public ClientFixture {
protected:
    // The QFile closes on return, which flushes the bytes, so the URL names a complete file.
    QUrl makeFile(const QString& name, const QByteArray& bytes)
    {
        const QString path = dir.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return QUrl::fromLocalFile(path);
    }

    // Turns the asynchronous call into a plain one: events run until the callback has counted
    // itself in result.calls. The result is a local that the callback writes to, so returning has
    // to wait for it.
    CallResult upload(const QUrl& file, const QString& token = "model-token")
    {
        CallResult result;
        client->uploadFile(file, token, into(result));
        EXPECT_TRUE(qm::EventPump::until([&] { return result.calls > 0; }));
        return result;
    }

    QTemporaryDir dir;
};

TEST_F(HttpDatasUpload, SendsTheFileAndThePurposeWithOnlyTheBearerToken)
{
    secrets.write("LOGIN_TOKEN", "login-token"); // never sent to the model service
    backend.route("POST", kUploadPath, FakeBackend::Reply::json(QJsonObject{{"id", "file-abc"}}));
    // The explicit length carries the bytes past the embedded NUL, where a plain C string would
    // stop after 10. 22 is the 21 characters written plus the literal's own closing NUL.
    QByteArray bytes("%PDF-1.4\r\n\0binary\r\n--", 22);
    const CallResult result = upload(makeFile("简历 v1.pdf", bytes));

    EXPECT_EQ(result.state, ResponseState::Success);
    EXPECT_EQ(result.reply, QJsonValue(QJsonObject{{"id", "file-abc"}}));
    EXPECT_EQ(result.message, QString(""));

    const auto requests = backend.requests();
    ASSERT_EQ(requests.size(), 1);
    const auto& r = requests[0];
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.header("Authorization"), QByteArray("Bearer model-token"));
    EXPECT_TRUE(r.header("Content-Type").value_or("").startsWith("multipart/form-data; boundary="));
    for (const char* absent : {"Version", "platform", "lan", "Accept"})
        EXPECT_FALSE(r.header(absent)) << absent;

    ASSERT_EQ(r.parts.size(), 2);
    EXPECT_EQ(r.parts[0].name, "file");
    EXPECT_EQ(r.parts[0].fileName, QString("简历 v1.pdf").toUtf8());
    EXPECT_EQ(r.parts[0].contentType, kDocx);
    EXPECT_EQ(r.parts[0].data, bytes);
    EXPECT_EQ(r.parts[1].name, "purpose");
    EXPECT_FALSE(r.parts[1].fileName);
    EXPECT_FALSE(r.parts[1].contentType);
    EXPECT_EQ(r.parts[1].data, "file-extract");
}

TEST_F(HttpDatasUpload, FailuresEndInRequestFailedWithoutAnAlert)
{
    backend.route("POST", kUploadPath, FakeBackend::Reply::json(QJsonObject{{"error", "bad file"}}, 400));
    const QUrl file = makeFile("cv.docx", "x");
    // Has to outlive the cases, since the last one asks for its base URL only when it runs.
    qm::RefusedPort refused;

    struct Case {
        const char* name;
        std::function<CallResult()> run;
    };
    const Case cases[] = {
        {"HTTP 400 with a JSON body", [&] { return upload(file); }},
        {"missing file", [&] { return upload(QUrl::fromLocalFile(dir.filePath("gone.docx"))); }},
        {"not a local file", [&] { return upload(QUrl("https://example.com/cv.docx")); }},
        {"server unreachable",
         [&] {
             HttpDatas other({defaults, secrets, executor, alerts, logins, refused.baseUrl(), "1"});
             CallResult result;
             other.uploadFile(file, "t", into(result));
             EXPECT_TRUE(qm::EventPump::until([&] { return result.calls > 0; }));
             return result;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CallResult result = c.run();
        // The wait ends at the first callback; a second one in the same run of events would make
        // this 2.
        EXPECT_EQ(result.calls, 1);
        EXPECT_EQ(result.state, ResponseState::Failed);
        // Even the JSON body of the 400 is not handed on.
        EXPECT_FALSE(result.reply);
        EXPECT_EQ(result.message, QString("请求失败"));
    }
    executor.advance(1);
    EXPECT_TRUE(alerts.alerts().empty());
    EXPECT_EQ(backend.requests().size(), 1); // only the first case reached the service
}

TEST_F(HttpDatasUpload, FileNamesCannotBreakOutOfTheirHeader)
{
    backend.route("POST", kUploadPath, FakeBackend::Reply::json(QJsonObject{{"id", "f"}}));
    upload(makeFile("a\"b\r\nX-Evil: 1\r\n\r\nx.docx", "data"));
    // value(0) gives an empty request when none came, so the size check fails instead of an index
    // running past the end.
    const auto parts = backend.requests().value(0).parts;
    ASSERT_EQ(parts.size(), 2);
    EXPECT_EQ(parts[0].name, "file");
    EXPECT_EQ(parts[0].fileName, QByteArray("a%22b%0D%0AX-Evil: 1%0D%0A%0D%0Ax.docx"));
    EXPECT_EQ(parts[0].contentType, kDocx);
    // A line break left in the name would end its header early: X-Evil would count as a third
    // header, and the blank line would push the rest of the name into the data.
    EXPECT_EQ(parts[0].headers.size(), 2);
    EXPECT_EQ(parts[0].data, "data");

    struct Case {
        QString name;
        QByteArray quoted;
    };
    // A quote, CR and LF are percent-encoded, so the three characters of the last name become
    // nine. A backslash and UTF-8 bytes stay as they are.
    const Case cases[] = {
        {"cv.docx", "\"cv.docx\""},
        {"简历.docx", "\"" + QString("简历.docx").toUtf8() + "\""},
        {"a\\b.docx", "\"a\\b.docx\""},
        {"\"\r\n", "\"%22%0D%0A\""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(HttpDatas::quotedFileName(c.name), c.quoted) << c.name.toStdString();
}
