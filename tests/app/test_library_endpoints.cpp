/*
 * Runs a table of QuarnApi calls against a local scripted server and checks what each one sends,
 * which statuses it accepts and how long it waits. Each row turns its call's result into a short
 * text, so calls with different return types go through the same loops. The server lives for the
 * whole run, while the client is built and signed in anew before each test, so changed time limits
 * do not carry over. A reply has to be scripted before the call that fetches it, and scripting the
 * same method and path again replaces the earlier reply. The tests after the table loops cover
 * single calls: errors that are thrown, odd bodies, sorting, query encoding and fallback values.
 */
#include "app/service/quarn_api.h"
#include "tests/support/await_task.h"
#include "tests/support/result_text.h"
#include "tests/support/scripted_server.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QTest>

#include <functional>

using namespace zorva;
using zorva::testing::awaitTask;
using zorva::testing::boolText;
using zorva::testing::listText;
using zorva::testing::ScriptedReply;
using zorva::testing::ScriptedServer;
using zorva::testing::strictListText;

namespace {

// Each endpoint's result, as text: "list:N", "object", "none", "true", "false".
QCoro::Task<QString> objectText(QCoro::Task<std::optional<QJsonObject>> task)
{
    // Only the presence of a value is reported, not its content. The task is moved because a QCoro
    // task cannot be copied.
    co_return (co_await std::move(task)) ? QStringLiteral("object") : QStringLiteral("none");
}
QCoro::Task<QString> notificationsText(QCoro::Task<QJsonObject> task)
{
    // This call returns a plain object even when it fails, so presence says nothing. The marker
    // key from kEverything tells a reply that was passed through from the built-in fallback.
    const QJsonObject reply = co_await std::move(task);
    co_return reply.contains(QStringLiteral("marker")) ? QStringLiteral("object")
                                                       : QStringLiteral("fallback");
}

// One call with the request it must send and the text it must give on success and on failure. The
// strings in body are compared byte for byte, so they have to match the client's compact JSON
// exactly, without added spaces.
struct Row
{
    const char *name;
    std::function<QCoro::Task<QString>(QuarnApi &)> call;
    QByteArray method;
    QString path;
    QByteArray body; // empty: no body (GET)
    int limitMs;     // 0: none
    // Must not be empty: the tests script their good reply with last(), so a row with {200, 201}
    // is answered with 201 and a row with {200} with 200.
    QList<int> accepted;
    QString success, failure; // result texts
};

// One body serves every row. Each list in it has exactly one item, which is why successful list
// calls read "list:1", and a failed call that wrongly used the body would not come out as
// "list:0".
const QByteArray kEverything = R"({"marker":1,"videos":[{"id":"a"}],"folders":[{"id":"f"}],)"
                               R"("playlists":[{"id":"p"}],"spaces":[{"id":"s"}],"hits":[{"id":"h"}]})";

// Two rows may share a path: both moveVideo rows post to the same one and differ in body, while
// listSpaceVideos and shareVideoToSpace differ in method. Each loop scripts the reply anew per
// row, so they do not disturb each other.
QList<Row> rows()
{
    return {
        {"listVideos",
         [](QuarnApi &a) { return strictListText(a.listVideos()); },
         "GET",
         "/api/videos",
         {},
         0,
         {200},
         "list:1",
         "error"},
        {"listFolders",
         [](QuarnApi &a) { return listText(a.listFolders()); },
         "GET",
         "/api/folders",
         {},
         0,
         {200},
         "list:1",
         "list:0"},
        {"createFolder",
         [](QuarnApi &a) { return objectText(a.createFolder("Q1 plans")); },
         "POST",
         "/api/folders",
         R"({"name":"Q1 plans"})",
         0,
         {200, 201},
         "object",
         "none"},
        {"moveVideo",
         [](QuarnApi &a) { return boolText(a.moveVideo("v1", QStringLiteral("f1"))); },
         "POST",
         "/api/videos/v1/move",
         R"({"folder_id":"f1"})",
         0,
         {200},
         "true",
         "false"},
        {"moveVideo to top",
         [](QuarnApi &a) { return boolText(a.moveVideo("v1", std::nullopt)); },
         "POST",
         "/api/videos/v1/move",
         R"({"folder_id":null})",
         0,
         {200},
         "true",
         "false"},
        {"listPlaylists",
         [](QuarnApi &a) { return listText(a.listPlaylists()); },
         "GET",
         "/api/playlists",
         {},
         10000,
         {200},
         "list:1",
         "list:0"},
        {"createPlaylist",
         [](QuarnApi &a) { return objectText(a.createPlaylist("Onboarding")); },
         "POST",
         "/api/playlists",
         R"({"name":"Onboarding"})",
         0,
         {200, 201},
         "object",
         "none"},
        {"publishPlaylist",
         [](QuarnApi &a) { return objectText(a.publishPlaylist("p1")); },
         "POST",
         "/api/playlists/p1/publish",
         "{}",
         0,
         {200, 201},
         "object",
         "none"},
        {"listSpaces",
         [](QuarnApi &a) { return listText(a.listSpaces()); },
         "GET",
         "/api/spaces",
         {},
         0,
         {200},
         "list:1",
         "list:0"},
        {"listSpaceVideos",
         [](QuarnApi &a) { return listText(a.listSpaceVideos("s1")); },
         "GET",
         "/api/spaces/s1/videos",
         {},
         0,
         {200},
         "list:1",
         "list:0"},
        {"shareVideoToSpace",
         [](QuarnApi &a) { return boolText(a.shareVideoToSpace("s1", "v1")); },
         "POST",
         "/api/spaces/s1/videos",
         R"({"video_id":"v1"})",
         0,
         {200, 201},
         "true",
         "false"},
        {"searchVideos",
         [](QuarnApi &a) { return listText(a.searchVideos("demo")); },
         "GET",
         "/api/search",
         {},
         10000,
         {200},
         "list:1",
         "list:0"},
        {"listNotifications",
         [](QuarnApi &a) { return notificationsText(a.listNotifications()); },
         "GET",
         "/api/me/notifications",
         {},
         10000,
         {200},
         "object",
         "fallback"},
        {"markAllNotificationsRead",
         [](QuarnApi &a) { return boolText(a.markAllNotificationsRead()); },
         "POST",
         "/api/me/notifications/read",
         R"({"all":true})",
         0,
         {200},
         "true",
         "false"},
        {"getWorkspaceAnalytics",
         [](QuarnApi &a) { return objectText(a.getWorkspaceAnalytics()); },
         "GET",
         "/api/admin/analytics",
         {},
         10000,
         {200},
         "object",
         "none"},
        {"aiSuggest",
         [](QuarnApi &a) { return objectText(a.aiSuggest("v1")); },
         "POST",
         "/api/videos/v1/ai/suggest",
         "{}",
         12000,
         {200, 201},
         "object",
         "none"},
        {"aiApply",
         [](QuarnApi &a) { return boolText(a.aiApply("v1", "Demo")); },
         "POST",
         "/api/videos/v1/ai/apply",
         R"({"title":"Demo"})",
         12000,
         {200, 201},
         "true",
         "false"},
    };
}

} // namespace

