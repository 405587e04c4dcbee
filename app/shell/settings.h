// The settings of the app, from the command line or the environment, defaulting to the local
// reference service.
#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

namespace zorva {

struct Settings
{
    QString baseUrl;     // --base-url, ZORVA_BASE_URL; scheme and host, no trailing slash
    QString signInUrl;   // --sign-in-url, ZORVA_SIGN_IN_URL
    QString manifestUrl; // --manifest-url, ZORVA_MANIFEST_URL
    QString
        installerPublisher; // --installer-publisher, ZORVA_INSTALLER_PUBLISHER: a primary key's fingerprint
    // --keep-uploaded-days, ZORVA_KEEP_UPLOADED_DAYS: how long a recording stays on disk after
    // the service completed it (0: removed at the next start).
    int keepUploadedDays = kDefaultKeepUploadedDays;

    static constexpr const char *kDefaultBaseUrl = "http://127.0.0.1:8787";
    static constexpr int kDefaultKeepUploadedDays = 3;

    // Options win over the environment; unknown arguments are ignored.
    static Settings from(const QStringList &arguments,
                         const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment());
};

// The settings of this run, set once by the entry point.
const Settings &settings();
void setSettings(const Settings &value);

} // namespace zorva
