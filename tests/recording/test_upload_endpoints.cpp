/*
 * Drives the video calls of QuarnApi against a local server with scripted answers, then checks
 * both what the caller gets and what was sent. One server lasts for the whole run, while a new
 * client is built and signed in before each test. A refusal by status code comes back as an empty
 * or false result; a malformed answer, a missing file or a lost connection arrives as ApiError.
 */
#include "app/service/quarn_api.h"
#include "tests/support/await_task.h"
#include "tests/support/scripted_server.h"

#include <QRandomGenerator>
#include <QTemporaryFile>
#include <QTest>

using namespace zorva;
using zorva::testing::awaitTask;
using zorva::testing::ScriptedReply;
using zorva::testing::ScriptedServer;

class TestUploadEndpoints : public QObject
{
    Q_OBJECT
private:
    ScriptedServer m_server;
    std::unique_ptr<QuarnApi> m_api;

private slots:
    void initTestCase() { QVERIFY(m_server.start()); }
    // Qt Test runs this before each test function, so no test inherits another's client or token.
    void init()
    {
        m_api = std::make_unique<QuarnApi>(m_server.baseUrl());
        m_server.on("POST", "/auth/sso-exchange", ScriptedReply::json(200, R"({"access_token":"tok"})"));
        QCOMPARE(awaitTask(m_api->ssoExchange("ABCD2345")), std::nullopt);
        // Drops the sign-in request, so that the tests can count requests from zero.
        m_server.clearRequests();
    }

    void createVideo()
    {
        m_server.on("POST", "/api/videos", ScriptedReply::json(201, R"({"id":"v1","share_slug":"abc"})"));
        QCOMPARE(awaitTask(m_api->createVideo("Native recording x"))->value("id").toString(),
                 QStringLiteral("v1"));
        const auto &r = m_server.requests().last();
        QCOMPARE(r.header("authorization"), QByteArray("Bearer tok"));
        QCOMPARE(r.header("content-type"), QByteArray("application/json"));
        // Compared byte for byte: compact JSON with the keys in alphabetical order.
        QCOMPARE(r.body,
                 QByteArray(
                     R"({"capture_mode":"screen_camera","title":"Native recording x","visibility":"link"})"));
        m_server.on("POST", "/api/videos", ScriptedReply::json(409, "{}"));
        QVERIFY(!awaitTask(m_api->createVideo("x")));
        // The status is right here but the body is an array, not an object, so the call must throw
        // instead of giving an empty result as for 409.
        m_server.on("POST", "/api/videos", ScriptedReply::json(201, "[]"));
        QVERIFY_THROWS_EXCEPTION(ApiError, awaitTask(m_api->createVideo("x")));
    }

    void uploadSendsTheFileAsOneBody()
    {
        QTemporaryFile file;
        QVERIFY(file.open());
        QByteArray bytes(10 * 1024 * 1024, Qt::Uninitialized);
        // The fixed seed gives the same bytes in each run. The size is a multiple of four, so
        // 10485760 / 4 = 2621440 words fill the uninitialised buffer completely.
        QRandomGenerator(7).fillRange(reinterpret_cast<quint32 *>(bytes.data()), bytes.size() / 4);
        file.write(bytes);
        // The upload gets only the file's name, so bytes still in this object's buffer would be
        // missing from it.
        file.flush();
        m_server.on("POST", "/api/videos/v1/upload", ScriptedReply::json(200, "{}"));
        QVERIFY(awaitTask(m_api->uploadSource("v1", file.fileName())));
        QCOMPARE(m_server.requests().size(), 1);
        const auto &r = m_server.requests().last();
        QCOMPARE(r.header("content-type"), QByteArray("video/mp4"));
        QCOMPARE(r.header("content-length"), QByteArray::number(bytes.size()));
        QVERIFY(r.body == bytes);
        m_server.on("POST", "/api/videos/v1/upload", ScriptedReply::json(413, "{}"));
        QVERIFY(!awaitTask(m_api->uploadSource("v1", file.fileName())));
    }

    void uploadOfAMissingFileIsAnError()
    {
        try {
            awaitTask(m_api->uploadSource("v1", "/nonexistent/rec.mp4"));
            QFAIL("expected an error");
        } catch (const ApiError &e) {
            QVERIFY(QString::fromUtf8(e.what()).contains("/nonexistent/rec.mp4"));
        }
        // The failure must come before anything is sent.
        QCOMPARE(m_server.requests().size(), 0);
    }

    void completeVideo()
    {
        m_server.on("POST", "/api/videos/v1/complete", ScriptedReply::json(200, "{}"));
        QVERIFY(awaitTask(m_api->completeVideo("v1", 3000, 1366, 768)));
        QCOMPARE(m_server.requests().last().body,
                 QByteArray(R"({"duration_ms":3000,"height":768,"width":1366})"));
        m_server.on("POST", "/api/videos/v1/complete", ScriptedReply::json(201, "{}"));
        QVERIFY(!awaitTask(m_api->completeVideo("v1", 3000, 1366, 768))); // only 200 counts
    }

    void transportErrorsReachTheCaller()
    {
        ScriptedServer closed;
        QVERIFY(closed.start());
        QuarnApi offline(closed.baseUrl());
        // Stopped only after its address was taken, so the calls below go to a port that no longer
        // answers.
        closed.stop();
        QVERIFY_THROWS_EXCEPTION(ApiError, awaitTask(offline.createVideo("x")));
        QVERIFY_THROWS_EXCEPTION(ApiError, awaitTask(offline.completeVideo("v", 1, 2, 2)));
    }
};

QTEST_GUILESS_MAIN(TestUploadEndpoints)
#include "test_upload_endpoints.moc"
