/*
 * Checks the HTTP client without any widgets: which headers and body a call sends, which replies
 * count as success, and how time, idle and size limits end a request. The tests start QCoro tasks
 * and block on them through run, then look at the returned value, the session held by the client
 * and the requests the scripted server recorded. The server is shared by all tests, while init
 * gives each one a new client without a token and an empty request log. Tests that need a token
 * call signIn first, which performs a real exchange and then clears the log again.
 */
#include "app/service/quarn_api.h"
#include "tests/support/await_task.h"
#include "tests/support/scripted_server.h"

#include <QCoroTask>
#include <QJsonArray>
#include <QTemporaryFile>
#include <QTest>

using namespace zorva;
using zorva::testing::ScriptedReply;
using zorva::testing::ScriptedServer;

using namespace std::chrono_literals;

namespace {

// Waits until the task has finished and hands back its result, so a test can treat an asynchronous
// call as an ordinary function.
template <typename T> T run(QCoro::Task<T> task)
{
    return zorva::testing::awaitTask(std::move(task));
}

// Picks the client method that perform calls: fetchList, fetchObject or fetchOk.
enum class Kind { List, Object, Ok };

// Brings the three result types to one shape, so a single table of replies can cover them all.
struct Outcome
{
    bool failed = false; // the failure value came back
    int items = -1;      // for lists
};

// Translates each method's own failure value into Outcome::failed: an empty list, an empty
// optional or false. A list that is really empty therefore counts as failed too, so a successful
// list row needs at least one record. For example, two videos give {false, 2}, and an accepted
// fetchOk gives {false, -1}.
Outcome perform(QuarnApi &client, Kind kind, const ApiCall &call)
{
    switch (kind) {
    case Kind::List: {
        // Lists are read from the key "videos", so the replies in the table have to use that name.
        const auto items = run(client.fetchList(call, QStringLiteral("videos")));
        return {items.isEmpty(), int(items.size())};
    }
    case Kind::Object:
        return {!run(client.fetchObject(call)).has_value(), -1};
    case Kind::Ok:
        return {!run(client.fetchOk(call)), -1};
    }
    return {};
}

} // namespace

// Qt Test stores table columns as QVariant, so these types must be known to the meta-type system
// before addColumn and QFETCH use them.
Q_DECLARE_METATYPE(Kind)
Q_DECLARE_METATYPE(ApiCall)
Q_DECLARE_METATYPE(ScriptedReply)

class TestQuarnApi : public QObject
{
    Q_OBJECT
private:
    ScriptedServer m_server;
    std::unique_ptr<QuarnApi> m_client;

    // Signs in against the scripted server so the session has a token.
    void signIn(const QString &token = QStringLiteral("tok-1"))
    {
        // The values matter to later checks: the display name tests expect "Ann" with the
        // automatic flag set as their starting point.
        m_server.on("POST", "/auth/sso-exchange",
                    ScriptedReply::json(200, QJsonDocument(QJsonObject{{"access_token", token},
                                                                       {"user_id", "u1"},
                                                                       {"role", "member"},
                                                                       {"display_name", "Ann"},
                                                                       {"display_name_auto", true}})));
        // An empty optional means success; otherwise ssoExchange returns the message for the user.
        QCOMPARE(run(m_client->ssoExchange(QStringLiteral("abcd2345"))), std::nullopt);
        // Drops the exchange from the log, so that requests().first() is the call under test.
        m_server.clearRequests();
    }

private slots:
    void initTestCase() { QVERIFY(m_server.start()); }

    void init()
    {
        // The slash is added so that each test runs with an address the client has to tidy;
        // headersBeforeSignIn checks the outcome.
        m_client = std::make_unique<QuarnApi>(m_server.baseUrl() + "/");
        m_server.clearRequests();
    }

    void headersBeforeSignIn()
    {
        const Headers auth = m_client->authHeaders();
        QCOMPARE(auth.size(), 1);
        QCOMPARE(auth[0].first, QByteArray("Authorization"));
        // The header exists even without a token; only the part after "Bearer " is empty.
        QCOMPARE(auth[0].second, QByteArray("Bearer "));
        QCOMPARE(m_client->jsonAuthHeaders().size(), 2);
        QCOMPARE(m_client->baseUrl(), m_server.baseUrl()); // the trailing slash is dropped
    }

