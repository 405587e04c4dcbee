/*
 * Drives the QuarnApi video calls against a scripted local HTTP server and checks what goes out
 * and what comes back. A table of rows gives, per call, the expected request and the result as
 * short text, and several tests loop over that table to check request shape, accepted statuses,
 * time limits and transport errors. The remaining tests cover reply contents that the table cannot
 * express. Before each test a new client signs in against the same server and the request log is
 * emptied, so a row starts with a known token.
 */
#include "app/service/quarn_api.h"
#include "tests/support/await_task.h"
#include "tests/support/result_text.h"
#include "tests/support/scripted_server.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QTest>

#include <functional>

using namespace zorva;
using zorva::testing::awaitTask;
using zorva::testing::boolText;
using zorva::testing::countText;
using zorva::testing::listText;
using zorva::testing::maybeListText;
using zorva::testing::ScriptedReply;
using zorva::testing::ScriptedServer;

namespace {

// Each endpoint's result, as text: "list:N", "object", "count:N", "none", "true", "false".
QCoro::Task<QString> objectText(QCoro::Task<std::optional<QJsonObject>> task)
{
    // Moving the task in hands its result over once. An exception stored in the task is rethrown
    // by co_await, so it passes through this wrapper to awaitTask, which the tests of the strict
    // calls depend on.
    const auto reply = co_await std::move(task);
    // An object counts only if it carries "marker", so an empty or unrelated object shows up as
    // "none", just like a missing one.
    co_return reply && reply->contains(QStringLiteral("marker")) ? QStringLiteral("object")
                                                                 : QStringLiteral("none");
}

// requestShapes splits this value into two yes/no questions, one per header, and checks absence as
// strictly as presence.
enum class Sent {
    Nothing,  // public GET: neither Authorization nor Content-Type
    JsonOnly, // public POST: Content-Type only
    Auth,     // Authorization only
    JsonAuth, // Authorization and Content-Type
};

// One call together with the request it must produce and the texts its result must turn into. The
// rows use aggregate initialization, so the order of the fields matters: a new field goes at the
// end with a default, or every row has to change.
struct Row
{
    // A plain C string because QVERIFY2 takes its message as const char *. The rows use literals,
    // which live as long as the program.
    const char *name;
    // Takes the client as a parameter so that the same row can run against the signed-in client
    // and against the offline one. Each invocation starts a new request.
    std::function<QCoro::Task<QString>(QuarnApi &)> call;
    QByteArray method;
    QString path;
    Sent headers;
    // Compared byte for byte, so spacing and key order count: trimVideo expects end_ms before
    // start_ms although the call passes the start first.
    QByteArray body; // empty: no body (GET)
    // In unscaled milliseconds. The values in use divide evenly by 200 and by 100, so the scaled
    // limits in the timing tests are exact.
    int limitMs;     // 0: none
    // Must not be empty, because the tests take last() as the status of a successful reply. For
    // {200, 201} that is 201, for {200} it is 200.
    QList<int> accepted;
    // The failure text depends on the kind of result. Calls wrapped in listText fail as "list:0",
    // the same as an empty list, while those wrapped in maybeListText fail as "none" and so keep
    // the two cases apart.
    QString success, failure; // result texts
    // Defaults to false, so only the rows whose call throws have to spell it out.
    bool strict = false;      // transport errors reach the caller
};

// One reply that satisfies every row, so the loops need no body per call. Two tasks against one
// entry in the other lists means that a call reading the wrong key, highlights instead of tasks
// for instance, gives "list:1" where "list:2" is expected. The view_count of 7 is what turns into
// "count:7".
const QByteArray kEverything = "{\"marker\":1,\"view_count\":7,\"highlights\":[{\"at_ms\":1}],"
                               "\"tasks\":[{\"id\":\"t\"},{\"id\":\"u\"}],\"references\":[{\"url\":\"x\"}],"
                               "\"viewers\":[{\"viewer\":\"a\"}],\"watchers\":[{\"viewer\":\"b\"}]}";

// Builds the table afresh for each loop. Some calls appear more than once to pin down how an
// argument shapes the body: an empty parent leaves parent_id out, a task time of 0 leaves at_ms
// out, but an empty password is still sent as "" and a cleared expiration as null.
QList<Row> rows()
{
    // Public calls address a video by "abc" and owner calls by "v1". The different ids make a
    // mix-up visible in the path, as in reactionsTimeline, which takes both and picks the owner
    // path only when the second is not empty.
    const QString pub = QStringLiteral("/api/public/videos/abc");
    const QString own = QStringLiteral("/api/videos/v1");
    return {
        {"publicVideo",
         [](QuarnApi &a) { return objectText(a.publicVideo("abc")); },
         "GET",
         pub,
         Sent::Nothing,
         {},
         0,
         {200},
         "object",
         "none",
         true},
        {"postView",
         [](QuarnApi &a) { return countText(a.postView("abc", "k1")); },
         "POST",
         pub + "/view",
         Sent::JsonOnly,
         "{\"anon_key\":\"k1\",\"percent\":100,\"watched_ms\":6000}",
         0,
         {200},
         "count:7",
         "none",
         true},
        {"addComment",
         [](QuarnApi &a) { return objectText(a.addComment("abc", "Nice")); },
         "POST",
         pub + "/comments",
         Sent::JsonOnly,
         "{\"author_name\":\"You\",\"body\":\"Nice\"}",
         0,
         {200, 201},
         "object",
         "none"},
        {"addComment with an empty parent",
         [](QuarnApi &a) { return objectText(a.addComment("abc", "Nice", "")); },
         "POST",
         pub + "/comments",
         Sent::JsonOnly,
         "{\"author_name\":\"You\",\"body\":\"Nice\"}",
         0,
         {200, 201},
         "object",
         "none"},
        {"addComment as a reply",
         [](QuarnApi &a) { return objectText(a.addComment("abc", "Nice", "c7")); },
         "POST",
         pub + "/comments",
         Sent::JsonOnly,
         "{\"author_name\":\"You\",\"body\":\"Nice\",\"parent_id\":\"c7\"}",
         0,
         {200, 201},
         "object",
         "none"},
        {"addReaction",
         [](QuarnApi &a) { return objectText(a.addReaction("abc", "fire", 4200, "k1")); },
         "POST",
         pub + "/reactions",
         Sent::JsonOnly,
         "{\"anon_key\":\"k1\",\"at_ms\":4200,\"emoji\":\"fire\"}",
         0,
         {200, 201},
         "object",
         "none"},
        {"reactionsTimeline public",
         [](QuarnApi &a) { return objectText(a.reactionsTimeline("abc", "")); },
         "GET",
         pub + "/reactions/timeline",
         Sent::Nothing,
         {},
         10000,
         {200},
         "object",
         "none"},
        {"reactionsTimeline owner",
         [](QuarnApi &a) { return objectText(a.reactionsTimeline("abc", "v1")); },
         "GET",
         own + "/reactions/timeline",
         Sent::Auth,
         {},
         10000,
         {200},
         "object",
         "none"},
        {"getTranscript",
         [](QuarnApi &a) { return objectText(a.getTranscript("v1")); },
         "GET",
         own + "/transcript",
         Sent::Auth,
         {},
         0,
         {200},
         "object",
         "none"},
        {"generateTranscript",
         [](QuarnApi &a) { return objectText(a.generateTranscript("v1")); },
         "POST",
         own + "/transcript/generate",
         Sent::JsonAuth,
         "{}",
         60000,
         {200, 201},
         "object",
         "none"},
        {"getSummary",
         [](QuarnApi &a) { return objectText(a.getSummary("v1")); },
         "GET",
         own + "/summary",
         Sent::Auth,
         {},
         10000,
         {200},
         "object",
         "none"},
        {"generateSummary",
         [](QuarnApi &a) { return objectText(a.generateSummary("v1")); },
         "POST",
         own + "/ai/summary",
         Sent::JsonAuth,
         "{}",
         60000,
         {200, 201},
         "object",
         "none"},
        {"getHighlights",
         [](QuarnApi &a) { return listText(a.getHighlights("v1")); },
         "GET",
         own + "/highlights",
         Sent::Auth,
         {},
         10000,
         {200},
         "list:1",
         "list:0"},
        {"generateHighlights",
         [](QuarnApi &a) { return maybeListText(a.generateHighlights("v1")); },
         "POST",
         own + "/ai/highlights",
         Sent::JsonAuth,
         "{}",
         60000,
         {200, 201},
         "list:1",
         "none"},
        {"listTasks",
         [](QuarnApi &a) { return listText(a.listTasks("v1")); },
         "GET",
         own + "/tasks",
         Sent::Auth,
         {},
         0,
         {200},
         "list:2",
         "list:0"},
        {"addTask at 0",
         [](QuarnApi &a) { return objectText(a.addTask("v1", "Ship it", 0)); },
         "POST",
         own + "/tasks",
         Sent::JsonAuth,
         "{\"body\":\"Ship it\"}",
         0,
         {200, 201},
         "object",
         "none"},
        {"addTask at 1500",
         [](QuarnApi &a) { return objectText(a.addTask("v1", "Ship it", 1500)); },
         "POST",
         own + "/tasks",
         Sent::JsonAuth,
         "{\"at_ms\":1500,\"body\":\"Ship it\"}",
         0,
         {200, 201},
         "object",
         "none"},
        {"setTaskDone",
         [](QuarnApi &a) { return boolText(a.setTaskDone("v1", "t3", true)); },
         "PATCH",
         own + "/tasks/t3",
         Sent::JsonAuth,
         "{\"done\":true}",
         0,
         {200},
         "true",
         "false"},
        {"setTaskDone undone",
         [](QuarnApi &a) { return boolText(a.setTaskDone("v1", "t3", false)); },
         "PATCH",
         own + "/tasks/t3",
         Sent::JsonAuth,
         "{\"done\":false}",
         0,
         {200},
         "true",
         "false"},
        {"aiTasks",
         [](QuarnApi &a) { return maybeListText(a.aiTasks("v1")); },
         "POST",
         own + "/ai/tasks",
         Sent::JsonAuth,
         "{}",
         45000,
         {200, 201},
         "list:2",
         "none"},
        {"getDiscussion",
         [](QuarnApi &a) { return objectText(a.getDiscussion("v1")); },
         "GET",
         own + "/ai/discussion",
         Sent::Auth,
         {},
         45000,
         {200},
         "object",
         "none"},
        {"getReferences",
         [](QuarnApi &a) { return listText(a.getReferences("v1")); },
         "GET",
         own + "/references",
         Sent::Auth,
         {},
         10000,
         {200},
         "list:1",
         "list:0"},
        {"getEngagement",
         [](QuarnApi &a) { return objectText(a.getEngagement("v1")); },
         "GET",
         own + "/engagement",
         Sent::Auth,
         {},
         10000,
         {200},
         "object",
         "none"},
        {"getRetentionGraph",
         [](QuarnApi &a) { return objectText(a.getRetentionGraph("v1")); },
         "GET",
         own + "/engagement/graph",
         Sent::Auth,
         {},
         10000,
         {200},
         "object",
         "none"},
        {"getViewers",
         [](QuarnApi &a) { return listText(a.getViewers("v1")); },
         "GET",
         own + "/viewers",
         Sent::Auth,
         {},
         10000,
         {200},
         "list:1",
         "list:0"},
        {"getWatchers",
         [](QuarnApi &a) { return listText(a.getWatchers("v1")); },
         "GET",
         own + "/watchers",
         Sent::Auth,
         {},
         10000,
         {200},
         "list:1",
         "list:0"},
        {"trimVideo",
         [](QuarnApi &a) { return boolText(a.trimVideo("v1", 1000, 65000)); },
         "POST",
         own + "/trim",
         Sent::JsonAuth,
         "{\"end_ms\":65000,\"start_ms\":1000}",
         60000,
         {200},
         "true",
         "false"},
        {"removeSilence",
         [](QuarnApi &a) { return boolText(a.removeSilence("v1")); },
         "POST",
         own + "/remove-silence",
         Sent::JsonAuth,
         "{}",
         60000,
         {200},
         "true",
         "false"},
        {"setPassword",
         [](QuarnApi &a) { return boolText(a.setPassword("v1", "s3cret")); },
         "POST",
         own + "/password",
         Sent::JsonAuth,
         "{\"password\":\"s3cret\"}",
         0,
         {200},
         "true",
         "false"},
        {"setPassword removed",
         [](QuarnApi &a) { return boolText(a.setPassword("v1", "")); },
         "POST",
         own + "/password",
         Sent::JsonAuth,
         "{\"password\":\"\"}",
         0,
         {200},
         "true",
         "false"},
        {"setExpiration",
         [](QuarnApi &a) {
             // The body expected below holds the same text, so the time must be passed on
             // unchanged, with its milliseconds and its Z.
             return boolText(a.setExpiration("v1", QStringLiteral("2026-12-21T22:59:59.000Z")));
         },
         "POST",
         own + "/expiration",
         Sent::JsonAuth,
         "{\"expires_at\":\"2026-12-21T22:59:59.000Z\"}",
         0,
         {200},
         "true",
         "false"},
        {"setExpiration cleared",
         [](QuarnApi &a) { return boolText(a.setExpiration("v1", std::nullopt)); },
         "POST",
         own + "/expiration",
         Sent::JsonAuth,
         "{\"expires_at\":null}",
         0,
         {200},
         "true",
         "false"},
        {"setEmailGate",
         [](QuarnApi &a) { return boolText(a.setEmailGate("v1", "require")); },
         "POST",
         own + "/email-gate",
         Sent::JsonAuth,
         "{\"mode\":\"require\"}",
         0,
         {200},
         "true",
         "false"},
    };
}

// The two-argument form of arg() fills both places in one pass, so a percent sign followed by a
// digit inside the row name or a reply body is not taken for a placeholder.
QString describe(const char *row, const QString &what)
{
    return QStringLiteral("%1: %2").arg(QLatin1String(row), what);
}

} // namespace

