#include "settings.h"

#include <QUrl>

namespace zorva {

namespace {

QString option(const QStringList &args, const QString &name)
{
    const QString prefix = name + u'=';
    for (qsizetype i = 0; i < args.size(); ++i) {
        if (args[i] == name && i + 1 < args.size())
            return args[i + 1];
        if (args[i].startsWith(prefix))
            return args[i].mid(prefix.size());
    }
    return {};
}

QString pick(const QStringList &args, const char *name, const QProcessEnvironment &env, const char *var)
{
    QString value = option(args, QString::fromLatin1(name));
    if (value.isEmpty())
        value = env.value(QString::fromLatin1(var));
    return value.trimmed();
}

Settings &current()
{
    static Settings s = Settings::from({}, QProcessEnvironment());
    return s;
}

} // namespace

Settings Settings::from(const QStringList &arguments, const QProcessEnvironment &env)
{
    Settings s;
    s.baseUrl = pick(arguments, "--base-url", env, "ZORVA_BASE_URL");
    if (s.baseUrl.isEmpty())
        s.baseUrl = QString::fromLatin1(kDefaultBaseUrl);
    while (s.baseUrl.endsWith(u'/'))
        s.baseUrl.chop(1);

    s.signInUrl = pick(arguments, "--sign-in-url", env, "ZORVA_SIGN_IN_URL");
    if (s.signInUrl.isEmpty()) {
        // The sign-in page lives on the service's host.
        const QUrl base(s.baseUrl);
        s.signInUrl = base.adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment).toString() +
                      QStringLiteral("/desktop-auth");
    }
    s.manifestUrl = pick(arguments, "--manifest-url", env, "ZORVA_MANIFEST_URL");
    if (s.manifestUrl.isEmpty())
        s.manifestUrl = s.baseUrl + QStringLiteral("/downloads/versions.json");
    s.installerPublisher = pick(arguments, "--installer-publisher", env, "ZORVA_INSTALLER_PUBLISHER");
    // The fingerprint of the primary key of the publisher whose key ships with the app (empty when
    // the build has none: every installer is then refused until the setting names one).
    if (s.installerPublisher.isEmpty())
        s.installerPublisher = QStringLiteral(ZORVA_RELEASE_FINGERPRINT);
    // A whole number of days, 0 to ten years; anything else keeps the default.
    bool ok = false;
    const int days = pick(arguments, "--keep-uploaded-days", env, "ZORVA_KEEP_UPLOADED_DAYS").toInt(&ok);
    s.keepUploadedDays = ok && days >= 0 && days <= 3650 ? days : kDefaultKeepUploadedDays;
    return s;
}

const Settings &settings()
{
    return current();
}

void setSettings(const Settings &value)
{
    current() = value;
}

} // namespace zorva