    // Each row pairs a call with the exact headers and body the server must see. A call that names
    // no header kind is private and carries the token; HeaderKind::None sends neither header, and
    // JsonOnly sends the content type without the token.
    void headersPerCallKind_data()
    {
        QTest::addColumn<ApiCall>("call");
        QTest::addColumn<QByteArray>("authorization"); // empty: must be absent
        QTest::addColumn<QByteArray>("contentType");   // empty: must be absent
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("private GET") << ApiCall::get("/api/videos") << QByteArray("Bearer tok-1")
                                     << QByteArray() << QByteArray();
        // The dash in the name is outside ASCII, so the row also checks that the body goes out as
        // plain UTF-8 rather than as an escape sequence.
        QTest::newRow("private POST")
            << ApiCall::post("/api/folders", {{"name", "Q1 — plans"}}) << QByteArray("Bearer tok-1")
            << QByteArray("application/json") << QByteArray(R"({"name":"Q1 — plans"})");
        // A POST without data still sends an empty JSON object, not an empty body.
        QTest::newRow("private POST, no data") << ApiCall::post("/api/x", {}) << QByteArray("Bearer tok-1")
                                               << QByteArray("application/json") << QByteArray("{}");
        QTest::newRow("private PATCH")
            << ApiCall::patch("/api/x", {{"done", true}}) << QByteArray("Bearer tok-1")
            << QByteArray("application/json") << QByteArray(R"({"done":true})");
        QTest::newRow("public GET") << ApiCall::get("/api/public/videos/s1", HeaderKind::None) << QByteArray()
                                    << QByteArray() << QByteArray();
        QTest::newRow("public POST") << ApiCall::post("/api/public/videos/s1/view", {{"viewer_key", "k"}},
                                                      HeaderKind::JsonOnly)
                                     << QByteArray() << QByteArray("application/json")
                                     << QByteArray(R"({"viewer_key":"k"})");
    }
    void headersPerCallKind()
    {
        QFETCH(ApiCall, call);
        QFETCH(QByteArray, authorization);
        QFETCH(QByteArray, contentType);
        QFETCH(QByteArray, body);
        // Signs in for the public rows as well. Without a token in the session, a missing
        // authorization header would not prove that public calls leave it out.
        signIn();
        m_server.on(call.method, call.path, ScriptedReply::json(200, "{}"));
        run(m_client->send(call));
        QCOMPARE(m_server.requests().size(), 1);
        const auto &request = m_server.requests().first();
        QCOMPARE(request.method, call.method);
        QCOMPARE(request.path, call.path);
        // Presence and value are checked separately, so a header that is sent but empty does not
        // pass for an absent one.
        QCOMPARE(request.hasHeader("authorization"), !authorization.isEmpty());
        QCOMPARE(request.header("authorization"), authorization);
        QCOMPARE(request.hasHeader("content-type"), !contentType.isEmpty());
        QCOMPARE(request.header("content-type"), contentType); // exactly, without a charset
        QCOMPARE(request.body, body);
    }

    void queryIsEncodedPathIsNot()
    {
        ApiCall call = ApiCall::get("/api/videos/v1/x");
        // The ampersand would split the value into two parameters if it were not encoded; the
        // server has to read it back as one.
        call.query.addQueryItem("q", "demo & more");
        m_server.on("GET", "/api/videos/v1/x", ScriptedReply::json(200, "{}"));
        run(m_client->send(call));
        QCOMPARE(m_server.requests().first().query.queryItemValue("q", QUrl::FullyDecoded),
                 QStringLiteral("demo & more"));
    }