// Qt Test runs the private slots in order of declaration: initTestCase once, init before each test
// function and again before each data row. A slot ending in _data only supplies rows to the test
// of the same name.
class TestVideoEndpoints : public QObject
{
    Q_OBJECT
private:
    // Shared by all tests, so scripted replies can outlive the test that set them. Each test
    // therefore scripts the paths it uses before calling them.
    ScriptedServer m_server;
    // Replaced in init, so a time limit scale set by one test does not reach the next.
    std::unique_ptr<QuarnApi> m_api;

private slots:
    void initTestCase() { QVERIFY(m_server.start()); }
    // Order matters here: the exchange must be scripted before the client asks for it, and the log
    // is cleared last so that the sign-in is not counted among a test's requests.
    void init()
    {
        m_api = std::make_unique<QuarnApi>(m_server.baseUrl());
        m_server.on("POST", "/auth/sso-exchange", ScriptedReply::json(200, "{\"access_token\":\"tok\"}"));
        // An empty optional is the successful outcome. The "tok" from the reply is what
        // requestShapes later looks for as "Bearer tok".
        QCOMPARE(awaitTask(m_api->ssoExchange("ABCD2345")), std::nullopt);
        m_server.clearRequests();
    }

    // Sends each row once and compares the recorded request with the table. The result is checked
    // first, since a wrong path or method would already show up there. QVERIFY2 leaves the
    // function on failure, so rows after the first failing one are not run.
    void requestShapes()
    {
        for (const Row &row : rows()) {
            // Cleared per row, so that the count of exactly one below also catches a call that
            // sends a second request.
            m_server.clearRequests();
            m_server.on(row.method, row.path, ScriptedReply::json(row.accepted.last(), kEverything));
            const QString got = awaitTask(row.call(*m_api));
            QVERIFY2(got == row.success, qPrintable(describe(row.name, got)));
            QVERIFY2(m_server.requests().size() == 1, row.name);
            const auto &r = m_server.requests().first();
            QVERIFY2(r.method == row.method, row.name);
            QVERIFY2(r.path == row.path, qPrintable(describe(row.name, r.path)));
            // Splits the enum into two flags: Auth gives true and false, JsonOnly false and true,
            // Nothing false twice. The client is signed in for all rows, so a public row also
            // proves that the token is not sent where it is not wanted.
            const bool auth = row.headers == Sent::Auth || row.headers == Sent::JsonAuth;
            const bool json = row.headers == Sent::JsonOnly || row.headers == Sent::JsonAuth;
            QVERIFY2(r.hasHeader("authorization") == auth, row.name);
            if (auth)
                QVERIFY2(r.header("authorization") == "Bearer tok", row.name);
            QVERIFY2(r.hasHeader("content-type") == json, row.name);
            if (json)
                QVERIFY2(r.header("content-type") == "application/json", row.name);
            // For GET rows the expected body is empty, so this also checks that nothing is sent
            // along.
            QVERIFY2(r.body == row.body, qPrintable(describe(row.name, QString::fromUtf8(r.body))));
        }
    }

