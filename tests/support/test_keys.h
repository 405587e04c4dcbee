// OpenPGP keys made by a test in a private GnuPG home (never committed): a publisher whose
// primary key only certifies and whose subkey signs, and an impostor with the same name.
#pragma once

#include <QString>
#include <QTemporaryDir>

namespace zorva::testing {

class TestKeys
{
public:
    ~TestKeys();
    // Makes both keys; false with why in error when gpg fails.
    bool create(QString *error);

    const QString &home() const { return m_homePath; }
    const QString &publisher() const { return m_publisher; } // primary key fingerprint
    const QString &subkey() const { return m_subkey; }       // the publisher's signing subkey
    const QString &impostor() const { return m_impostor; }   // primary key fingerprint

    // Writes the public key of fingerprint to path (binary, as gpgv reads it).
    bool exportPublic(const QString &fingerprint, const QString &path) const;
    // Signs file with the key of fingerprint (its signing subkey where it has one) into signature.
    bool sign(const QString &fingerprint, const QString &file, const QString &signature) const;

private:
    bool gpg(const QStringList &arguments, QByteArray *out = nullptr, QString *error = nullptr) const;

    QTemporaryDir m_home;
    QString m_homePath, m_publisher, m_subkey, m_impostor;
};

} // namespace zorva::testing
