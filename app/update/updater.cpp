/*
 * Checks a manifest for a newer version and carries out an update: fetch the installer and its
 * signature, verify, start, quit. checkForUpdate() logs its failures and returns a result without
 * an update, while downloadAndInstall() returns the first failure and skips the steps after it.
 * Both files go through download(), which writes into a DownloadFolder and hands back an open
 * descriptor. Descriptors of that one file, not its path, carry the installer from writing through
 * verification to the start. The last steps come in as InstallSteps, which systemInstallSteps()
 * fills with the real ones.
 */
#include "updater.h"

#include "app/shell/await_signal.h"
#include "app/shell/settings.h"
#include "download_folder.h"
#include "engine/version.h"
#include "installer_launch.h"
#include "installer_signature.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTimer>
#include <QUrl>

#include <cerrno>
#include <cstring>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcUpdate, "zorva.update")

namespace zorva {

const QString currentVersion = QString::fromLatin1(engine::version());

namespace {

constexpr int kManifestLimitMs = 10000;
// download() uses one timer for both limits: it starts with this one and is restarted with the
// stall limit as data arrives.
constexpr int kDownloadStartLimitMs = 30000;
constexpr int kDownloadStallLimitMs = 30000;
// Caps in bytes: 1,048,576 for the manifest, 1,073,741,824 for the installer and 65,536 for the
// signature.
constexpr qint64 kManifestCap = 1 << 20;
constexpr qint64 kInstallerCap = qint64(1) << 30;
constexpr qint64 kSignatureCap = 64 << 10;

// write may take just part of the block, so the loop goes on from where it stopped, and an
// interrupted call is repeated. After a failed write errno is still that call's, and drain puts it
// in its message.
bool writeAll(int fd, const QByteArray &block)
{
    const char *p = block.constData();
    qsizetype left = block.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, size_t(left));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        left -= n;
    }
    return true;
}

// A downloaded file: its descriptor (read and write), or why there is none.
struct Download
{
    UniqueFd fd;
    std::optional<UpdateFailure> failure;
};

// Downloads url into a new file name of folder, made only once the reply is a 200. The folder
// belongs to the caller, which awaits this and so outlives it.
QCoro::Task<Download> download(QNetworkAccessManager *network, QString url, const DownloadFolder *folder,
                               QString name, qint64 cap,
                               std::function<void(std::optional<double>)> onProgress)
{
    // Data is written as it arrives, by drain on each readyRead; the coroutine itself waits for
    // the end, drains once more and settles the outcome.
    Download out;
    QNetworkRequest request{QUrl(url)};
    // Redirects are followed, but not from https to http.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    const std::unique_ptr<QNetworkReply> reply(network->get(request));
    // The response must begin within the limit, and then never pause that long.
    QTimer limit;
    limit.setSingleShot(true);
    limit.setTimerType(Qt::PreciseTimer);
    bool timedOut = false;
    // The flag is set before the abort, since the abort itself ends the reply with an error and
    // the cause must be known by then.
    QObject::connect(&limit, &QTimer::timeout, reply.get(), [&timedOut, r = reply.get()] {
        timedOut = true;
        r->abort();
    });
    limit.start(kDownloadStartLimitMs);
    qint64 received = 0;
    bool statusChecked = false;
    // The cause is recorded before the abort, so the reply's own error from aborting does not
    // replace it below.
    const auto fail = [&](UpdateFailure::Kind kind, const QString &detail) {
        out.failure = UpdateFailure{kind, detail};
        reply->abort();
    };
    const auto drain = [&] {
        if (out.failure)
            return;
        if (!statusChecked) {
            const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            if (status == 0)
                return;
            statusChecked = true;
            if (status != 200)
                return fail(UpdateFailure::Kind::download,
                            QStringLiteral("HTTP %1 downloading %2").arg(status).arg(url));
            // A missing length reads as 0 and passes here; the running count below enforces the
            // cap in that case.
            if (reply->header(QNetworkRequest::ContentLengthHeader).toLongLong() > cap)
                return fail(UpdateFailure::Kind::download,
                            QStringLiteral("%1 is larger than %2 bytes").arg(url).arg(cap));
            // Only with a 200 in hand is the file made: a refused download leaves nothing behind.
            QString error;
            out.fd = UniqueFd(folder->createFile(name, &error));
            if (!out.fd)
                return fail(UpdateFailure::Kind::unsafe, error);
        }
        // Restarting gives the next block the full limit, so a slow but steady download is not cut
        // off.
        limit.start(kDownloadStallLimitMs);
        const QByteArray block = reply->readAll();
        if (block.isEmpty())
            return;
        // Tested before writing: with a cap of 65536 and 60000 bytes received, a block of 8000 is
        // refused and the file stays at 60000.
        if (received + block.size() > cap)
            return fail(UpdateFailure::Kind::download,
                        QStringLiteral("%1 is larger than %2 bytes").arg(url).arg(cap));
        if (!writeAll(out.fd.get(), block))
            return fail(UpdateFailure::Kind::download,
                        QStringLiteral("cannot write %1/%2: %3")
                            .arg(folder->path(), name, QString::fromLocal8Bit(std::strerror(errno))));
        received += block.size();
        // 250 of 1000 declared bytes report 0.25; without a declared length the callback gets
        // nullopt, meaning unknown.
        const qint64 declared = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong();
        if (onProgress)
            onProgress(declared > 0 ? std::optional<double>(double(received) / double(declared))
                                    : std::nullopt);
    };
    QObject::connect(reply.get(), &QNetworkReply::readyRead, reply.get(), drain);
    // A reply that has already finished would not emit the signal again, so waiting for it would
    // not end.
    if (!reply->isFinished()) {
        auto finished = awaitSignal(reply.get(), &QNetworkReply::finished);
        co_await finished;
    }
    limit.stop();
    drain(); // the last block, or the status of a reply without a body
    if (!out.failure) {
        // The timeout is tested first because its abort also leaves an error on the reply, with a
        // less exact text.
        if (timedOut)
            out.failure = UpdateFailure{UpdateFailure::Kind::download,
                                        QStringLiteral("timed out downloading %1").arg(url)};
        else if (reply->error() != QNetworkReply::NoError)
            out.failure = UpdateFailure{UpdateFailure::Kind::download, reply->errorString()};
        else if (!statusChecked)
            out.failure = UpdateFailure{UpdateFailure::Kind::download,
                                        QStringLiteral("no answer downloading %1").arg(url)};
    }
    if (out.failure)
        out.fd.reset(); // a partial file stays in the private folder until the next try
    co_return out;
}

} // namespace

