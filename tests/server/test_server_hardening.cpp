// The real zorva_server against hostile clients (slow, oversized, guessing, forging log lines) and the
// honest state of its data around cut-off uploads and protected links. Several clients are played from
// other loopback addresses (127.0.0.2 and up), which reach a server on 127.0.0.1.
#include "server_process.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>

#include <algorithm>
#include <atomic>
#include <thread>

using namespace zorva;
using namespace zorva::testing;

Q_DECLARE_METATYPE(std::string)

namespace {

// The status code of a raw response ("HTTP/1.1 431 ..." gives 431), 0 without one.
int statusOf(const std::string &response)
{
    if (response.rfind("HTTP/1.1 ", 0) != 0 || response.size() < 12) {
        return 0;
    }
    return std::atoi(response.substr(9, 3).c_str());
}

// The value of a header in a raw response head, "" without it.
std::string headerOf(const std::string &response, const std::string &name)
{
    const std::string key = "\r\n" + name + ": ";
    size_t at = response.find(key);
    if (at == std::string::npos) {
        return {};
    }
    at += key.size();
    return response.substr(at, response.find("\r\n", at) - at);
}

std::string jsonPost(const std::string &path, const std::string &body, const std::string &extra_headers = {})
{
    return "POST " + path + " HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n" + extra_headers + "Connection: close\r\n\r\n" + body;
}

std::string formPost(const std::string &path, const std::string &form, const std::string &extra_headers = {})
{
    return "POST " + path +
           " HTTP/1.1\r\nHost: x\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
           std::to_string(form.size()) + "\r\n" + extra_headers + "Connection: close\r\n\r\n" + form;
}

std::string get(const std::string &path, const std::string &extra_headers = {})
{
    return "GET " + path + " HTTP/1.1\r\nHost: x\r\n" + extra_headers + "Connection: close\r\n\r\n";
}

std::string auth(const std::string &token)
{
    return "Authorization: Bearer " + token + "\r\n";
}

} // namespace

class TestServerHardening : public QObject
{
    Q_OBJECT
private:
    ServerProcess m_server;
    Session m_ann;
    Session m_bo;

    httplib::Client cli() { return m_server.client(); }
    int port() const { return m_server.port(); }

    // A new video of Ann's: id and share slug.
    std::pair<std::string, std::string> newVideo(const std::string &title = "Clip")
    {
        auto c = cli();
        Json body = Json::object();
        body.set("title", title).set("visibility", "link");
        Json v = postJson(c, "/api/videos", body, m_ann.token);
        return {v.get_string("id").value_or(""), v.get_string("share_slug").value_or("")};
    }

    Json videoOf(const std::string &id)
    {
        auto c = cli();
        return parsed(c.Get("/api/videos/" + id, bearer(m_ann.token)));
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(m_server.start(), qPrintable(m_server.log()));
        auto c = cli();
        m_ann = signIn(c, "ann@example.com", "Ann");
        m_bo = signIn(c, "bo@example.com", "Bo");
        QVERIFY(!m_ann.token.empty());
        QVERIFY(!m_bo.token.empty());
    }

    void cleanupTestCase() { QCOMPARE(m_server.stop(), 0); }

