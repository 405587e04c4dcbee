/*
 * Runs the zorva_server binary as a child process and learns its port from what it prints. The
 * first start asks for port 0, so the system picks a free one, and launch() stores the announced
 * address in m_base. A restart passes that address back with the same data folder and extra
 * arguments, so clients holding the old base URL reach the new process.
 */
#include "live_server.h"

#include <QCoroNetworkReply>
#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QUrl>
#include <QUrlQuery>

#include <sys/prctl.h>

#include <csignal>

namespace zorva::testing {

LiveServer::~LiveServer()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.terminate();
        if (!m_process.waitForFinished(5000))
            m_process.kill();
    }
}

bool LiveServer::start(const QStringList &extraArguments)
{
    m_extra = extraArguments;
    return launch(QStringLiteral("127.0.0.1:0"));
}

void LiveServer::kill()
{
    m_process.kill();
    m_process.waitForFinished(5000);
}

bool LiveServer::restart()
{
    if (m_process.state() != QProcess::NotRunning)
        kill();
    const QString listen = QUrl(m_base).authority();
    return launch(listen) && QUrl(m_base).authority() == listen;
}

bool LiveServer::launch(const QString &listen)
{
    m_process.setProgram(QStringLiteral(ZORVA_BIN_DIR "/zorva_server"));
    m_process.setArguments(QStringList{"--listen", listen, "--data", m_data.path(), "--quiet"} + m_extra);
    // Should the test die, the server goes with it.
    m_process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    m_process.start();
    if (!m_process.waitForStarted(10000))
        return false;
    static const QRegularExpression listening(QStringLiteral(R"(listening on (http://127\.0\.0\.1:\d+))"));
    // Output is gathered across reads because the announcement may come after other text or in a
    // later chunk.
    QByteArray out;
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < 15000) {
        m_process.waitForReadyRead(100);
        out += m_process.readAllStandardOutput();
        const auto match = listening.match(QString::fromUtf8(out));
        if (match.hasMatch()) {
            m_base = match.captured(1);
            return true;
        }
    }
    return false;
}

// The strings are taken by value: a coroutine keeps its own copies across co_await, where
// references could outlive the caller's strings.
QCoro::Task<QString> codeFromSignInPage(QString base, QString name, QString email)
{
    QNetworkAccessManager network;
    QNetworkRequest request(QUrl(base + QStringLiteral("/desktop-auth")));
    request.setHeader(QNetworkRequest::ContentTypeHeader,
                      QByteArrayLiteral("application/x-www-form-urlencoded"));
    QUrlQuery form;
    form.addQueryItem(QStringLiteral("name"), name);
    form.addQueryItem(QStringLiteral("email"), email);
    QNetworkReply *reply = network.post(request, form.toString(QUrl::FullyEncoded).toUtf8());
    co_await reply;
    const QString page = QString::fromUtf8(reply->readAll());
    reply->deleteLater();
    static const QRegularExpression code(QStringLiteral(R"(<code id="code">([A-Z2-9]{8})</code>)"));
    // Without a match captured(1) is empty, so a failed request and a page without a code both
    // give "".
    co_return code.match(page).captured(1);
}

} // namespace zorva::testing
