// Stored settings, read back as the application reads them at its next launch. The input is used
// twice: as the whole defaults file, read through every typed getter and every record kept in it;
// and as the stored text of each record (interview settings, the three languages, the user, a
// list of transcript rows), read through the typed settings reader.
//
// Checks: a record that reads back is written and read again unchanged, and the defaults never
// read a value stored with another type.

#include "app/Backend/AIInterviewModel.h"
#include "app/Backend/LanguageListModel.h"
#include "app/Backend/TypedSettings.h"
#include "app/Backend/UserBaseModel.h"
#include "app/Store/QMTranslationHistoryDetailsModel.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/log/Log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace {

[[noreturn]] void fail(const char* what)
{
    std::fprintf(stderr, "fuzz_settings: %s\n", what);
    std::abort();
}

using Rows = QList<QMTranslationHistoryDetailsModel>;
const QString kRowsKey = QStringLiteral("transcriptRows");

const QStringList& keys()
{
    static const QStringList k{AIInterviewModel::settingsKey, LanguageListModel::leftKey, LanguageListModel::rightKey,
                               LanguageListModel::chinaKey,   UserBaseModel::settingsKey,  kRowsKey,
                               QStringLiteral("LOGIN_TOKEN"), QStringLiteral("isAutoLogin"),
                               QStringLiteral("hostChannelSeletctType"), QStringLiteral("fuwuqi_key")};
    return k;
}

template <class T> void readBack(qm::UserDefaults& defaults, const QString& key, bool write)
{
    const std::optional<T> record = TypedSettings::read<T>(defaults, key);
    if (!record || !write)
        return;
    TypedSettings::write<T>(defaults, key, record);
    if (TypedSettings::read<T>(defaults, key) != record)
        fail("a stored record reads back different once written again");
}

void readRecords(qm::UserDefaults& defaults, bool write)
{
    readBack<AIInterviewModel>(defaults, AIInterviewModel::settingsKey, write);
    for (const QString& key : {LanguageListModel::leftKey, LanguageListModel::rightKey, LanguageListModel::chinaKey})
        readBack<LanguageListModel>(defaults, key, write);
    readBack<UserBaseModel>(defaults, UserBaseModel::settingsKey, write);
    readBack<Rows>(defaults, kRowsKey, write);
    (void)AIInterviewModel::stored(defaults);
    (void)UserBaseModel::stored(defaults);
}

// At most one typed getter answers for a key.
void readTyped(const qm::UserDefaults& defaults, const QString& key)
{
    const int typed = int(defaults.string(key).has_value()) + int(defaults.boolean(key).has_value())
        + int(defaults.integer(key).has_value()) + int(defaults.doubleValue(key).has_value())
        + int(defaults.data(key).has_value());
    if (typed > 1)
        fail("one stored value read as two types");
    if (typed && !defaults.contains(key))
        fail("a value read under a key the defaults do not hold");
}

QString scratchFile()
{
    static const QString path = [] {
        const QString dir = QDir::tempPath() + QStringLiteral("/fuzz_settings.%1").arg(getpid());
        QDir().mkpath(dir);
        return dir + QStringLiteral("/defaults.json");
    }();
    return path;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    qm::Log::setSink([](const QString&) {}); // an unreadable file is logged; nothing to see here
    scratchFile(); // made first, so that it is still there when the folder is removed at exit
    std::atexit([] { QFileInfo(scratchFile()).dir().removeRecursively(); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    const QByteArray input(reinterpret_cast<const char*>(bytes), static_cast<qsizetype>(size));

    // The whole defaults file, read only.
    {
        QFile file(scratchFile());
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            fail("no scratch file");
        file.write(input);
        file.close();
        qm::UserDefaults defaults(scratchFile());
        for (const QString& key : keys())
            readTyped(defaults, key);
        readRecords(defaults, false);
    }

    // The input as the stored text of every record, in defaults that stay in memory.
    qm::UserDefaults defaults{QString()};
    for (const QString& key : keys())
        defaults.setData(key, input);
    readRecords(defaults, true);
    return 0;
}