    // Rows give the method, the call, the scripted reply, and whether the failure value is
    // expected. The last column is the number of list items, or -1 where the result is not a list.
    void statusesAndBodies_data()
    {
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<ApiCall>("call");
        QTest::addColumn<ScriptedReply>("reply");
        QTest::addColumn<bool>("failed");
        QTest::addColumn<int>("items");
        const auto get = ApiCall::get("/api/videos");
        // Creating may answer 200 or 201, so both are accepted here; the plain calls beside it
        // take only 200.
        const auto create = ApiCall::post("/api/folders", {}).accept({200, 201});
        const auto ok = ApiCall::post("/api/folders/f/x", {});
        const QByteArray two = R"({"videos":[{"id":"a"},{"id":"b"}]})";
        QTest::newRow("list 200") << Kind::List << get << ScriptedReply::json(200, two) << false << 2;
        QTest::newRow("list key missing") << Kind::List << get << ScriptedReply::json(200, "{}") << true << 0;
        QTest::newRow("list key null")
            << Kind::List << get << ScriptedReply::json(200, R"({"videos":null})") << true << 0;
        QTest::newRow("list key not a list")
            << Kind::List << get << ScriptedReply::json(200, R"({"videos":{"id":"a"}})") << true << 0;
        QTest::newRow("list reply not an object")
            << Kind::List << get << ScriptedReply::json(200, "[1]") << true << 0;
        QTest::newRow("GET 201 fails") << Kind::List << get << ScriptedReply::json(201, two) << true << 0;
        QTest::newRow("GET 304 fails") << Kind::List << get << ScriptedReply::json(304, "") << true << 0;
        // The body holds two valid videos, yet the result is empty: the status is judged before
        // the content counts.
        QTest::newRow("GET 401 fails") << Kind::List << get << ScriptedReply::json(401, two) << true << 0;
        // The reply names another address. The call must fail rather than follow it, and the
        // request count at the end of the test would show a second request.
        ScriptedReply redirect = ScriptedReply::json(302, two);
        redirect.headers.append(qMakePair(QByteArray("Location"), QByteArray("/api/elsewhere")));
        QTest::newRow("redirect fails") << Kind::List << get << redirect << true << 0;
        QTest::newRow("create 201") << Kind::Object << create << ScriptedReply::json(201, R"({"id":"f"})")
                                    << false << -1;
        QTest::newRow("create 200") << Kind::Object << create << ScriptedReply::json(200, R"({"id":"f"})")
                                    << false << -1;
        // Fails on the status, which is not among the accepted ones, and there would be no object
        // to read either.
        QTest::newRow("create 204") << Kind::Object << create << ScriptedReply::json(204, "") << true << -1;
        QTest::newRow("object not JSON")
            << Kind::Object << create << ScriptedReply::json(200, "<html>") << true << -1;
        QTest::newRow("object is a list")
            << Kind::Object << create << ScriptedReply::json(200, "[]") << true << -1;
        // fetchOk looks at the status alone, so an empty body is fine.
        QTest::newRow("ok 200") << Kind::Ok << ok << ScriptedReply::json(200, "") << false << -1;
        QTest::newRow("ok 201 not accepted") << Kind::Ok << ok << ScriptedReply::json(201, "") << true << -1;
        // Works on a copy, so the shared call keeps accepting 200 only, as the row above expects.
        QTest::newRow("ok 201 accepted")
            << Kind::Ok << ApiCall(ok).accept({200, 201}) << ScriptedReply::json(201, "") << false << -1;
        QTest::newRow("ok 500") << Kind::Ok << ok << ScriptedReply::json(500, "") << true << -1;
    }
    void statusesAndBodies()
    {
        QFETCH(Kind, kind);
        QFETCH(ApiCall, call);
        QFETCH(ScriptedReply, reply);
        QFETCH(bool, failed);
        QFETCH(int, items);
        m_server.on(call.method, call.path, reply);
        const Outcome outcome = perform(*m_client, kind, call);
        QCOMPARE(outcome.failed, failed);
        // Rows with -1 have no list, so there is no count to compare.
        if (items >= 0)
            QCOMPARE(outcome.items, items);
        QCOMPARE(m_server.requests().size(), 1); // never retried
    }

    void timeLimitCountsFromTheStart()
    {
        // The reply comes after 600 ms; a limit of 300 ms has passed by then.
        ScriptedReply slow = ScriptedReply::json(200, R"({"videos":[{"id":"a"}]})");
        slow.delayMs = 600;
        m_server.on("GET", "/api/slow", slow);
        // Running out of time looks like any other failure to a caller that is not strict: the
        // list is empty and nothing is thrown.
        QVERIFY(run(m_client->fetchList(ApiCall::get("/api/slow").within(300ms), "videos")).isEmpty());
        // Without a limit the same reply is read.
        QCOMPARE(run(m_client->fetchList(ApiCall::get("/api/slow"), "videos")).size(), 1);
    }

    void hangingServerHitsTheLimit()
    {
        m_server.on("GET", "/api/hang", ScriptedReply::noAnswer());
        const HttpResult r = run(m_client->send(ApiCall::get("/api/hang").within(200ms)));
        // No reply came, so the result is marked as not reached, and the error text names the
        // limit that ended the wait.
        QVERIFY(!r.reached);
        QVERIFY(r.error.contains("200 ms"));
    }

