/*
 * Ends TLS on a loopback port and relays the decrypted bytes to a plain TCP port. start() has
 * openssl write a self-signed certificate, loads it into m_server and listens;
 * trustInThisProcess() uses that certificate, so it must follow a successful start(). For each
 * client onEncrypted() opens a backend connection of its own, and the two sockets' signals then
 * carry the bytes without parsing them.
 */
#include "tls_front.h"

#include <QFile>
#include <QProcess>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpSocket>

namespace zorva::testing {

TlsFront::TlsFront(QObject *parent) : QObject(parent)
{
    // QSslServer queues a socket once its handshake is done, and this signal reports the queued
    // socket, so nextPendingConnection() has one to give.
    connect(&m_server, &QTcpServer::pendingConnectionAvailable, this, &TlsFront::onEncrypted);
}

bool TlsFront::start(quint16 backendPort, QString *error)
{
    m_backend = backendPort;
    const QString key = m_dir.filePath(QStringLiteral("key.pem"));
    const QString cert = m_dir.filePath(QStringLiteral("cert.pem"));
    QProcess openssl;
    // The subjectAltName matters because clients check an IP address against it. -nodes leaves the
    // key unencrypted, so it loads below without a passphrase, and the key type must agree with
    // QSsl::Ec there.
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                   QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                   QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
                   QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
                   QStringLiteral("/CN=127.0.0.1"), QStringLiteral("-addext"),
                   QStringLiteral("subjectAltName=IP:127.0.0.1"), QStringLiteral("-keyout"), key,
                   QStringLiteral("-out"), cert});
    if (!openssl.waitForFinished(30000) || openssl.exitStatus() != QProcess::NormalExit ||
        openssl.exitCode() != 0) {
        *error = QStringLiteral("openssl could not make a certificate: ") +
                 QString::fromLocal8Bit(openssl.readAllStandardError());
        return false;
    }
    QFile keyFile(key), certFile(cert);
    if (!keyFile.open(QIODevice::ReadOnly) || !certFile.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read the certificate openssl made");
        return false;
    }
    m_certificate = QSslCertificate(certFile.readAll(), QSsl::Pem);
    QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
    conf.setLocalCertificate(m_certificate);
    conf.setPrivateKey(QSslKey(keyFile.readAll(), QSsl::Ec, QSsl::Pem));
    // Clients are not asked for a certificate of their own.
    conf.setPeerVerifyMode(QSslSocket::VerifyNone);
    m_server.setSslConfiguration(conf);
    if (!m_server.listen(QHostAddress::LocalHost, 0)) {
        *error = m_server.errorString();
        return false;
    }
    return true;
}

QString TlsFront::baseUrl() const
{
    return QStringLiteral("https://127.0.0.1:%1").arg(m_server.serverPort());
}

void TlsFront::trustInThisProcess() const
{
    // Extends the current default, keeping the authorities already in it. Connections set up
    // earlier keep their old configuration.
    QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
    conf.addCaCertificate(m_certificate);
    QSslConfiguration::setDefaultConfiguration(conf);
}

void TlsFront::onEncrypted()
{
    while (QTcpSocket *client = m_server.nextPendingConnection()) {
        // As a child of client, the backend socket is deleted along with it, so the deleteLater()
        // below frees both.
        auto *backend = new QTcpSocket(client);
        // Bytes go both ways as they come; either side closing closes the other once its data is out.
        connect(client, &QTcpSocket::readyRead, backend,
                [client, backend] { backend->write(client->readAll()); });
        connect(backend, &QTcpSocket::readyRead, client,
                [client, backend] { client->write(backend->readAll()); });
        connect(backend, &QTcpSocket::disconnected, client, [client, backend] {
            // Passes on what is still unread before closing. disconnectFromHost() waits for
            // pending writes, so the end of a reply is not cut off.
            client->write(backend->readAll());
            client->disconnectFromHost();
        });
        connect(client, &QTcpSocket::disconnected, client, [client, backend] {
            backend->disconnectFromHost();
            client->deleteLater();
        });
        // Must come before the write below: a socket that is still connecting buffers data, an
        // unconnected one refuses it.
        backend->connectToHost(QHostAddress::LocalHost, m_backend);
        // The client's first bytes may have been decrypted before readyRead was connected above.
        // No signal would repeat for them, and the request would wait forever.
        if (client->bytesAvailable() > 0)
            backend->write(client->readAll());
    }
}

} // namespace zorva::testing
