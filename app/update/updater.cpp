#include "updater.h"

#include "app/shell/await_signal.h"
#include "app/shell/settings.h"
#include "installer_signature.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QProcess>
#include <QRegularExpression>
#include <QTimer>

Q_LOGGING_CATEGORY(lcUpdate, "zorva.update")

namespace zorva {

const QString currentVersion = QStringLiteral(ZORVA_VERSION);

namespace {

constexpr int kManifestLimitMs = 10000;
constexpr int kDownloadStartLimitMs = 30000;

QList<qint64> versionParts(QString text)
{
    text = text.trimmed();
    if (text.startsWith(u'v') || text.startsWith(u'V'))
        text.remove(0, 1);
    text = text.section(u'+', 0, 0).section(u'-', 0, 0);
    QList<qint64> parts;
    for (const QString &piece : text.split(u'.')) {
        bool ok = false;
        const qint64 n = piece.trimmed().toLongLong(&ok);
        parts.append(ok ? n : 0);
    }
    return parts;
}

// Aborts the reply when it has not finished within ms.
void limit(QNetworkReply *reply, int ms)
{
    auto *timer = new QTimer(reply);
    timer->setSingleShot(true);
    QObject::connect(timer, &QTimer::timeout, reply, [reply] { reply->abort(); });
    timer->start(ms);
}

QString replyError(QNetworkReply *reply)
{
    return reply->error() == QNetworkReply::OperationCanceledError ? QStringLiteral("timed out")
                                                                   : reply->errorString();
}

// Downloads url into path; an error text, or nothing. onProgress (may be empty) gets the fraction.
QCoro::Task<std::optional<QString>> download(QNetworkAccessManager *network, QString url, QString path,
                                             std::function<void(std::optional<double>)> onProgress)
{
    QNetworkRequest request{QUrl(url)};
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    QPointer<QNetworkReply> reply = network->get(request);
    reply->setParent(nullptr);
    const std::unique_ptr<QNetworkReply> owner(reply.data());
    // The response must begin within the limit; the body may take longer.
    auto *start = new QTimer(reply);
    start->setSingleShot(true);
    QObject::connect(start, &QTimer::timeout, reply, [r = reply.data()] { r->abort(); });
    QObject::connect(reply, &QNetworkReply::metaDataChanged, start, &QTimer::stop);
    start->start(kDownloadStartLimitMs);

    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        co_return QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
    qint64 received = 0;
    bool statusChecked = false;
    std::optional<QString> failure;
    const auto drain = [&] {
        if (!statusChecked) {
            const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            if (status == 0)
                return;
            statusChecked = true;
            if (status != 200) {
                failure = QStringLiteral("HTTP %1 downloading %2").arg(status).arg(url);
                reply->abort();
                return;
            }
        }
        const QByteArray block = reply->readAll();
        if (block.isEmpty())
            return;
        if (file.write(block) != block.size()) {
            failure = QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
            reply->abort();
            return;
        }
        received += block.size();
        const qint64 declared = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong();
        if (onProgress)
            onProgress(declared > 0 ? std::optional<double>(double(received) / double(declared))
                                    : std::nullopt);
    };
    QObject::connect(reply, &QNetworkReply::readyRead, reply, drain);
    if (!reply->isFinished()) {
        auto finished = awaitSignal(reply.data(), &QNetworkReply::finished);
        co_await finished;
    }
    if (!failure)
        drain();
    file.close(); // a partial file stays
    if (failure)
        co_return failure;
    if (reply->error() != QNetworkReply::NoError)
        co_return replyError(reply);
    if (!statusChecked)
        co_return QStringLiteral("no answer downloading %1").arg(url);
    co_return std::nullopt;
}

// The installer's switches: install silently, show no message boxes, close running copies.
QStringList silentSwitches()
{
    return {QStringLiteral("/VERYSILENT"), QStringLiteral("/SUPPRESSMSGBOXES"),
            QStringLiteral("/FORCECLOSEAPPLICATIONS")};
}

} // namespace

std::optional<UpdateInfo> parseUpdateManifest(const QByteArray &body)
{
    static const QRegularExpression allowed(QStringLiteral("^[A-Za-z0-9.+-]+$"));
    const QJsonDocument doc = QJsonDocument::fromJson(body);
    if (!doc.isObject())
        return std::nullopt;
    const QJsonValue entry = doc.object().value(QStringLiteral("zorva"));
    if (!entry.isObject())
        return std::nullopt;
    const QJsonValue version = entry.toObject().value(QStringLiteral("version"));
    const QJsonValue installer = entry.toObject().value(QStringLiteral("installer"));
    if (!version.isString() || !installer.isString())
        return std::nullopt;
    const QString trimmed = version.toString().trimmed();
    if (trimmed.isEmpty() || !allowed.match(trimmed).hasMatch())
        return std::nullopt;
    if (!installer.toString().startsWith(QLatin1String("https://")))
        return std::nullopt;
    return UpdateInfo{trimmed, installer.toString()};
}

int compareVersions(const QString &version, const QString &current)
{
    const QList<qint64> a = versionParts(version), b = versionParts(current);
    for (qsizetype i = 0; i < std::max(a.size(), b.size()); ++i) {
        const qint64 x = a.value(i, 0), y = b.value(i, 0);
        if (x != y)
            return x < y ? -1 : 1;
    }
    return 0;
}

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
    QNetworkReply *reply = network.get(QNetworkRequest(QUrl(manifestUrl)));
    limit(reply, kManifestLimitMs);
    if (!reply->isFinished()) {
        auto finished = awaitSignal(reply, &QNetworkReply::finished);
        co_await finished;
    }
    const std::unique_ptr<QNetworkReply> owner(reply);
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status == 0) {
        qCDebug(lcUpdate).noquote() << "zorva update check failed (fail-open): " + replyError(reply);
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
    result.checked = true;
    if (isNewerVersion(info->version))
        result.update = info;
    co_return result;
}

