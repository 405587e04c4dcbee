/*
 * Serves scripted HTTP replies from the event loop of the thread it lives in, so the test must
 * keep that loop running. Bytes gather per socket in m_buffers; onReadable() cuts whole requests
 * out of them, records each one and looks up its reply by the key "METHOD path". The reply then
 * goes out at once, after a delay, through release(), or not at all. A reply must be scripted
 * before its request is looked up, since requests already handled are not matched again.
 */
#include "scripted_server.h"

#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

namespace zorva::testing {

ScriptedReply ScriptedReply::json(int status, const QByteArray &body)
{
    ScriptedReply reply;
    reply.status = status;
    reply.headers = {{"Content-Type", "application/json"}};
    reply.body = body;
    return reply;
}

ScriptedReply ScriptedReply::noAnswer()
{
    ScriptedReply reply;
    reply.hang = true;
    return reply;
}

ScriptedServer::ScriptedServer(QObject *parent) : QObject(parent)
{
    connect(&m_server, &QTcpServer::newConnection, this, &ScriptedServer::onConnection);
}

bool ScriptedServer::start()
{
    return m_server.listen(QHostAddress::LocalHost, 0);
}

QString ScriptedServer::baseUrl() const
{
    // The port is 0 unless the server is listening, so take the address after start() succeeds and
    // before stop().
    return QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort());
}

void ScriptedServer::stop()
{
    // Connections already accepted stay open and can still be answered.
    m_server.close();
}

void ScriptedServer::on(const QByteArray &method, const QString &path, const ScriptedReply &reply)
{
    // Scripting the same method and path again replaces the earlier reply.
    m_script.insert(QString::fromLatin1(method) + u' ' + path, reply);
}

void ScriptedServer::onConnection()
{
    while (QTcpSocket *socket = m_server.nextPendingConnection()) {
        socket->setParent(this);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadable(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            // The key is a raw pointer: a later socket allocated at the same address would
            // otherwise inherit leftover bytes.
            m_buffers.remove(socket);
            socket->deleteLater();
        });
    }
}

void ScriptedServer::onReadable(QTcpSocket *socket)
{
    QByteArray &buffer = m_buffers[socket];
    buffer += socket->readAll();
    // One read may hold several requests, or part of one. The loop handles each complete request
    // and leaves the rest in the buffer for the next readyRead.
    for (;;) {
        const qsizetype headEnd = buffer.indexOf("\r\n\r\n");
        if (headEnd < 0)
            return;
        const QList<QByteArray> lines = buffer.left(headEnd).split('\n');
        RecordedRequest request;
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        request.method = first.value(0);
        const QByteArray target = first.value(1);
        // For "/a?x=1" q is 2, which gives path "/a" and rawQuery "x=1".
        const qsizetype q = target.indexOf('?');
        request.path = QString::fromUtf8(q < 0 ? target : target.left(q));
        if (q >= 0) {
            request.rawQuery = target.mid(q + 1);
            request.query = QUrlQuery(QString::fromUtf8(request.rawQuery));
        }
        // Starts at 1 to skip the request line. Splitting at "\n" leaves a "\r" that trimmed()
        // removes, and a repeated header keeps its last value.
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const qsizetype colon = lines[i].indexOf(':');
            if (colon > 0)
                request.headers.insert(lines[i].left(colon).trimmed().toLower(),
                                       lines[i].mid(colon + 1).trimmed());
        }
        const qsizetype length = request.headers.value("content-length", "0").toLongLong();
        // The 4 is the blank line's "\r\n\r\n". With headEnd 60 and a Content-Length of 5 the
        // request takes 69 bytes; at 66 nothing is consumed, and the head is parsed again when
        // more arrives.
        if (buffer.size() < headEnd + 4 + length)
            return; // the body is still on its way
        request.body = buffer.mid(headEnd + 4, length);
        buffer.remove(0, headEnd + 4 + length);

        const QString key = QString::fromLatin1(request.method) + u' ' + request.path;
        // Recorded before the script is consulted, so unscripted, hanging and held requests show
        // up too. A directly connected slot can still script the reply for this request.
        m_requests.append(request);
        emit requestReceived();
        ScriptedReply reply;
        if (m_script.contains(key)) {
            reply = m_script.value(key);
        } else {
            reply.status = 404;
            reply.body = "{\"error\":\"not scripted\"}";
        }
        // The order sets precedence: hang wins over held, and held over delayMs. The connection
        // stays open in each case.
        if (reply.hang)
            continue;
        if (reply.held) {
            m_held.append({key, QPointer<QTcpSocket>(socket)});
            continue;
        }
        if (reply.delayMs > 0) {
            // The client may disconnect during the delay and its socket be deleted; the guard is
            // then null and nothing is written.
            QPointer<QTcpSocket> guard(socket);
            QTimer::singleShot(reply.delayMs, this, [this, guard, reply] {
                if (guard)
                    answer(guard, reply);
            });
        } else {
            answer(socket, reply);
        }
    }
}

bool ScriptedServer::release(const QByteArray &method, const QString &path, const ScriptedReply &reply)
{
    const QString key = QString::fromLatin1(method) + u' ' + path;
    // The index moves only past other keys, because takeAt() shifts the next entry into place. If
    // the first match's socket is gone and the second is live, the first is dropped and the second
    // answered.
    for (qsizetype i = 0; i < m_held.size();) {
        if (m_held[i].key != key) {
            ++i;
            continue;
        }
        const QPointer<QTcpSocket> socket = m_held.takeAt(i).socket;
        if (!socket)
            continue; // the client gave up meanwhile
        answer(socket, reply);
        return true;
    }
    return false;
}

int ScriptedServer::heldCount(const QByteArray &method, const QString &path) const
{
    const QString key = QString::fromLatin1(method) + u' ' + path;
    int n = 0;
    for (const Held &held : m_held)
        n += held.key == key && held.socket;
    // Entries whose socket is gone stay in the list until release() reaches them, so they are left
    // out of the count.
    return n;
}

void ScriptedServer::answer(QTcpSocket *socket, const ScriptedReply &reply)
{
    // 1xx, 204 and 304 replies never carry a body: sending one would corrupt the connection.
    const bool bodyless = reply.status < 200 || reply.status == 204 || reply.status == 304;
    const QByteArray body = bodyless ? QByteArray() : reply.body;
    QByteArray out = "HTTP/1.1 " + QByteArray::number(reply.status) + " Scripted\r\n";
    for (const auto &[name, value] : reply.headers)
        out += name + ": " + value + "\r\n";
    // Computed here, so a scripted Content-Length header would be sent as a second one.
    if (!bodyless)
        out += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    out += "\r\n" + body;
    socket->write(out);
}

} // namespace zorva::testing