    // Slow clients once held every worker of the service (it had eight, each reading with a limit per
    // read, not per request), so nobody else was answered while they trickled.
    void slowClientsDoNotStallTheService()
    {
        std::vector<std::unique_ptr<RawClient>> slow;
        for (int i = 0; i < 8; ++i) { // request heads that never end
            slow.push_back(std::make_unique<RawClient>(port()));
            QVERIFY(slow.back()->send("GET /api/videos HTTP/1.1\r\nHost: x\r\nX-Slow: "));
        }
        for (int i = 0; i < 8; ++i) { // upload bodies that never end
            slow.push_back(std::make_unique<RawClient>(port()));
            QVERIFY(slow.back()->send("POST /api/videos/v_0000000000000000/upload HTTP/1.1\r\nHost: x\r\n"
                                      "Content-Type: video/mp4\r\nContent-Length: 1000000\r\n\r\n"));
        }
        const auto started = std::chrono::steady_clock::now();
        std::atomic<bool> trickling{true};
        std::thread trickle([&] {
            while (trickling) {
                for (auto &c : slow) {
                    c->send("a");
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(500));
            }
        });
        auto stopTrickle = qScopeGuard([&] {
            trickling = false;
            trickle.join();
        });

        for (int i = 0; i < 3; ++i) {
            QTest::qWait(1000);
            auto c = cli();
            c.set_connection_timeout(5, 0);
            c.set_read_timeout(5, 0);
            auto res = c.Get("/api/videos", bearer(m_ann.token));
            QVERIFY2(res, "no answer within 5 s while 16 slow clients were connected");
            QCOMPARE(res->status, 200);
        }

        // Each slow client is let go, however it trickles: a head has 10 s, a body may keep the service
        // waiting 10 s for every 64 KiB.
        for (size_t i = 0; i < slow.size(); ++i) {
            const auto left = std::chrono::seconds(30) - (std::chrono::steady_clock::now() - started);
            const int left_ms = int(std::chrono::duration_cast<std::chrono::milliseconds>(left).count());
            const std::string answer = slow[i]->readAll(std::max(left_ms, 1));
            QVERIFY2(!slow[i]->quietAndOpen() && slow[i]->closedWithin(1000),
                     qPrintable(QStringLiteral("slow client %1 still connected after 30 s").arg(i)));
            if (i < 8) {
                QCOMPARE(statusOf(answer), 408);
            }
        }
    }

    void connectionsPerClientAreLimited()
    {
        const std::string from = "127.0.0.2";
        std::vector<std::unique_ptr<RawClient>> held;
        for (int i = 0; i < 33; ++i) {
            held.push_back(std::make_unique<RawClient>(port(), from));
            QVERIFY(held.back()->connected());
            QVERIFY(held.back()->send("GET / HTTP/1.1\r\n")); // an unfinished head keeps it open
        }
        // One connection over the limit of 32 is turned away at once; the others wait for their heads.
        std::string refused;
        int refusedAt = -1;
        for (int round = 0; round < 100 && refusedAt < 0; ++round) {
            for (size_t i = 0; i < held.size() && refusedAt < 0; ++i) {
                if (!held[i]->quietAndOpen()) {
                    refused = held[i]->readHead(2000);
                    refusedAt = int(i);
                }
            }
            QTest::qWait(50);
        }
        QVERIFY2(refusedAt >= 0, "no connection was turned away");
        QCOMPARE(statusOf(refused), 429);
        QCOMPARE(headerOf(refused, "Retry-After"), std::string("1"));
        for (size_t i = 0; i < held.size(); ++i) {
            QVERIFY(int(i) == refusedAt || held[i]->quietAndOpen());
        }
        // Other addresses are not affected.
        QCOMPARE(statusOf(rawExchange(port(), "127.0.0.1", get("/"))), 200);
        QCOMPARE(statusOf(rawExchange(port(), "127.0.0.3", get("/"))), 200);
        // Closed connections give their places back.
        held.clear();
        QTRY_COMPARE_WITH_TIMEOUT(statusOf(rawExchange(port(), from, get("/"), 5000)), 200, 10000);
    }

