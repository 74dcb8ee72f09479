/*
 * Fills the deployment settings from an INI file, starting from the defaults in AppConfig's member
 * initialisers and replacing those for which the file has a value.
 */
#include "platform/defaults/AppConfig.h"

#include <QSettings>
#include <QStandardPaths>

namespace qm {

AppConfig AppConfig::load(const QString& iniPath)
{
    AppConfig config;
    QSettings ini(iniPath, QSettings::IniFormat);
    auto read = [&ini](const char* key, QString& field) {
        const QString value = ini.value(QLatin1String(key)).toString();
        // A missing key and an empty value both leave the default in place.
        if (!value.isEmpty())
            field = value;
    };
    read("backend/chinaHost", config.chinaBackendHost);
    read("backend/modelServiceHost", config.modelServiceHost);
    read("backend/staticFileHost", config.staticFileHost);
    read("backend/captchaPageUrl", config.captchaPageUrl);
    read("speech/endpointBase", config.speechEndpointBase);
    return config;
}

const AppConfig& AppConfig::shared()
{
    // Loaded on first use; later edits to the file are not seen by this process.
    static const AppConfig config = load(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
                                         + QStringLiteral("/Quillmate/quillmate.ini"));
    return config;
}

} // namespace qm