int compareVersions(const QString &version)
{
    return compareVersions(version, currentVersion);
}

bool isNewerVersion(const QString &version)
{
    return compareVersions(version) > 0;
}

QCoro::Task<UpdateCheckResult> checkForUpdate(QString manifestUrl)
{
    QNetworkAccessManager network;
    // Qt makes the manager the parent of its replies; declared after network, the reply is deleted
    // first and not a second time by the manager.
    const std::unique_ptr<QNetworkReply> reply(network.get(QNetworkRequest(QUrl(manifestUrl))));
    QTimer limit;
    limit.setSingleShot(true);
    limit.setTimerType(Qt::PreciseTimer);
    bool timedOut = false, tooLarge = false;
    QObject::connect(&limit, &QTimer::timeout, reply.get(), [&timedOut, r = reply.get()] {
        timedOut = true;
        r->abort();
    });
    // total is -1 while the length is unknown, so received is tested too. The body is kept in
    // memory until it is read at the end, hence a cap during the transfer.
    QObject::connect(reply.get(), &QNetworkReply::downloadProgress, reply.get(),
                     [&tooLarge, r = reply.get()](qint64 received, qint64 total) {
                         if (received > kManifestCap || total > kManifestCap) {
                             tooLarge = true;
                             r->abort();
                         }
                     });
    limit.start(kManifestLimitMs);
    if (!reply->isFinished()) {
        auto finished = awaitSignal(reply.get(), &QNetworkReply::finished);
        co_await finished;
    }
    limit.stop();
    // A 404 also sets an error on the reply, so that error counts below just for status 200; other
    // statuses get the HTTP message.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // A reply cut short by a limit is a failure of the check, never a malformed manifest.
    if (timedOut || tooLarge || status == 0 || (status == 200 && reply->error() != QNetworkReply::NoError)) {
        const QString why = timedOut ? QStringLiteral("timed out after %1 s").arg(kManifestLimitMs / 1000)
                            : tooLarge
                                ? QStringLiteral("the manifest is larger than %1 bytes").arg(kManifestCap)
                                : reply->errorString();
        qCDebug(lcUpdate).noquote() << "zorva update check failed (fail-open): " + why;
        co_return UpdateCheckResult{};
    }
    if (status != 200) {
        qCDebug(lcUpdate).noquote()
            << QStringLiteral("zorva update check: HTTP %1 from manifest").arg(status);
        co_return UpdateCheckResult{};
    }
    const auto info = parseUpdateManifest(reply->readAll());
    if (!info) {
        qCDebug(lcUpdate).noquote() << "zorva update check: malformed manifest or no \"zorva\" entry";
        co_return UpdateCheckResult{};
    }
    UpdateCheckResult result;
    // Set even when there is no update, which tells "up to date" apart from a check that failed.
    result.checked = true;
    if (isNewerVersion(info->version))
        result.update = info;
    co_return result;
}