    void oversizedHeadsAreRefused_data()
    {
        QTest::addColumn<std::string>("request");
        QTest::addColumn<int>("status");
        const std::string start = "GET / HTTP/1.1\r\nHost: x\r\n";
        const std::string end = "Connection: close\r\n\r\n";
        std::string many, big, wide, fits;
        for (int i = 0; i < 200; ++i) {
            many += "X-F" + std::to_string(i) + ": 1\r\n";
        }
        for (int i = 0; i < 70; ++i) {
            wide += "X-W" + std::to_string(i) + ": " + std::string(1000, 'w') + "\r\n";
        }
        for (int i = 0; i < 90; ++i) {
            fits += "X-O" + std::to_string(i) + ": " + std::string(600, 'o') + "\r\n";
        }
        big = "X-Big: " + std::string(9000, 'b') + "\r\n";
        QTest::newRow("200 fields") << start + many + end << 431;
        QTest::newRow("one 9 KB field") << start + big + end << 431;
        QTest::newRow("70 KB in 70 fields") << start + wide + end << 431;
        QTest::newRow("9 KB request line")
            << "GET /" + std::string(9000, 'p') + " HTTP/1.1\r\nHost: x\r\n" + end << 414;
        QTest::newRow("54 KB in 90 fields is fine") << start + fits + end << 200;
    }
    void oversizedHeadsAreRefused()
    {
        QFETCH(std::string, request);
        QFETCH(int, status);
        const std::string answer = rawExchange(port(), "127.0.0.1", request);
        QCOMPARE(statusOf(answer), status);
    }

    // 200 MiB of header lines were once read and kept (the service grew by 310 MB and stayed there).
    void headerFloodCostsNoMemory()
    {
        auto c = cli();
        QCOMPARE(c.Get("/")->status, 200);
        const long before = m_server.peakRssKb();
        QVERIFY(before > 0);
        RawClient flood(port());
        QVERIFY(flood.send("GET / HTTP/1.1\r\nHost: x\r\n"));
        std::string chunk;
        for (int i = 0; chunk.size() < (1u << 20); ++i) {
            chunk += "X-Flood-" + std::to_string(i) + ": " + std::string(80, 'f') + "\r\n";
        }
        size_t sent = 0;
        while (sent < (64u << 20) && flood.send(chunk)) {
            sent += chunk.size();
        }
        QVERIFY2(sent < (64u << 20), "the server read 64 MiB of header lines");
        const long after = m_server.peakRssKb();
        QVERIFY2(after - before < 16 * 1024,
                 qPrintable(QStringLiteral("grew by %1 KiB").arg(after - before)));
        QCOMPARE(c.Get("/")->status, 200);
    }

    // A 1 MiB object of 96k keys once cost 17.8 s of CPU: each key was compared with every earlier one.
    void hugeJsonObjectsAreRefusedAtOnce()
    {
        std::string body = "{";
        for (int i = 0; body.size() + 16 < (1u << 20); ++i) {
            body += (i > 0 ? ",\"" : "\"") + std::to_string(100000 + i) + "\":0";
        }
        body += "}";
        auto c = cli();
        c.set_read_timeout(10, 0);
        auto res = c.Post("/api/folders", bearer(m_ann.token), body, "application/json");
        QVERIFY2(res, "no answer within 10 s");
        QCOMPARE(res->status, 400);
        QVERIFY(parsed(res).get_string("message")->find("too many keys") != std::string::npos);
    }

