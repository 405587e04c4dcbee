/*
 * Makes OpenPGP keys and signatures by running gpg against a temporary home folder. create() has
 * to come first: it sets m_homePath, which gpg() passes as --homedir on each run, and it reads the
 * fingerprints from key listings for the accessors to return. Each gpg() call blocks until the
 * program ends or 60 seconds pass.
 */
#include "test_keys.h"

#include <QFile>
#include <QProcess>

namespace zorva::testing {

namespace {

// The fingerprints of the keys in a --with-colons listing, primary and subkeys in order.
QStringList fingerprints(const QByteArray &listing)
{
    QStringList out;
    // The fingerprint is the tenth field: "fpr:::::::::ABCD:" has "ABCD" at index 9. A shorter
    // line gives an empty string.
    for (const QByteArray &line : listing.split('\n'))
        if (line.startsWith("fpr:"))
            out << QString::fromLatin1(line.split(':').value(9));
    return out;
}

} // namespace

TestKeys::~TestKeys()
{
    // gpg leaves an agent running in the background for this home. It is stopped here, before the
    // m_home member removes the folder.
    QProcess::execute(QStringLiteral("gpgconf"), {QStringLiteral("--homedir"), m_homePath,
                                                  QStringLiteral("--kill"), QStringLiteral("all")});
}

bool TestKeys::gpg(const QStringList &arguments, QByteArray *out, QString *error) const
{
    QProcess p;
    p.start(QStringLiteral("gpg"),
            QStringList{QStringLiteral("--homedir"), m_homePath, QStringLiteral("--batch"),
                        QStringLiteral("--quiet"), QStringLiteral("--yes")} +
                arguments);
    // waitForFinished() is false both on a timeout and when gpg could not be started. The exit
    // status is checked as well, because an exit code means nothing after a crash.
    const bool ok = p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    if (out)
        *out = p.readAllStandardOutput();
    if (!ok && error)
        *error = QStringLiteral("gpg %1: %2")
                     .arg(arguments.join(u' '), QString::fromLocal8Bit(p.readAllStandardError()));
    return ok;
}

bool TestKeys::create(QString *error)
{
    m_homePath = m_home.path();
    // gpg warns about a home folder that other users can access.
    QFile::setPermissions(m_homePath,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // An empty passphrase given through loopback keeps gpg from opening a passphrase prompt, which
    // would stall an unattended test.
    const QStringList noPass{QStringLiteral("--passphrase"), QString(), QStringLiteral("--pinentry-mode"),
                             QStringLiteral("loopback")};
    QByteArray listing;
    if (!gpg(noPass + QStringList{"--quick-gen-key", "ZORVA Releases <releases@example.com>", "ed25519",
                                  "cert", "never"},
             nullptr, error) ||
        !gpg({"--with-colons", "--list-keys", "releases@example.com"}, &listing, error))
        return false;
    m_publisher = fingerprints(listing).value(0);
    // The primary key was made with usage "cert" alone and cannot sign files, so a signing subkey
    // is added to it.
    if (!gpg(noPass + QStringList{"--quick-add-key", m_publisher, "ed25519", "sign", "never"}, nullptr,
             error) ||
        !gpg({"--with-colons", "--list-keys", m_publisher}, &listing, error))
        return false;
    // The listing now has two fingerprints: index 0 is the primary key, index 1 the new subkey.
    m_subkey = fingerprints(listing).value(1);
    // The name matches the publisher's but the address differs, so the listing by address finds
    // just this key.
    if (!gpg(noPass + QStringList{"--quick-gen-key", "ZORVA Releases <impostor@example.com>", "ed25519",
                                  "sign", "never"},
             nullptr, error) ||
        !gpg({"--with-colons", "--list-keys", "impostor@example.com"}, &listing, error))
        return false;
    m_impostor = fingerprints(listing).value(0);
    // A fingerprint missing from a listing is an empty string here and fails the length check.
    // Unlike in gpg(), error must not be null.
    if (m_publisher.size() != 40 || m_subkey.size() != 40 || m_impostor.size() != 40) {
        *error = QStringLiteral("gpg made no usable keys");
        return false;
    }
    return true;
}

bool TestKeys::exportPublic(const QString &fingerprint, const QString &path) const
{
    return gpg({QStringLiteral("--export"), QStringLiteral("-o"), path, fingerprint});
}

bool TestKeys::sign(const QString &fingerprint, const QString &file, const QString &signature) const
{
    // Without "!" gpg picks the key's signing subkey, as a release would.
    return gpg({QStringLiteral("--local-user"), fingerprint, QStringLiteral("--detach-sign"),
                QStringLiteral("-o"), signature, file});
}

} // namespace zorva::testing
