// An HTTP/1.1 server on loopback, in the test's own event loop, that records every request and
// answers from a script: status, headers, body, a delay, or no answer at all.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QJsonDocument>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QTcpServer>
#include <QUrlQuery>

namespace zorva::testing {

struct RecordedRequest
{
    QByteArray method;
    QString path;
    QUrlQuery query;
    QByteArray rawQuery;                   // as it came on the request line
    QHash<QByteArray, QByteArray> headers; // names in lower case
    QByteArray body;

    bool hasHeader(const QByteArray &name) const { return headers.contains(name.toLower()); }
    QByteArray header(const QByteArray &name) const { return headers.value(name.toLower()); }
};

struct ScriptedReply
{
    int status = 200;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    int delayMs = 0;   // wait before answering
    bool hang = false; // never answer
    bool held = false; // answered only when the test calls release()

    static ScriptedReply json(int status, const QByteArray &body);
    static ScriptedReply json(int status, const QJsonDocument &doc) { return json(status, doc.toJson()); }
    static ScriptedReply noAnswer();
};

class ScriptedServer : public QObject
{
    Q_OBJECT
public:
    explicit ScriptedServer(QObject *parent = nullptr);

    // Listens on a free loopback port.
    bool start();
    QString baseUrl() const;
    // Closes the listening socket: later connections are refused.
    void stop();

    // Answers every request for method and path (without query) with reply. Unscripted requests
    // get 404.
    void on(const QByteArray &method, const QString &path, const ScriptedReply &reply);

    // Answers the earliest held request for method and path with reply; false when none is held.
    bool release(const QByteArray &method, const QString &path, const ScriptedReply &reply);
    // How many requests for method and path are held.
    int heldCount(const QByteArray &method, const QString &path) const;

    const QList<RecordedRequest> &requests() const { return m_requests; }
    // Forgets the requests recorded and those still held.
    void clearRequests()
    {
        m_requests.clear();
        m_held.clear();
    }

signals:
    void requestReceived();

private:
    void onConnection();
    void onReadable(QTcpSocket *socket);
    void answer(QTcpSocket *socket, const ScriptedReply &reply);

    QTcpServer m_server;
    QHash<QString, ScriptedReply> m_script;
    QList<RecordedRequest> m_requests;
    QHash<QTcpSocket *, QByteArray> m_buffers;
    struct Held
    {
        QString key; // "METHOD path"
        QPointer<QTcpSocket> socket;
    };
    QList<Held> m_held;
};

} // namespace zorva::testing
