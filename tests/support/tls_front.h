// A TLS endpoint on loopback in front of a plain HTTP server (the scripted server or zorva_server):
// what the app's https:// addresses reach in tests. Its certificate is made for 127.0.0.1 when it
// starts (openssl) and is trusted only by the test process that asks for it.
#pragma once

#include <QObject>
#include <QSslCertificate>
#include <QSslServer>
#include <QString>
#include <QTemporaryDir>

namespace zorva::testing {

class TlsFront : public QObject
{
    Q_OBJECT
public:
    explicit TlsFront(QObject *parent = nullptr);

    // Makes a key and certificate and listens on a free loopback port, passing every connection on
    // to backendPort. False (with why in error) when it cannot.
    bool start(quint16 backendPort, QString *error);
    // https://127.0.0.1:PORT
    QString baseUrl() const;
    // Adds the certificate to this process's default TLS configuration, so the app's requests
    // accept it.
    void trustInThisProcess() const;

private:
    void onEncrypted();

    QTemporaryDir m_dir;
    QSslServer m_server;
    QSslCertificate m_certificate;
    quint16 m_backend = 0;
};

} // namespace zorva::testing
