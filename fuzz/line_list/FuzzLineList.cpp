// One line list file (the input) read as the line chooser gets it: through the backend client's
// reply reading, then the lines in its "data", then each line's host turned into the base of the
// backend calls and its name and host read as the cards read them.
//
// Checks: the lines are exactly the list's objects; a base, when there is one, keeps its scheme
// and never ends with a slash.

#include "app/Backend/HttpDatas.h"
#include "app/Backend/NetChannelList.h"

#include <QJsonArray>
#include <QJsonObject>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

[[noreturn]] void fail(const char* what)
{
    std::fprintf(stderr, "fuzz_line_list: %s\n", what);
    std::abort();
}

void readLines(const std::optional<QJsonValue>& reply)
{
    const QList<QVariantMap> lines = NetChannelList::linesFrom(reply);
    qsizetype objects = 0;
    if (reply) {
        for (const QJsonValue& v : reply->toObject().value(QStringLiteral("data")).toArray())
            objects += v.isObject() ? 1 : 0;
    }
    if (lines.size() != objects)
        fail("the lines are not the list's objects");

    for (const QVariantMap& line : lines) {
        const QVariant host = line.value(QStringLiteral("host"));
        const std::optional<QString> text =
            host.typeId() == QMetaType::QString ? std::optional<QString>(host.toString()) : std::nullopt;
        const std::optional<QString> base = NetChannelList::normalizedHostBase(text);
        if (!base)
            continue;
        if (base->endsWith(QLatin1Char('/')))
            fail("a base ends with a slash");
        if (!base->startsWith(QLatin1String("http")))
            fail("a base without its scheme");
        (void)line.value(QStringLiteral("name")).toString();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray body(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const auto reading = HttpDatas::readReply(200, QStringLiteral("OK"), QStringLiteral("/meeting-network.json"), body);
    // The chooser reads the list on a success only; the reading itself is checked whatever the
    // envelope said.
    readLines(reading.json);
    return 0;
}