    void failedSignInCodesAreThrottled()
    {
        const std::string wrong = jsonPost("/auth/sso-exchange", R"({"code":"WRONG222"})");
        // 10 failures at once, then one more every 6 s: on a slow machine one or two more may pass.
        const std::string careless = "127.0.0.4";
        std::string held;
        int failures = 0;
        for (int i = 0; i < 14 && statusOf(held) != 429; ++i) {
            held = rawExchange(port(), careless, wrong);
            failures += statusOf(held) == 401;
        }
        QCOMPARE(statusOf(held), 429);
        QVERIFY2(failures >= 10, qPrintable(QString::number(failures)));
        const int retry = std::atoi(headerOf(held, "Retry-After").c_str());
        QVERIFY2(retry >= 1 && retry <= 6, headerOf(held, "Retry-After").c_str());

        // Held back before the code is even looked at: a real code stays usable by others.
        auto c = cli();
        const std::string code = signInCode(c, "late@example.com", "Late");
        const std::string right = jsonPost("/auth/sso-exchange", R"({"code":")" + code + R"("})");
        QCOMPARE(statusOf(rawExchange(port(), careless, right)), 429);
        QCOMPARE(statusOf(rawExchange(port(), "127.0.0.5", right)), 200);

        // Signed-in users are never held back by failures, the owner's token included.
        for (const std::string path : {"/api/videos", "/auth/me"}) {
            QCOMPARE(statusOf(rawExchange(port(), careless, get(path, auth(m_ann.token)))), 200);
        }

        // Many clients together: once 100 codes have failed, a client that failed recently waits even
        // with attempts of its own left, while a client without a recent failure still gets its attempt.
        for (int a = 0; a < 300; ++a) {
            QCOMPARE(statusOf(rawExchange(
                         port(), "127.0." + std::to_string(a / 250 + 1) + "." + std::to_string(a % 250 + 1),
                         wrong)),
                     401);
        }
        const std::string marked = "127.0.3.1";
        QCOMPARE(statusOf(rawExchange(port(), marked, wrong)), 401);
        const std::string all = rawExchange(port(), marked, wrong); // 9 of its own attempts left
        QCOMPARE(statusOf(all), 429);
        QVERIFY2(std::atoi(headerOf(all, "Retry-After").c_str()) > 60, headerOf(all, "Retry-After").c_str());
        QCOMPARE(statusOf(rawExchange(port(), "127.0.3.2", wrong)), 401);
    }

    void wrongLinkPasswordsAreThrottled()
    {
        auto [id, slug] = newVideo("Protected");
        auto c = cli();
        int status = 0;
        postJson(c, "/api/videos/" + id + "/password", *Json::parse(R"({"password":"right one"})"),
                 m_ann.token, &status);
        QCOMPARE(status, 200);
        const std::string page = "/s/" + slug;
        auto attempt = [&](const std::string &from, const std::string &password) {
            return rawExchange(port(), from, formPost(page, "password=" + password));
        };
        // A viewer who got in before any of this.
        const std::string earlier = attempt("127.0.0.20", "right+one");
        QCOMPARE(statusOf(earlier), 303);
        const std::string cookie =
            headerOf(earlier, "Set-Cookie").substr(0, headerOf(earlier, "Set-Cookie").find(';'));

        // Guesses until held back: 10 at once, then one every 6 s (a slow machine may let one more by).
        auto guess = [&](const std::string &from, int &failures) {
            std::string answer;
            for (int i = 0; i < 14 && statusOf(answer) != 429; ++i) {
                answer = attempt(from, "wrong" + std::to_string(i));
                failures += statusOf(answer) == 401;
            }
            return answer;
        };
        const std::string guesser = "127.0.0.21";
        int failures = 0;
        const std::string held = guess(guesser, failures);
        QCOMPARE(statusOf(held), 429);
        QVERIFY2(failures >= 10, qPrintable(QString::number(failures)));
        QVERIFY(std::atoi(headerOf(held, "Retry-After").c_str()) >= 1);
        QCOMPARE(statusOf(attempt(guesser, "right+one")), 429); // not even checked

        // The video's own budget: 30 wrong passwords from anyone close its form for everyone a while.
        const std::string stranger = "127.0.0.40";
        for (int a = 22; a < 30 && statusOf(attempt(stranger, "right+one")) != 429; ++a) {
            guess("127.0.0." + std::to_string(a), failures);
        }
        QCOMPARE(statusOf(attempt(stranger, "right+one")), 429);
        QVERIFY2(failures >= 30 && failures <= 40, qPrintable(QString::number(failures)));

        // Whoever is in stays in; the owner is never held back, not even from the guessers' address.
        QCOMPARE(statusOf(rawExchange(port(), stranger, get(page, "Cookie: " + cookie + "\r\n"))), 200);
        for (const std::string &from : {guesser, stranger}) {
            QCOMPARE(statusOf(rawExchange(port(), from, formPost(page, "password=x", auth(m_ann.token)))),
                     303);
            QCOMPARE(
                statusOf(rawExchange(port(), from, get("/api/public/videos/" + slug, auth(m_ann.token)))),
                200);
            QCOMPARE(statusOf(rawExchange(port(), from, get("/api/videos/" + id, auth(m_ann.token)))), 200);
        }
        // Other videos keep their own budgets.
        auto [other, otherSlug] = newVideo("Other");
        postJson(c, "/api/videos/" + other + "/password", *Json::parse(R"({"password":"pw"})"), m_ann.token,
                 &status);
        QCOMPARE(statusOf(rawExchange(port(), stranger, formPost("/s/" + otherSlug, "password=pw"))), 303);
    }