    // Runs each row against a range of statuses and expects success only for those listed in
    // accepted. For example, 201 is a success for addComment but a failure for getSummary. The
    // strict rows must give "none" here and not throw, because a refused status is an ordinary
    // result for them.
    void acceptedStatuses()
    {
        for (const Row &row : rows()) {
            for (int status : {200, 201, 204, 302, 400, 401, 500}) {
                // The body is complete whatever the status, so a failure can only come from the
                // status and not from missing data.
                m_server.on(row.method, row.path, ScriptedReply::json(status, kEverything));
                const QString got = awaitTask(row.call(*m_api));
                const QString want = row.accepted.contains(status) ? row.success : row.failure;
                QVERIFY2(got == want,
                         qPrintable(describe(row.name, QString("%1 gave %2").arg(status).arg(got))));
            }
        }
    }

    void timeLimits()
    {
        // Time limits scaled to a two-hundredth: a hanging reply fails, and not before nine tenths
        // of its limit (a coarse timer may fire up to 5% early), which tells 10, 45 and 60 s apart;
        // a call without a limit still reads a reply that takes longer than any scaled limit.
        m_api->setTimeLimitScaleForTesting(0.005);
        for (const Row &row : rows()) {
            // Only rows with a limit get the hanging reply. Without a limit, the call would have
            // nothing to end it.
            if (row.limitMs) {
                m_server.on(row.method, row.path, ScriptedReply::noAnswer());
                QElapsedTimer t;
                t.start();
                const QString got = awaitTask(row.call(*m_api));
                QVERIFY2(got == row.failure, qPrintable(describe(row.name, got)));
                // Integer arithmetic: 10000 gives 50 and then 45 ms, 45000 gives 225 and then 202
                // ms, 60000 gives 300 and then 270 ms. A 60 s call wrongly limited to 45 s would
                // fail near 225 ms, short of the required 270.
                QVERIFY2(t.elapsed() >= row.limitMs / 200 * 9 / 10,
                         qPrintable(describe(row.name, QString("failed after %1 ms").arg(t.elapsed()))));
            } else {
                ScriptedReply slow = ScriptedReply::json(row.accepted.last(), kEverything);
                // Must stay above 300 ms, the longest scaled limit (60000 / 200). Otherwise a call
                // that has a limit by mistake could still pass. Raise it if a row with a longer
                // limit is added.
                slow.delayMs = 350;
                m_server.on(row.method, row.path, slow);
                QVERIFY2(awaitTask(row.call(*m_api)) == row.success, row.name);
            }
        }
    }

