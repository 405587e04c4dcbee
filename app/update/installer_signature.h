// The signature check of a downloaded installer. The installer comes with a detached OpenPGP
// signature; gpgv checks it against the publisher's public key, which ships with the app (its data
// folder), never against a keyring of the user's. The signer's primary key must carry the
// publisher's fingerprint (a setting), so a signing subkey of that key is accepted and nothing else.
#pragma once

#include <QCoroTask>
#include <QString>

#include <optional>

namespace zorva {

// What gpgv's status lines say: a good and valid signature, its signing key's fingerprint and the
// fingerprint of that key's primary key.
struct SignatureStatus
{
    bool good = false;
    QString signingFingerprint;
    QString primaryFingerprint;
};
SignatureStatus parseGpgStatus(const QByteArray &statusLines);

// A fingerprint as gpg prints it: 40 (v4) or 64 (v5) hex digits, upper case, no blanks; empty when
// text is not one.
QString normalizedFingerprint(const QString &text);

// Whether the signature's primary key is the publisher (a fingerprint).
bool signerIsPublisher(const SignatureStatus &status, const QString &publisher);

// The keyring the app trusts: the publisher's key in the folder of the UI library (its data folder).
QString shippedKeyring();

// Nothing when the file open at installerFd carries a valid signature (the file at signature) by
// the publisher's key from keyring; else why not. The bytes are read through the descriptor.
QCoro::Task<std::optional<QString>> verifyInstallerSignature(int installerFd, QString signature,
                                                             QString keyring, QString publisher);

} // namespace zorva