    void logLinesEscapeWhatTheClientSent()
    {
        ServerProcess loud({}, false);
        QVERIFY(loud.start());
        QCOMPARE(statusOf(rawExchange(loud.port(), "127.0.0.1", get("/api/x%0aGET%20/forged%20200%1b%5b2J"))),
                 404);
        std::string tooBig = "GET /\x1b[2J HTTP/1.1\r\nHost: x\r\n";
        for (int i = 0; i < 200; ++i) {
            tooBig += "X-F" + std::to_string(i) + ": 1\r\n";
        }
        QCOMPARE(statusOf(rawExchange(loud.port(), "127.0.0.1", tooBig + "\r\n")), 431);
        QCOMPARE(loud.stop(), 0);
        const QString log = loud.log();
        QVERIFY2(log.contains("GET /api/x\\x0aGET\\x20/forged\\x20200\\x1b[2J 404"), qPrintable(log));
        QVERIFY2(log.contains("GET /\\x1b[2J 431"), qPrintable(log));
        QVERIFY(!log.contains("\nGET /forged"));
        QVERIFY(!log.contains(QChar(0x1b)));
    }

    void staleUploadPartsAreRemovedAtStart()
    {
        ServerProcess fresh;
        QVERIFY(QDir().mkpath(fresh.dataDir() + "/media"));
        for (const char *name : {"/media/v_1-0a0b0c0d0e0f.mp4.part", "/media/v_1-0a0b0c0d0e0f.mp4"}) {
            QFile f(fresh.dataDir() + name);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("cut off by kill -9");
        }
        QVERIFY(fresh.start());
        QVERIFY(!QFile::exists(fresh.dataDir() + "/media/v_1-0a0b0c0d0e0f.mp4.part"));
        QVERIFY(QFile::exists(fresh.dataDir() + "/media/v_1-0a0b0c0d0e0f.mp4"));
        QCOMPARE(fresh.stop(), 0);
    }

    void reuploadIsUploadingUntilCompleted()
    {
        const QString path = m_server.tempPath("clip.mp4");
        QVERIFY(makeMp4(path, 2));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const std::string mp4 = file.readAll().toStdString();
        auto [id, slug] = newVideo();
        auto c = cli();
        QCOMPARE(c.Post("/api/videos/" + id + "/upload", bearer(m_ann.token), mp4, "video/mp4")->status, 200);
        int status = 0;
        postJson(c, "/api/videos/" + id + "/complete", Json::object(), m_ann.token, &status);
        QCOMPARE(status, 200);
        const Json ready = videoOf(id);
        QCOMPARE(*ready.get_string("status"), std::string("ready"));
        QVERIFY(*ready.get_int("duration_ms") > 1500);

        // While a new file streams in, the video says so instead of describing the old file.
        RawClient upload(port());
        QVERIFY(upload.send("POST /api/videos/" + id + "/upload HTTP/1.1\r\nHost: x\r\n" + auth(m_ann.token) +
                            "Content-Type: video/mp4\r\nContent-Length: " + std::to_string(mp4.size()) +
                            "\r\n\r\n" + mp4.substr(0, mp4.size() / 2)));
        QTRY_COMPARE_WITH_TIMEOUT(videoOf(id).get_string("status").value_or(""), std::string("uploading"),
                                  10000);
        QCOMPARE(*videoOf(id).get_int("duration_ms"), int64_t{0});
        QCOMPARE(*videoOf(id).get_int("width"), int64_t{0});

        // Cut off: the stored file is still the old one, and so is what the video says.
        upload.close();
        QTRY_COMPARE_WITH_TIMEOUT(videoOf(id).get_string("status").value_or(""), std::string("ready"), 15000);
        QCOMPARE(videoOf(id).get_int("duration_ms"), ready.get_int("duration_ms"));
        QCOMPARE(videoOf(id).get_int("width"), ready.get_int("width"));
        QCOMPARE(QDir(m_server.dataDir() + "/media").entryList({"*.part"}).size(), 0);

        // A whole new upload: "uploading" until it is completed.
        QCOMPARE(c.Post("/api/videos/" + id + "/upload", bearer(m_ann.token), mp4, "video/mp4")->status, 200);
        QCOMPARE(*videoOf(id).get_string("status"), std::string("uploading"));
        QCOMPARE(*videoOf(id).get_int("duration_ms"), int64_t{0});
        postJson(c, "/api/videos/" + id + "/complete", Json::object(), m_ann.token, &status);
        QCOMPARE(status, 200);
        QCOMPARE(*videoOf(id).get_string("status"), std::string("ready"));
        QCOMPARE(videoOf(id).get_int("duration_ms"), ready.get_int("duration_ms"));
    }