class TestLibraryEndpoints : public QObject
{
    Q_OBJECT
private:
    ScriptedServer m_server;
    std::unique_ptr<QuarnApi> m_api;

    // Exchanges a code for the token "tok", which requestShapes() later looks for in the
    // authorization header. The recorded exchange is then cleared, so that a test sees only its
    // own requests.
    void signIn()
    {
        m_server.on("POST", "/auth/sso-exchange", ScriptedReply::json(200, R"({"access_token":"tok"})"));
        QCOMPARE(awaitTask(m_api->ssoExchange("ABCD2345")), std::nullopt);
        m_server.clearRequests();
    }

private slots:
    void initTestCase() { QVERIFY(m_server.start()); }
    void init()
    {
        // The base URL is read here, after initTestCase() has started the server. The previous
        // client, with any limits a test set on it, is destroyed by this assignment.
        m_api = std::make_unique<QuarnApi>(m_server.baseUrl());
        signIn();
    }

    void requestShapes()
    {
        for (const Row &row : rows()) {
            // Without this, requests from earlier rows would still be counted and the check for
            // exactly one request would fail from the second row on.
            m_server.clearRequests();
            m_server.on(row.method, row.path, ScriptedReply::json(row.accepted.last(), kEverything));
            QCOMPARE(awaitTask(row.call(*m_api)), row.success);
            // Exactly one request also rules out a silent retry or an extra call made along the
            // way. The row name is passed as the message because all rows run in one test
            // function.
            QVERIFY2(m_server.requests().size() == 1, row.name);
            const auto &r = m_server.requests().first();
            QVERIFY2(r.method == row.method, row.name);
            QVERIFY2(r.header("authorization") == "Bearer tok", row.name);
            // A row without a body expects no content type at all; a missing header compares equal
            // to an empty byte array.
            QVERIFY2(r.header("content-type") == (row.body.isEmpty() ? QByteArray() : "application/json"),
                     row.name);
            QVERIFY2(r.body == row.body,
                     qPrintable(QString("%1: %2").arg(row.name, QString::fromUtf8(r.body))));
        }
    }

