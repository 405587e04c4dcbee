#include "installer_signature.h"

#include <QCoroProcess>
#include <QProcess>

namespace zorva {

namespace {
constexpr int kCheckLimitMs = 30000;

// Machine-readable status on standard output; the keyring is gpgv's own (trusted keys).
QStringList gpgvArguments(const QString &signature, const QString &file)
{
    return {QStringLiteral("--status-fd"), QStringLiteral("1"), signature, file};
}
} // namespace

SignatureStatus parseGpgStatus(const QByteArray &statusLines)
{
    SignatureStatus out;
    bool goodSig = false, validSig = false;
    for (const QByteArray &raw : statusLines.split('\n')) {
        const QByteArray line = raw.trimmed();
        if (!line.startsWith("[GNUPG:] "))
            continue;
        const QList<QByteArray> words = line.mid(9).split(' ');
        const QByteArray &keyword = words.first();
        if (keyword == "GOODSIG" && words.size() >= 3) {
            goodSig = true;
            out.userId = QString::fromUtf8(line.mid(9 + 8 + words[1].size() + 1)).trimmed();
        } else if (keyword == "VALIDSIG" && words.size() >= 2) {
            validSig = true;
            out.fingerprint = QString::fromLatin1(words[1]);
        } else if (keyword == "BADSIG" || keyword == "ERRSIG" || keyword == "EXPKEYSIG" ||
                   keyword == "REVKEYSIG" || keyword == "EXPSIG") {
            return SignatureStatus{};
        }
    }
    out.good = goodSig && validSig;
    return out;
}

bool signerIsPublisher(const SignatureStatus &status, const QString &publisher)
{
    if (!status.good || publisher.trimmed().isEmpty())
        return false;
    const QString expected = publisher.trimmed();
    const QString name = status.userId.section(QStringLiteral(" <"), 0, 0).trimmed();
    return status.userId == expected || name == expected ||
           status.fingerprint.compare(QString(expected).remove(u' '), Qt::CaseInsensitive) == 0;
}

QCoro::Task<std::optional<QString>> verifyInstallerSignature(QString installer, QString signature,
                                                             QString publisher)
{
    QProcess gpgv;
    gpgv.setProgram(QStringLiteral("gpgv"));
    gpgv.setArguments(gpgvArguments(signature, installer));
    auto process = qCoro(gpgv);
    QCoro::Task<bool> start = process.start();
    if (!co_await start)
        co_return QStringLiteral("cannot check the installer's signature: gpgv did not start");
    QCoro::Task<bool> finish = process.waitForFinished(kCheckLimitMs);
    if (!co_await finish) {
        gpgv.kill();
        gpgv.waitForFinished(1000);
        co_return QStringLiteral("the signature check did not finish");
    }
    const SignatureStatus status = parseGpgStatus(gpgv.readAllStandardOutput());
    if (gpgv.exitStatus() != QProcess::NormalExit || gpgv.exitCode() != 0 || !status.good)
        co_return QStringLiteral("the installer's signature is missing or not valid");
    if (!signerIsPublisher(status, publisher))
        co_return QStringLiteral("the installer is signed by %1, not by %2").arg(status.userId, publisher);
    co_return std::nullopt;
}

} // namespace zorva
