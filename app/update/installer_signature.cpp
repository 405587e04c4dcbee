/*
 * Runs gpgv on the installer and its detached signature and decides from the status lines whether
 * the publisher signed it. verifyInstallerSignature() first rejects an unusable fingerprint or a
 * missing keyring, then awaits the process, passes its output to parseGpgStatus() and compares the
 * primary key through signerIsPublisher(). An empty optional means accepted; a text is the reason
 * for the refusal.
 */
#include "installer_signature.h"

#include <QCoroProcess>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <dlfcn.h>

namespace zorva {

namespace {
constexpr int kCheckLimitMs = 30000;
} // namespace

// The prefix "[GNUPG:] " is nine characters long and the keyword follows it. One bad keyword
// discards what was gathered so far, and so does a count other than one GOODSIG and one VALIDSIG,
// so callers get fingerprints only together with good = true.
SignatureStatus parseGpgStatus(const QByteArray &statusLines)
{
    SignatureStatus out;
    int goodSigs = 0, validSigs = 0;
    for (const QByteArray &raw : statusLines.split('\n')) {
        const QByteArray line = raw.trimmed();
        if (!line.startsWith("[GNUPG:] "))
            continue;
        const QList<QByteArray> words = line.mid(9).split(' ');
        const QByteArray &keyword = words.first();
        if (keyword == "GOODSIG") {
            ++goodSigs;
        } else if (keyword == "VALIDSIG" && words.size() >= 11) {
            // VALIDSIG <signing key fpr> <date> <time> <expiry> <version> <reserved> <pk algo>
            // <hash algo> <class> <primary key fpr>
            ++validSigs;
            out.signingFingerprint = QString::fromLatin1(words[1]);
            out.primaryFingerprint = QString::fromLatin1(words[10]);
        } else if (keyword == "BADSIG" || keyword == "ERRSIG" || keyword == "EXPKEYSIG" ||
                   keyword == "REVKEYSIG" || keyword == "EXPSIG" || keyword == "NO_PUBKEY") {
            return SignatureStatus{};
        }
    }
    // Exactly one signature, good and valid: a file signed twice is not what a release looks like.
    out.good = goodSigs == 1 && validSigs == 1 && !out.primaryFingerprint.isEmpty();
    if (!out.good)
        return SignatureStatus{};
    return out;
}

// Upper-casing comes first, so a "0x" prefix is matched as "0X", and inner blanks go before the
// length is checked: ten groups of four digits give 40 and pass, 39 digits give an empty text.
QString normalizedFingerprint(const QString &text)
{
    static const QRegularExpression hex(QStringLiteral("^[0-9A-F]{40}([0-9A-F]{24})?$"));
    QString f = text.trimmed().toUpper();
    f.remove(u' ');
    if (f.startsWith(QLatin1String("0X")))
        f.remove(0, 2);
    return hex.match(f).hasMatch() ? f : QString();
}

bool signerIsPublisher(const SignatureStatus &status, const QString &publisher)
{
    // An unusable setting normalizes to an empty text; without the isEmpty test it would equal an
    // unusable fingerprint from the status.
    const QString expected = normalizedFingerprint(publisher);
    return status.good && !expected.isEmpty() && normalizedFingerprint(status.primaryFingerprint) == expected;
}

QString shippedKeyring()
{
    // dladdr finds the module that contains this very function, so the keyring is looked up beside
    // it wherever it is installed.
    Dl_info info = {};
    if (::dladdr(reinterpret_cast<void *>(&shippedKeyring), &info) == 0 || !info.dli_fname)
        return {};
    return QFileInfo(QString::fromLocal8Bit(info.dli_fname)).canonicalPath() +
           QStringLiteral("/zorva-release-keyring.gpg");
}

// The texts are taken by value because they must survive the waits. installerFd is borrowed: the
// caller keeps it open until the task is done.
QCoro::Task<std::optional<QString>> verifyInstallerSignature(int installerFd, QString signature,
                                                             QString keyring, QString publisher)
{
    if (normalizedFingerprint(publisher).isEmpty())
        co_return QStringLiteral("the expected publisher \"%1\" is not a key fingerprint").arg(publisher);
    if (keyring.isEmpty() || !QFileInfo(keyring).isFile())
        co_return QStringLiteral("the publisher's key is missing (%1)").arg(keyring);
    // gpgv gets an empty home of its own, so no keyring or option of the user's takes part.
    QTemporaryDir home;
    if (!home.isValid())
        co_return QStringLiteral("cannot make a folder for the signature check");
    // Declared after home, so it is destroyed first and the folder outlives the process that uses
    // it.
    QProcess gpgv;
    gpgv.setProgram(QStringLiteral("gpgv"));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("GNUPGHOME"), home.path());
    gpgv.setProcessEnvironment(env);
    // "--status-fd 1" puts the status lines on standard output, which is read below. "--" ends the
    // options, and the final "-" names standard input as the signed data.
    gpgv.setArguments({QStringLiteral("--homedir"), home.path(), QStringLiteral("--keyring"),
                       QFileInfo(keyring).absoluteFilePath(), QStringLiteral("--status-fd"),
                       QStringLiteral("1"), QStringLiteral("--"), signature, QStringLiteral("-")});
    // The installer's bytes reach gpgv on its standard input, read through the open descriptor.
    gpgv.setStandardInputFile(QStringLiteral("/proc/self/fd/%1").arg(installerFd));
    auto process = qCoro(gpgv);
    QCoro::Task<bool> start = process.start();
    if (!co_await start)
        co_return QStringLiteral("cannot check the installer's signature: gpgv did not start");
    QCoro::Task<bool> finish = process.waitForFinished(kCheckLimitMs);
    if (!co_await finish) {
        // The kill takes effect asynchronously; this blocks for up to a second so the process can
        // end before gpgv is destroyed.
        gpgv.kill();
        gpgv.waitForFinished(1000);
        co_return QStringLiteral("the signature check did not finish");
    }
    const SignatureStatus status = parseGpgStatus(gpgv.readAllStandardOutput());
    // The exit code and the parsed lines must agree; neither alone is enough.
    if (gpgv.exitStatus() != QProcess::NormalExit || gpgv.exitCode() != 0 || !status.good)
        co_return QStringLiteral("the installer's signature is missing, not valid or by an unknown key");
    if (!signerIsPublisher(status, publisher))
        co_return QStringLiteral("the installer is signed by key %1, not by the publisher %2")
            .arg(status.primaryFingerprint, normalizedFingerprint(publisher));
    co_return std::nullopt;
}

} // namespace zorva