    void acceptedStatuses()
    {
        for (const Row &row : rows()) {
            // The full body is scripted with every status, so a failure is down to the status and
            // not to a poor reply. For example, listFolders on 201 must give "list:0" although a
            // folder is in the body, while createFolder on 201 must give "object".
            for (int status : {200, 201, 204, 302, 400, 500}) {
                m_server.on(row.method, row.path, ScriptedReply::json(status, kEverything));
                const QString got = awaitTask(row.call(*m_api));
                const QString want = row.accepted.contains(status) ? row.success : row.failure;
                QVERIFY2(got == want, qPrintable(QString("%1 on %2: %3").arg(row.name).arg(status).arg(got)));
            }
        }
    }

    void timeLimits()
    {
        // Time limits scaled to a twentieth (12 s becomes 600 ms; the idle limit 1.5 s), each
        // checked from both sides: a reply at half the limit is read, a hanging one fails at the
        // limit (not before it, and not only at the idle limit). A call without a limit of its own
        // reads a reply slower than any limit but the idle one.
        m_api->setTimeLimitScaleForTesting(0.05);
        // The divisor 20 here and in the loop has to match the factor 0.05 above. If one is
        // changed alone, the expected times no longer fit the client's real ones.
        const qint64 idleMs = kIdleLimit.count() / 20;
        m_api->setIdleLimitForTesting(std::chrono::milliseconds(idleMs));
        for (const Row &row : rows()) {
            const QString name = QString::fromLatin1(row.name);
            ScriptedReply reply = ScriptedReply::json(row.accepted.last(), kEverything);
            if (row.limitMs) {
                const qint64 limit = row.limitMs / 20;
                // Half the limit leaves room on a slow machine: a 10000 ms limit becomes 500 ms
                // and the reply comes after 250 ms.
                reply.delayMs = int(limit / 2);
                m_server.on(row.method, row.path, reply);
                QVERIFY2(awaitTask(row.call(*m_api)) == row.success, qPrintable(name + " within its limit"));
                // This replaces the delayed reply with one that never comes, so only a time limit
                // can end the call.
                m_server.on(row.method, row.path, ScriptedReply::noAnswer());
                QElapsedTimer t;
                t.start();
                QCOMPARE(awaitTask(row.call(*m_api)), row.failure);
                // The 5 ms allow for timer rounding. For a 10000 ms row the failure must come from
                // 495 ms on and before 1500 ms. A limit at or above the idle one is checked from
                // below only, as the idle limit could end such a call as well.
                QVERIFY2(t.elapsed() >= limit - 5 && (limit >= idleMs || t.elapsed() < idleMs),
                         qPrintable(QString("%1 failed after %2 ms").arg(name).arg(t.elapsed())));
            } else {
                // With an idle limit of 1500 ms this is 1000 ms, above the longest scaled limit of
                // 600 ms, so a limit wrongly given to this call would show as a failure.
                reply.delayMs = int(idleMs * 2 / 3); // past every scaled limit below the idle one
                m_server.on(row.method, row.path, reply);
                QVERIFY2(awaitTask(row.call(*m_api)) == row.success, qPrintable(name + " has no limit"));
            }
        }
    }