// The text goes into the name unchanged, so version must have passed parseUpdateManifest(), which
// keeps slashes out: 2.1.0 gives zorva-setup-2.1.0.run.
QString installerFileName(const QString &version)
{
    return QStringLiteral("zorva-setup-") + version + QStringLiteral(".run");
}

QString signatureUrl(const QString &installerUrl)
{
    // Editing the path rather than the whole text keeps a query in place: a.run?x=1#top becomes
    // a.run.sig?x=1.
    QUrl url(installerUrl);
    url.setFragment(QString());
    url.setPath(url.path() + QStringLiteral(".sig"));
    return url.toString(QUrl::FullyEncoded);
}

QStringList silentSwitches()
{
    return {QStringLiteral("/VERYSILENT"), QStringLiteral("/SUPPRESSMSGBOXES"),
            QStringLiteral("/FORCECLOSEAPPLICATIONS")};
}

QString failureText(const UpdateFailure &failure)
{
    // A download failure leaves the switch for the general text at the end, so its detail is not
    // shown to the user.
    switch (failure.kind) {
    case UpdateFailure::Kind::download:
        break;
    case UpdateFailure::Kind::unverified:
        return QStringLiteral("The installer could not be verified, so it was not started.");
    case UpdateFailure::Kind::unsafe:
        return QStringLiteral("The installer could not be saved safely, so it was not started: %1.")
            .arg(failure.detail);
    case UpdateFailure::Kind::start:
        return QStringLiteral("The installer could not be started: %1.").arg(failure.detail);
    }
    return QStringLiteral("The download failed. Check your connection and try again.");
}

InstallSteps systemInstallSteps()
{
    // folder is not set here; downloadAndInstall() takes the default folder when it is empty.
    InstallSteps steps;
    steps.verify = [](int installerFd, QString signature, QString publisher) {
        return verifyInstallerSignature(installerFd, std::move(signature), shippedKeyring(),
                                        std::move(publisher));
    };
    steps.start = [](int installerFd, const QString &name, const QStringList &arguments) {
        return startInstallerFromFd(installerFd, name, arguments);
    };
    // exit asks the event loop to return rather than ending the process here, so the coroutine can
    // still complete.
    steps.quit = [] { QCoreApplication::exit(0); };
    return steps;
}

QCoro::Task<std::optional<UpdateFailure>>
downloadAndInstall(UpdateInfo info, std::function<void(std::optional<double>)> onProgress, InstallSteps steps)
{
    QString error;
    const QString folderPath = steps.folder.isEmpty() ? defaultDownloadFolder() : steps.folder;
    // Both downloads borrow this object by pointer, so it has to live until they are done.
    const std::optional<DownloadFolder> folder = DownloadFolder::open(folderPath, &error);
    if (!folder)
        co_return UpdateFailure{UpdateFailure::Kind::unsafe, error};
    QNetworkAccessManager network;
    const QString name = installerFileName(info.version);
    // Each wait awaits a named task: no argument is built inside a co_await expression (GCC 12
    // destroys such temporaries twice).
    QCoro::Task<Download> installerDownload =
        download(&network, info.installer, &*folder, name, kInstallerCap, std::move(onProgress));
    Download installer = co_await installerDownload;
    if (installer.failure)
        co_return installer.failure;
    const QString sigName = name + QStringLiteral(".sig");
    const QString sigUrl = signatureUrl(info.installer);
    const std::function<void(std::optional<double>)> noProgress;
    QCoro::Task<Download> signatureDownload =
        download(&network, sigUrl, &*folder, sigName, kSignatureCap, noProgress);
    Download signature = co_await signatureDownload;
    if (signature.failure)
        co_return signature.failure;
    signature.fd.reset();
    // From here on the file is only read, through a descriptor of its own: the bytes checked are
    // the bytes started, and no writer is open when it runs.
    const UniqueFd verified(reopenReadOnly(installer.fd.get(), &error));
    // Closed after the reopen, which needs it, and before the start: Linux refuses to execute a
    // file that is open for writing.
    installer.fd.reset();
    if (!verified)
        co_return UpdateFailure{UpdateFailure::Kind::download, error};
    const QString publisher = settings().installerPublisher;
    const QString signaturePath = folder->path() + u'/' + sigName;
    QCoro::Task<std::optional<QString>> check = steps.verify(verified.get(), signaturePath, publisher);
    if (auto refused = co_await check)
        co_return UpdateFailure{UpdateFailure::Kind::unverified, *refused};
    // Reached when verify gave no refusal, with the same descriptor it was given. Quitting comes
    // after a successful start, so a failed one leaves the app running to show the reason.
    if (auto notStarted = steps.start(verified.get(), name, silentSwitches()))
        co_return UpdateFailure{UpdateFailure::Kind::start, *notStarted};
    steps.quit();
    co_return std::nullopt;
}

} // namespace zorva
