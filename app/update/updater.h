// The once-per-launch update check against a small version manifest, and the download, signature
// check and start of a newer installer.
#pragma once

#include "update_manifest.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace zorva {

// The app's own version (the project's version).
extern const QString currentVersion;

struct UpdateCheckResult
{
    bool checked = false; // the manifest was fetched and understood
    std::optional<UpdateInfo> update;
};

// compareVersions against currentVersion.
int compareVersions(const QString &version);
bool isNewerVersion(const QString &version);

// Reads the manifest (no headers, 10 s, at most 1 MiB); never fails: every failure is one
// debug-log line and (checked false).
QCoro::Task<UpdateCheckResult> checkForUpdate(QString manifestUrl);

// The installer's file name in the download folder: "zorva-setup-" + version + ".run".
QString installerFileName(const QString &version);

// Where the installer's detached signature is: the installer's address with ".sig" added to its
// path (a query stays as it is; a fragment is dropped).
QString signatureUrl(const QString &installerUrl);

// The switches the app starts the installer with. On Linux they mean: /VERYSILENT install without
// asking anything, /SUPPRESSMSGBOXES show no window or message (failures go to the exit status and
// standard error), /FORCECLOSEAPPLICATIONS end running copies of the installed app first.
QStringList silentSwitches();

// Why an update did not go ahead.
struct UpdateFailure
{
    enum class Kind {
        download,   // no connection, time limit, not 200, too large, a write error
        unverified, // the signature is missing, bad or not the publisher's
        unsafe,     // the download folder is not private, or something is in the file's way
        start,      // the verified installer could not be started
    };
    Kind kind = Kind::download;
    QString detail; // for the log line
};
// What the dialog says about it.
QString failureText(const UpdateFailure &failure);

// The last steps of an update, replaceable in tests.
struct InstallSteps
{
    // The private folder the files are written to; empty: defaultDownloadFolder().
    QString folder;
    // Checks the installer open at installerFd against the detached signature at signature (in
    // the private folder); an error text, or nothing.
    std::function<QCoro::Task<std::optional<QString>>(int installerFd, QString signature, QString publisher)>
        verify;
    // Starts the installer open at installerFd (its file name: name) as its own process; an
    // error text, or nothing.
    std::function<std::optional<QString>(int installerFd, const QString &name, const QStringList &arguments)>
        start;
    // Ends the app.
    std::function<void()> quit;
};
InstallSteps systemInstallSteps();

// Downloads the installer (30 s for the response to begin and at most 30 s without data) into
// a new file of the private folder, created only once the reply is a 200, then its detached
// signature (signatureUrl), checks the signature through the open file against the shipped key
// and the expected publisher, starts that same open file with the silent switches and ends the
// app. Progress: received / declared length, or nothing when no length was declared. The failure
// when any step fails (the installer is not started then).
QCoro::Task<std::optional<UpdateFailure>>
downloadAndInstall(UpdateInfo info, std::function<void(std::optional<double>)> onProgress,
                   InstallSteps steps);

} // namespace zorva
