// The once-per-launch update check against a small version manifest, and the download, signature
// check and start of a newer installer.
#pragma once

#include <QCoroTask>
#include <QString>

#include <functional>
#include <optional>

namespace zorva {

// The app's own version (the project's version).
extern const QString currentVersion;

struct UpdateInfo
{
    QString version;   // trimmed; letters, digits, ".", "-", "+" only
    QString installer; // an https:// address
};

struct UpdateCheckResult
{
    bool checked = false; // the manifest was fetched and understood
    std::optional<UpdateInfo> update;
};

// The "zorva" entry of a manifest, or nothing when the text is not a usable manifest.
std::optional<UpdateInfo> parseUpdateManifest(const QByteArray &body);

// -1, 0 or 1 as version is older than, equal to or newer than currentVersion. Build ("+...") and
// pre-release ("-...") suffixes are ignored; missing parts count as 0.
int compareVersions(const QString &version);
int compareVersions(const QString &version, const QString &current);
bool isNewerVersion(const QString &version);

// Reads the manifest (no headers, 10 s); never fails: every failure is one debug-log line and
// (checked false).
QCoro::Task<UpdateCheckResult> checkForUpdate(QString manifestUrl);

// Where the installer of version is downloaded: the temporary folder, "zorva-setup-" + version.
QString installerPath(const QString &version);

// The last steps of an update, replaceable in tests.
struct InstallSteps
{
    // Checks the downloaded installer against its detached signature; an error text, or nothing.
    std::function<QCoro::Task<std::optional<QString>>(QString installer, QString signature,
                                                      QString publisher)>
        verify;
    // Starts the installer as its own process; false when it could not be started.
    std::function<bool(const QString &program, const QStringList &arguments)> start;
    // Ends the app.
    std::function<void()> quit;
};
InstallSteps systemInstallSteps();

// Downloads the installer (30 s for the response to begin) and its detached signature (the same
// address + ".sig"), checks the signature against the expected publisher, starts the installer
// with its silent switches and ends the app. Progress: received / declared length, or nothing when
// no length was declared. An error text when any step fails (the installer is not started then).
QCoro::Task<std::optional<QString>> downloadAndInstall(UpdateInfo info,
                                                       std::function<void(std::optional<double>)> onProgress,
                                                       InstallSteps steps);

} // namespace zorva