    // Complements timeLimits, which checks only that a call does not give up too early. Here a
    // complete, acceptable reply arrives too late and must be dropped.
    void limitsAreNotLonger()
    {
        // Scaled to a hundredth: a reply that comes a quarter after the limit is a failure, which
        // tells 10 s from 45 s and 45 s from 60 s.
        m_api->setTimeLimitScaleForTesting(0.01);
        for (const Row &row : rows()) {
            if (!row.limitMs)
                continue;
            ScriptedReply late = ScriptedReply::json(row.accepted.last(), kEverything);
            // Gives 125 ms for 10 s, 562 ms for 45 s and 750 ms for 60 s, against scaled limits of
            // 100, 450 and 600 ms. A 45 s call wrongly given 60 s would still be waiting at 562
            // ms, read the reply and fail the check.
            late.delayMs = row.limitMs / 100 * 5 / 4;
            m_server.on(row.method, row.path, late);
            const QString got = awaitTask(row.call(*m_api));
            QVERIFY2(got == row.failure, qPrintable(describe(row.name, got)));
        }
    }

    void transportErrors()
    {
        // publicVideo and postView let the error through; every other call gives its failure value.
        ScriptedServer closed;
        // The server is started only to obtain a real address. The client takes that address
        // before the stop, after which nothing answers there and the requests fail at the
        // connection, without any status.
        QVERIFY(closed.start());
        QuarnApi offline(closed.baseUrl());
        closed.stop();
        for (const Row &row : rows()) {
            if (row.strict) {
                // Matches the type as well: an exception other than ApiError fails the test.
                QVERIFY_THROWS_EXCEPTION(ApiError, awaitTask(row.call(offline)));
            } else {
                const QString got = awaitTask(row.call(offline));
                QVERIFY2(got == row.failure, qPrintable(describe(row.name, got)));
            }
        }
    }

