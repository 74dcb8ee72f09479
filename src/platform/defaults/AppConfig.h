#pragma once

#include <QString>

namespace qm {

// Hosts and endpoints that differ between deployments. Read once from "quillmate.ini" in the
// user's configuration folder (Quillmate/quillmate.ini); every key is optional and falls back to a
// placeholder under a reserved domain until real hosts are configured.
struct AppConfig {
    QString chinaBackendHost = QStringLiteral("api.quillmate.example");
    QString modelServiceHost = QStringLiteral("models.quillmate.example");
    QString staticFileHost = QStringLiteral("static.quillmate.example");
    QString captchaPageUrl = QStringLiteral("https://static.quillmate.example/captcha.html");
    // Empty: the speech service's own endpoints built from the region. Otherwise a base such as
    // "ws://127.0.0.1:8080" that replaces scheme, host and port.
    QString speechEndpointBase;

    static AppConfig load(const QString& iniPath);
    static const AppConfig& shared();
};

} // namespace qm
