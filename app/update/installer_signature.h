// The signature check of a downloaded installer. On Linux the installer comes with a detached
// OpenPGP signature, checked by gpgv against the trusted keys of the user's keyring
// ($GNUPGHOME/trustedkeys.kbx, as for any signed download); the signer must be the expected publisher.
#pragma once

#include <QCoroTask>
#include <QString>

#include <optional>

namespace zorva {

// What gpgv's status lines say about the signer: the key's fingerprint and user id when the
// signature is good and valid.
struct SignatureStatus
{
    bool good = false;
    QString fingerprint;
    QString userId;
};
SignatureStatus parseGpgStatus(const QByteArray &statusLines);

// Whether the signer is the publisher: its user id, the name part of its user id ("Name <mail>"),
// or its fingerprint.
bool signerIsPublisher(const SignatureStatus &status, const QString &publisher);

// Nothing when installer carries a valid signature of the publisher; else why not.
QCoro::Task<std::optional<QString>> verifyInstallerSignature(QString installer, QString signature,
                                                             QString publisher);

} // namespace zorva