    void silentServiceEndsAfterTheIdleLimit()
    {
        // 30 s without a byte (300 ms here): the sign-in says the service could not be reached
        // instead of waiting for ever.
        m_client->setIdleLimitForTesting(std::chrono::milliseconds(300));
        m_server.on("POST", "/auth/sso-exchange", ScriptedReply::noAnswer());
        const auto message = run(m_client->ssoExchange("ABCD2345"));
        // The optional is tested first, because an empty one would mean that the sign-in had
        // succeeded.
        QVERIFY(message && message->startsWith("Could not reach "));
        m_client->setIdleLimitForTesting(kIdleLimit);
    }

    // Of the six entries, the number, the string, the null and the inner list are dropped. The two
    // objects stay in their original order, and the list as a whole does not fail.
    void listItemsThatAreNoRecordsAreSkipped()
    {
        m_server.on("GET", "/api/mixed",
                    ScriptedReply::json(200, R"({"videos":[1,"x",{"id":"a"},null,[],{"id":"b"}]})"));
        const QList<QJsonObject> items = run(m_client->fetchList(ApiCall::get("/api/mixed"), "videos"));
        QCOMPARE(items.size(), 2);
        QCOMPARE(items.at(0).value("id").toString(), QStringLiteral("a"));
        QCOMPARE(items.at(1).value("id").toString(), QStringLiteral("b"));
    }

    void oversizedRepliesAreNotRead()
    {
        // The padding alone is 1024 bytes above the limit, so the reply is too large whatever the
        // JSON around it adds.
        const QByteArray big = "{\"pad\":\"" + QByteArray(kReplyLimit + 1024, 'x') + "\"}";
        m_server.on("GET", "/api/big", ScriptedReply::json(200, big));
        HttpResult r = run(m_client->send(ApiCall::get("/api/big")));
        QVERIFY(!r.reached);
        QVERIFY2(r.error.contains("larger than"), qPrintable(r.error));
        // No part of the oversized reply is handed on, so a caller cannot mistake a cut-off body
        // for a whole one.
        QVERIFY(r.body.isEmpty());
        QCOMPARE(run(m_client->fetchObject(ApiCall::get("/api/big"))), std::nullopt);
        // A call's own limit, either side of it.
        m_server.on("GET", "/api/small", ScriptedReply::json(200, R"({"a":"0123456789"})"));
        // The body is 18 bytes long, so a limit of 10 stops it and a limit of 100 lets it through.
        QVERIFY(!run(m_client->send(ApiCall::get("/api/small").upTo(10))).reached);
        QVERIFY(run(m_client->send(ApiCall::get("/api/small").upTo(100))).reached);
    }

    void strictCallsLetErrorsThrough()
    {
        m_server.on("GET", "/api/hang", ScriptedReply::noAnswer());
        m_server.on("GET", "/api/garbage", ScriptedReply::json(200, "not json"));
        m_server.on("GET", "/api/wrong", ScriptedReply::json(200, R"({"videos":"x"})"));
        m_server.on("GET", "/api/missing", ScriptedReply::json(404, "{}"));

        // Runs a task and reports the kind of ApiError it threw, or an empty optional when it
        // threw none. Empty therefore does not mean that the call succeeded, only that the
        // failure, if there was one, came back as a value.
        const auto kindOf = [](auto &&task) -> std::optional<ApiError::Kind> {
            try {
                zorva::testing::awaitTask(std::move(task));
            } catch (const ApiError &e) {
                return e.kind();
            }
            return std::nullopt;
        };
        QCOMPARE(kindOf(m_client->fetchList(ApiCall::get("/api/hang").within(200ms).strict(), "videos")),
                 ApiError::Kind::Transport);
        // Text that is not JSON and, in the next check, JSON whose "videos" is not a list are
        // reported as the same kind of error.
        QCOMPARE(kindOf(m_client->fetchList(ApiCall::get("/api/garbage").strict(), "videos")),
                 ApiError::Kind::Decode);
        QCOMPARE(kindOf(m_client->fetchList(ApiCall::get("/api/wrong").strict(), "videos")),
                 ApiError::Kind::Decode);
        QCOMPARE(kindOf(m_client->fetchObject(ApiCall::get("/api/garbage").strict())),
                 ApiError::Kind::Decode);
        // An unexpected status of a strict list is no empty list either.
        QCOMPARE(kindOf(m_client->fetchList(ApiCall::get("/api/missing").strict(), "videos")),
                 ApiError::Kind::Status);
        // For a strict object call it is still the plain failure value.
        QCOMPARE(kindOf(m_client->fetchObject(ApiCall::get("/api/missing").strict())), std::nullopt);
        // And so is a transport error for a call that is not strict.
        QCOMPARE(kindOf(m_client->fetchList(ApiCall::get("/api/hang").within(200ms), "videos")),
                 std::nullopt);
    }