QString installerPath(const QString &version)
{
    return QDir::tempPath() + QStringLiteral("/zorva-setup-") + version + QStringLiteral(".run");
}

InstallSteps systemInstallSteps()
{
    InstallSteps steps;
    steps.verify = [](QString installer, QString signature, QString publisher) {
        return verifyInstallerSignature(std::move(installer), std::move(signature), std::move(publisher));
    };
    steps.start = [](const QString &program, const QStringList &arguments) {
        return QProcess::startDetached(program, arguments);
    };
    steps.quit = [] { QCoreApplication::exit(0); };
    return steps;
}

QCoro::Task<std::optional<QString>>
downloadAndInstall(UpdateInfo info, std::function<void(std::optional<double>)> onProgress, InstallSteps steps)
{
    QNetworkAccessManager network;
    const QString path = installerPath(info.version);
    // Each wait awaits a named task: no argument is built inside a co_await expression (GCC 12
    // destroys such temporaries twice).
    QCoro::Task<std::optional<QString>> installer =
        download(&network, info.installer, path, std::move(onProgress));
    if (auto failed = co_await installer)
        co_return failed;
    const QString signature = path + QStringLiteral(".sig");
    const QString signatureUrl = info.installer + QStringLiteral(".sig");
    const std::function<void(std::optional<double>)> noProgress;
    QCoro::Task<std::optional<QString>> signatureDownload =
        download(&network, signatureUrl, signature, noProgress);
    if (auto failed = co_await signatureDownload)
        co_return failed;
    const QString publisher = settings().installerPublisher;
    QCoro::Task<std::optional<QString>> check = steps.verify(path, signature, publisher);
    if (auto refused = co_await check)
        co_return refused;
    QFile::setPermissions(path, QFile::permissions(path) | QFileDevice::ExeOwner | QFileDevice::ExeUser);
    if (!steps.start(path, silentSwitches()))
        co_return QStringLiteral("cannot start %1").arg(path);
    steps.quit();
    co_return std::nullopt;
}

} // namespace zorva