    // With an accepted status, a body that is not a JSON object is an error for these calls,
    // whether it is valid JSON of another kind ("[]") or no JSON at all ("<html>"). With a refused
    // status the body does not matter and the result is simply empty.
    void unreadableRepliesOfTheStrictCalls()
    {
        m_server.on("GET", "/api/public/videos/abc", ScriptedReply::json(200, "[]"));
        QVERIFY_THROWS_EXCEPTION(ApiError, awaitTask(m_api->publicVideo("abc")));
        m_server.on("POST", "/api/public/videos/abc/view", ScriptedReply::json(200, "<html>"));
        QVERIFY_THROWS_EXCEPTION(ApiError, awaitTask(m_api->postView("abc", "k")));
        m_server.on("POST", "/api/public/videos/abc/view", ScriptedReply::json(500, "<html>"));
        QCOMPARE(awaitTask(m_api->postView("abc", "k")), std::nullopt); // a status is not an error
    }

    // The extra key and the nested parts must survive, so the call may not pick out or rename
    // known fields. Comparing parsed objects leaves key order and spacing out of it.
    void publicVideoGivesTheReplyAsItIs()
    {
        const QByteArray reply =
            "{\"video\":{\"title\":\"Demo\",\"view_count\":3},\"comments\":[{\"id\":\"c1\"}],"
            "\"reactions\":[],\"extra\":true}";
        m_server.on("GET", "/api/public/videos/abc", ScriptedReply::json(200, reply));
        QCOMPARE(awaitTask(m_api->publicVideo("abc")), QJsonDocument::fromJson(reply).object());
    }