    void exchangeSucceeds()
    {
        m_server.on("POST", "/auth/sso-exchange",
                    ScriptedReply::json(200,
                                        R"({"access_token":"secret-token","user_id":"u9","role":"owner",)"
                                        R"("display_name":"Ann Lee","display_name_auto":true})"));
        QCOMPARE(run(m_client->ssoExchange(" abcd2345 ")), std::nullopt);
        const auto &request = m_server.requests().first();
        QCOMPARE(request.body, QByteArray(R"({"code":"ABCD2345"})"));
        // The exchange is what obtains the token, so the request goes out without an authorization
        // header.
        QVERIFY(!request.hasHeader("authorization"));
        QCOMPARE(request.header("content-type"), QByteArray("application/json"));
        QCOMPARE(m_client->accessToken(), QStringLiteral("secret-token"));
        QCOMPARE(m_client->userId(), QStringLiteral("u9"));
        QCOMPARE(m_client->role(), QStringLiteral("owner"));
        QCOMPARE(m_client->displayName(), QStringLiteral("Ann Lee"));
        QVERIFY(m_client->displayNameAuto());
        // The headers follow the session at once; the new token is used without building another
        // client.
        QCOMPARE(m_client->authHeaders()[0].second, QByteArray("Bearer secret-token"));
    }

    void exchangeFailures_data()
    {
        QTest::addColumn<ScriptedReply>("reply");
        QTest::addColumn<QString>("message");
        QTest::newRow("401") << ScriptedReply::json(401, "{}")
                             << "Invalid or expired code -- try Sign in again.";
        // The token in the body is usable, but the exchange accepts 200 only, so the status
        // decides.
        QTest::newRow("201") << ScriptedReply::json(201, R"({"access_token":"t"})")
                             << "Sign in failed (HTTP 201).";
        QTest::newRow("500") << ScriptedReply::json(500, "") << "Sign in failed (HTTP 500).";
        const QString unexpected = "Sign in failed -- unexpected response from the server.";
        QTest::newRow("empty token") << ScriptedReply::json(200, R"({"access_token":""})") << unexpected;
        // A number is not converted to text; a token of the wrong type fails just as an empty or
        // absent one does.
        QTest::newRow("token not text") << ScriptedReply::json(200, R"({"access_token":12})") << unexpected;
        QTest::newRow("no token") << ScriptedReply::json(200, R"({"user_id":"u"})") << unexpected;
        QTest::newRow("not JSON") << ScriptedReply::json(200, "<html>") << unexpected;
        QTest::newRow("a list") << ScriptedReply::json(200, "[]") << unexpected;
    }
    void exchangeFailures()
    {
        QFETCH(ScriptedReply, reply);
        QFETCH(QString, message);
        m_server.on("POST", "/auth/sso-exchange", reply);
        QCOMPARE(run(m_client->ssoExchange("ABCD2345")), std::optional<QString>(message));
        QCOMPARE(m_client->accessToken(), QString()); // the session stays empty
        QCOMPARE(m_client->userId(), QString());
    }

    void exchangeUnreachable()
    {
        // Starting and stopping a server yields an address where nothing listens any more, without
        // fixing a port number in the test.
        ScriptedServer closed;
        QVERIFY(closed.start());
        const QString base = closed.baseUrl();
        closed.stop();
        QuarnApi client(base);
        QCOMPARE(
            run(client.ssoExchange("ABCD2345")),
            std::optional<QString>("Could not reach " + base + " -- check your connection and try again."));
    }

    void laterExchangeReplacesTheWholeSession()
    {
        signIn("first");
        // The second reply holds nothing but a token. The user id, role and automatic flag of the
        // first session must be cleared, not carried over, or two sign-ins would be mixed in one
        // session.
        m_server.on("POST", "/auth/sso-exchange", ScriptedReply::json(200, R"({"access_token":"second"})"));
        QCOMPARE(run(m_client->ssoExchange("ABCD2345")), std::nullopt);
        QCOMPARE(m_client->accessToken(), QStringLiteral("second"));
        QCOMPARE(m_client->userId(), QString());
        QCOMPARE(m_client->role(), QString());
        QVERIFY(!m_client->displayNameAuto());
    }