    void linkRulesApplyToOtherSignedInUsers()
    {
        auto [id, slug] = newVideo("Ann's link video");
        auto c = cli();
        const std::vector<std::string> routes = {"",         "/thumbnail", "/transcript",
                                                 "/summary", "/tasks",     "/reactions/timeline"};
        auto statuses = [&](const Session &who) {
            std::vector<int> out;
            for (const auto &sub : routes) {
                auto res = c.Get("/api/videos/" + id + sub, bearer(who.token));
                out.push_back(res ? res->status : -1);
            }
            return out;
        };
        auto open = [](const std::vector<int> &got) {
            return std::all_of(got.begin(), got.end(), [](int s) { return s == 200 || s == 404; });
        };
        QVERIFY(open(statuses(m_bo)));

        int status = 0;
        postJson(c, "/api/videos/" + id + "/password", *Json::parse(R"({"password":"secret"})"), m_ann.token,
                 &status);
        QCOMPARE(statuses(m_bo), std::vector<int>(routes.size(), 401));
        QCOMPARE(*parsed(c.Get("/api/videos/" + id, bearer(m_bo.token))).get_string("error"),
                 std::string("password_required"));
        QVERIFY(open(statuses(m_ann)));
        // Nor can Bo put it on a playlist of his.
        Json playlist = postJson(c, "/api/playlists", *Json::parse(R"({"name":"Bo list"})"), m_bo.token);
        Json add = Json::object();
        add.set("video_id", id);
        postJson(c, "/api/playlists/" + *playlist.get_string("id") + "/videos", add, m_bo.token, &status);
        QCOMPARE(status, 401);

        postJson(c, "/api/videos/" + id + "/password", *Json::parse(R"({"password":""})"), m_ann.token,
                 &status);
        postJson(c, "/api/videos/" + id + "/expiration",
                 *Json::parse(R"({"expires_at":"2020-01-01T00:00:00Z"})"), m_ann.token, &status);
        QCOMPARE(statuses(m_bo), std::vector<int>(routes.size(), 410));
        QVERIFY(open(statuses(m_ann)));

        // Shared into a space of Bo's, the video is his to see there: the link's rules are the link's.
        Json spaces = parsed(c.Get("/api/spaces", bearer(m_ann.token)));
        const std::string company = *spaces.find("spaces")->as_array()[0].get_string("id");
        postJson(c, "/api/spaces/" + company + "/videos", add, m_ann.token, &status);
        QCOMPARE(status, 201);
        QVERIFY(open(statuses(m_bo)));
    }
};

QTEST_GUILESS_MAIN(TestServerHardening)
#include "test_server_hardening.moc"