    void listVideosLetsTransportAndFormatErrorsThrough()
    {
        // Three kinds of bad answer follow: valid JSON with text where the list belongs, a body
        // that is not JSON, and a refusing status. Each must throw ApiError.
        m_server.on("GET", "/api/videos", ScriptedReply::json(200, R"({"videos":"x"})"));
        QVERIFY_THROWS_EXCEPTION(ApiError, awaitTask(m_api->listVideos()));
        m_server.on("GET", "/api/videos", ScriptedReply::json(200, "<html>"));
        QVERIFY_THROWS_EXCEPTION(ApiError, awaitTask(m_api->listVideos()));
        m_server.on("GET", "/api/videos", ScriptedReply::json(503, "{}"));
        QVERIFY_THROWS_EXCEPTION(ApiError,
                                 awaitTask(m_api->listVideos())); // nor is a refusal an empty library
        // Starting a server and stopping it again yields a well-formed address with nobody
        // answering. The client has to take the URL before stop(), while the server still has it.
        ScriptedServer closed;
        QVERIFY(closed.start());
        QuarnApi offline(closed.baseUrl());
        closed.stop();
        QVERIFY_THROWS_EXCEPTION(ApiError, awaitTask(offline.listVideos()));
        QVERIFY(awaitTask(offline.listFolders()).isEmpty()); // others give their failure value
    }

    void folderListsThatAreNotLists_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("null") << QByteArray(R"({"folders":null})");
        QTest::newRow("missing") << QByteArray("{}");
        QTest::newRow("text") << QByteArray(R"({"folders":"x"})");
    }
    void folderListsThatAreNotLists()
    {
        QFETCH(QByteArray, body);
        m_server.on("GET", "/api/folders", ScriptedReply::json(200, body));
        // The status is 200 in each case, so it is the body that leads to the empty list. Unlike
        // listVideos(), this call does not throw on text under its key.
        QVERIFY(awaitTask(m_api->listFolders()).isEmpty());
    }

    void createPlaylistNeedsAnObject()
    {
        m_server.on("POST", "/api/playlists", ScriptedReply::json(201, R"({"id":"p9","name":"x"})"));
        QCOMPARE(awaitTask(m_api->createPlaylist("x"))->value("id").toString(), QStringLiteral("p9"));
        // An empty array is valid JSON and 201 is an accepted status, yet the result must be
        // nullopt, because callers read fields such as id from the returned object.
        m_server.on("POST", "/api/playlists", ScriptedReply::json(201, "[]"));
        QVERIFY(!awaitTask(m_api->createPlaylist("x")));
    }

    void spacesOrder()
    {
        // Zeta would come last by name but leads because of its kind. The others follow by name:
        // the nameless 4, then Alpha, then beta. The server sends them as 1, 2, 3, 4, so an
        // unsorted result would fail.
        m_server.on("GET", "/api/spaces",
                    ScriptedReply::json(200,
                                        R"({"spaces":[{"id":"1","name":"beta"},{"id":"2","name":"Alpha"},)"
                                        R"({"id":"3","name":"Zeta","kind":"all_company"},{"id":"4"}]})"));
        QStringList ids;
        for (const auto &space : awaitTask(m_api->listSpaces()))
            ids << space.value("id").toString();
        QCOMPARE(ids, (QStringList{"3", "4", "2", "1"})); // company first; a missing name sorts as ""
    }

    void searchEncodesTheWholeText()
    {
        m_server.on("GET", "/api/search", ScriptedReply::json(200, R"({"hits":[]})"));
        awaitTask(m_api->searchVideos("a&b c+d"));
        // Each special character matters: a bare & would end the parameter after "a", and a bare +
        // is commonly read back as a space. They must arrive as %26 and %2B, and the space as %20.
        QCOMPARE(m_server.requests().last().rawQuery, QByteArray("q=a%26b%20c%2Bd"));
    }

    void notificationsFallback()
    {
        m_server.on("GET", "/api/me/notifications", ScriptedReply::json(500, "{}"));
        const QJsonObject reply = awaitTask(m_api->listNotifications());
        // The fallback has both keys filled in, so a caller can read the list and the count
        // without checking for failure first.
        QCOMPARE(reply, (QJsonObject{{"notifications", QJsonArray()}, {"unread_count", 0}}));
        m_server.on("GET", "/api/me/notifications", ScriptedReply::json(200, "[]"));
        // A 200 reply holding an array instead of an object must give the very same fallback as
        // the 500 before it.
        QCOMPARE(awaitTask(m_api->listNotifications()), reply);
    }
};

QTEST_GUILESS_MAIN(TestLibraryEndpoints)
#include "test_library_endpoints.moc"