    void displayNameSaved_data()
    {
        QTest::addColumn<QByteArray>("replyBody");
        QTest::addColumn<QString>("stored");
        QTest::newRow("server's name") << QByteArray(R"({"display_name":"Ann L."})") << "Ann L.";
        // The reply may leave the name out or send null; the name that was sent is then taken as
        // stored.
        QTest::newRow("null keeps the sent name") << QByteArray(R"({"display_name":null})") << "Ann Lee";
        QTest::newRow("missing keeps the sent name") << QByteArray(R"({"id":"u1"})") << "Ann Lee";
    }
    void displayNameSaved()
    {
        QFETCH(QByteArray, replyBody);
        QFETCH(QString, stored);
        // Starts from "Ann" with the automatic flag set, so the checks at the end show a real
        // change.
        signIn();
        m_server.on("PATCH", "/auth/me", ScriptedReply::json(200, replyBody));
        QCOMPARE(run(m_client->updateDisplayName("Ann Lee")), std::nullopt);
        const auto &request = m_server.requests().first();
        QCOMPARE(request.method, QByteArray("PATCH"));
        QCOMPARE(request.body, QByteArray(R"({"display_name":"Ann Lee"})"));
        QCOMPARE(request.header("authorization"), QByteArray("Bearer tok-1"));
        QCOMPARE(request.header("content-type"), QByteArray("application/json"));
        QCOMPARE(m_client->displayName(), stored);
        // A name the user has saved no longer counts as automatic, although signIn had set the
        // flag.
        QVERIFY(!m_client->displayNameAuto());
    }

    void displayNameFailures()
    {
        signIn();
        m_server.on("PATCH", "/auth/me", ScriptedReply::json(500, "{}"));
        QCOMPARE(run(m_client->updateDisplayName("Bob")),
                 std::optional<QString>("Could not save your name (HTTP 500)."));
        // A failed save leaves both the name and the flag as they were before the call.
        QCOMPARE(m_client->displayName(), QStringLiteral("Ann"));
        QVERIFY(m_client->displayNameAuto());

        // Here the status is 200 but the body cannot be used: a list in place of an object, and a
        // number in place of a name. Such replies raise ApiError instead of returning a message,
        // and the stored name stays the same.
        for (const QByteArray &body : {QByteArray("[]"), QByteArray(R"({"display_name":5})")}) {
            m_server.on("PATCH", "/auth/me", ScriptedReply::json(200, body));
            QVERIFY_THROWS_EXCEPTION(ApiError, zorva::testing::awaitTask(m_client->updateDisplayName("Bob")));
            QCOMPARE(m_client->displayName(), QStringLiteral("Ann"));
        }

        ScriptedServer closed;
        QVERIFY(closed.start());
        const QString base = closed.baseUrl();
        closed.stop();
        // A separate client that never signed in is enough here, since the connection fails before
        // any reply could matter.
        QuarnApi offline(base);
        QCOMPARE(run(offline.updateDisplayName("Bob")),
                 std::optional<QString>("Could not reach " + base + " -- your name was not saved."));
    }

    void uploadStreamsTheFileWithItsLength()
    {
        QTemporaryFile file;
        QVERIFY(file.open());
        // At 300 KiB, or 307200 bytes, the file is far larger than the JSON bodies that the other
        // tests send.
        QByteArray bytes(300 * 1024, '\0');
        for (int i = 0; i < bytes.size(); ++i)
            bytes[i] = char(i * 7);
        file.write(bytes);
        // The client opens the file by name, so the bytes must have left this object's buffer
        // first. The file is deleted when the object goes out of scope, after the upload has
        // finished.
        file.flush();
        signIn();
        ApiCall call = ApiCall::post("/api/videos/v1/upload", {}, HeaderKind::UploadVideo);
        // A post starts out with a JSON body even when its data is empty, so that body is removed
        // and the file takes its place.
        call.body.reset();
        call.uploadFile = file.fileName();
        m_server.on("POST", "/api/videos/v1/upload", ScriptedReply::json(200, "{}"));
        QVERIFY(run(m_client->fetchOk(call)));
        const auto &request = m_server.requests().first();
        QCOMPARE(request.header("content-type"), QByteArray("video/mp4"));
        QCOMPARE(request.header("authorization"), QByteArray("Bearer tok-1"));
        // The length is announced in advance and must equal the file size, which also shows that
        // no form wrapping is added around the bytes.
        QCOMPARE(request.header("content-length"), QByteArray::number(bytes.size()));
        QCOMPARE(request.body, bytes);
    }
};

// Runs with a QCoreApplication, so no display is needed; that is enough because the tests create
// no widgets.
QTEST_GUILESS_MAIN(TestQuarnApi)
#include "test_quarn_api.moc"