    // A number and a numeric text both count, and a missing key reads as 0. An empty optional is
    // not among the expected results, since it stands for a refused status.
    void viewCountIsReadLeniently_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<qint64>("count");
        QTest::newRow("integer") << QByteArray("{\"view_count\":12}") << qint64(12);
        QTest::newRow("text") << QByteArray("{\"view_count\":\"41\"}") << qint64(41);
        QTest::newRow("missing") << QByteArray("{}") << qint64(0);
    }
    // Wrapping the expected count in an optional makes the comparison demand a value: a reply
    // without view_count must give 0, not an empty result.
    void viewCountIsReadLeniently()
    {
        QFETCH(QByteArray, reply);
        QFETCH(qint64, count);
        m_server.on("POST", "/api/public/videos/abc/view", ScriptedReply::json(200, reply));
        QCOMPARE(awaitTask(m_api->postView("abc", "k")), std::optional<qint64>(count));
    }

    // Generating calls tell two cases apart: a null or missing list is an empty result, while a
    // value of the wrong type, or a reply that is no object, is a failure. Reading calls give an
    // empty list for all four rows.
    void generatedListsThatAreNotLists_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QString>("generated"); // generateHighlights and aiTasks
        QTest::addColumn<QString>("read");      // getHighlights and listTasks
        QTest::newRow("null") << QByteArray("{\"highlights\":null,\"tasks\":null}")
                              << QStringLiteral("list:0") << QStringLiteral("list:0");
        QTest::newRow("missing") << QByteArray("{}") << QStringLiteral("list:0") << QStringLiteral("list:0");
        QTest::newRow("text") << QByteArray("{\"highlights\":\"x\",\"tasks\":\"x\"}")
                              << QStringLiteral("none") << QStringLiteral("list:0");
        QTest::newRow("not an object")
            << QByteArray("[]") << QStringLiteral("none") << QStringLiteral("list:0");
    }
    // Replies carry 201 on the generating paths and 200 on the reading ones, since the reading
    // calls accept only 200. With a refused status the expected "list:0" would come out without
    // the body ever being looked at.
    void generatedListsThatAreNotLists()
    {
        QFETCH(QByteArray, reply);
        QFETCH(QString, generated);
        QFETCH(QString, read);
        for (const char *path : {"/api/videos/v1/ai/highlights", "/api/videos/v1/ai/tasks"})
            m_server.on("POST", path, ScriptedReply::json(201, reply));
        for (const char *path : {"/api/videos/v1/highlights", "/api/videos/v1/tasks"})
            m_server.on("GET", path, ScriptedReply::json(200, reply));
        QCOMPARE(awaitTask(maybeListText(m_api->generateHighlights("v1"))), generated);
        QCOMPARE(awaitTask(maybeListText(m_api->aiTasks("v1"))), generated);
        QCOMPARE(awaitTask(listText(m_api->getHighlights("v1"))), read);
        QCOMPARE(awaitTask(listText(m_api->listTasks("v1"))), read);
    }

    // The item must come back whole, including the "other" key, so the call may not reduce it to
    // known fields.
    void generatedItemsAreHandedOnAsTheyAre()
    {
        m_server.on(
            "POST", "/api/videos/v1/ai/tasks",
            ScriptedReply::json(200, QByteArray("{\"tasks\":[{\"id\":\"t1\",\"body\":\"Fix\",\"done\":false,"
                                                "\"at_ms\":900,\"other\":1}]}")));
        const auto tasks = awaitTask(m_api->aiTasks("v1"));
        // Checked before the list is used, because reading through an empty optional is undefined.
        // QVERIFY leaves the test at this point.
        QVERIFY(tasks);
        QCOMPARE(tasks->size(), 1);
        QCOMPARE(tasks->first(), QJsonDocument::fromJson("{\"id\":\"t1\",\"body\":\"Fix\",\"done\":false,"
                                                         "\"at_ms\":900,\"other\":1}")
                                     .object());
    }

    // Building the address needs no request. A slash at the end of the base address must not lead
    // to a double one, and the base without a slash must still get one before "api". The hyphen
    // and underscore in the id stay as they are.
    void streamUrlIsAnAddressOnly()
    {
        QuarnApi withSlash(QStringLiteral("https://videos.example.com/"));
        QCOMPARE(withSlash.streamUrl("aB3-x_9"),
                 QStringLiteral("https://videos.example.com/api/public/videos/aB3-x_9/stream"));
        QCOMPARE(m_api->streamUrl("abc"), m_server.baseUrl() + "/api/public/videos/abc/stream");
        // Works because init emptied the log after signing in.
        QCOMPARE(m_server.requests().size(), 0);
    }
};

// Creates a QCoreApplication, which provides the event loop for the network calls without needing
// a display. The .moc file has to be included below because the Q_OBJECT class is defined in a
// source file and not in a header.
QTEST_GUILESS_MAIN(TestVideoEndpoints)
#include "test_video_endpoints.moc"
