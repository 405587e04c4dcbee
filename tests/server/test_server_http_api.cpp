// Tests over HTTP against the real zorva_server: sign-in page and code exchange, the bearer and ownership
// checks, bad bodies, and the library, public and rule-based routes.
#include "server_process.h"

#include <QDir>
#include <QFile>

using namespace zorva;
using namespace zorva::testing;

// Runs one server process for the whole suite and sends it requests through short-lived HTTP
// clients, then compares status codes and JSON fields. Qt Test calls initTestCase first and then
// the slots in the order they are declared, so folders, playlists, views and titles left by one
// test are there for the next. The shared accounts and video come from initTestCase; tests that
// need a list or a counter starting from nothing sign in a new user instead. Slots ending in _data
// supply rows to the slot of the same name, and their std::string columns are why that type is
// declared as a metatype here.
Q_DECLARE_METATYPE(std::string)

class TestServerHttpApi : public QObject
{
    Q_OBJECT
private:
    // Codes live 3 s here so that their expiry can be seen without a long wait.
    ServerProcess m_server{{"--code-ttl-seconds", "3"}};
    Session m_ann;       // the first account: role "owner"
    Session m_bo;        // a member
    std::string m_video; // Ann's video
    // Share slug of m_video. The private routes address the video by m_video and the public ones
    // by this slug, so both must come from the same created video.
    std::string m_slug;

    // Makes a new client for the running server. The helpers take the client as an lvalue, so each
    // test keeps it in a local named c and reuses it for its requests.
    httplib::Client cli() { return m_server.client(); }

    // Creates a video through the API as the given session and returns the parsed reply, from
    // which callers take id and share_slug. No media is sent, so the video stays without an
    // upload. It is made with visibility "link", which the tests that open it by slug or as
    // another user build on.
    Json createVideo(const Session &s, const std::string &title)
    {
        auto c = cli();
        Json body = Json::object();
        body.set("title", title).set("capture_mode", "screen_camera").set("visibility", "link");
        int status = 0;
        Json v = postJson(c, "/api/videos", body, s.token, &status);
        // QCOMPARE leaves the enclosing function with a plain return when it fails, which does not
        // compile in a function returning Json. The lambda called on the spot takes that return,
        // so a failure is recorded and createVideo still returns v.
        [&] { QCOMPARE(status, 201); }();
        return v;
    }

private slots:
    // Must succeed before anything else can run: it starts the process and fills the four shared
    // members. Qt Test skips the test functions when a check in here fails.
    void initTestCase()
    {
        QVERIFY2(m_server.start(), qPrintable(m_server.log()));
        auto c = cli();
        // Ann has to sign in before Bo. The first account of a new server gets the role "owner"
        // and later ones "member", which exchangeGivesTheSession and the analytics test check.
        m_ann = signIn(c, "ann.lee@example.com");
        m_bo = signIn(c, "bo@example.com", "Bo Berg");
        QVERIFY(!m_ann.token.empty());
        QVERIFY(!m_bo.token.empty());
        // The title matters later: ownerRoutesRefuseOtherUsers, the playlist page and the public
        // read all look for "Roadmap review", so no test before them may rename this video.
        Json v = createVideo(m_ann, "Roadmap review");
        m_video = v.get_string("id").value_or("");
        m_slug = v.get_string("share_slug").value_or("");
        QVERIFY(!m_video.empty());
    }

    void cleanupTestCase() { QCOMPARE(m_server.stop(), 0); } // a clean exit, sanitizers included

    // Runs the binary twice as separate processes, apart from the shared server. Help must end
    // with exit code 0 and write to standard output; a bad option value must end with 2 and
    // explain itself on standard error.
    void helpAndCommandLineErrors()
    {
        QProcess help;
        help.start(QStringLiteral(ZORVA_BIN_DIR "/zorva_server"), {"--help"});
        // waitForFinished returns false after 20 s, so a process that starts serving instead of
        // exiting fails here and does not hang the suite.
        QVERIFY(help.waitForFinished(20000));
        QCOMPARE(help.exitCode(), 0);
        const QString text = QString::fromUtf8(help.readAllStandardOutput());
        for (const char *option : {"--listen", "--data", "--public-url", "--max-upload-bytes", "--help"}) {
            QVERIFY2(text.contains(option), option);
        }
        QProcess wrong;
        // "nowhere" has no colon and port, so the value itself is wrong while the option name is
        // valid.
        wrong.start(QStringLiteral(ZORVA_BIN_DIR "/zorva_server"), {"--listen", "nowhere"});
        QVERIFY(wrong.waitForFinished(20000));
        QCOMPARE(wrong.exitCode(), 2);
        QVERIFY(QString::fromUtf8(wrong.readAllStandardError()).contains("--listen wants HOST:PORT"));
    }

    // The four entries must exist as soon as the server is up. Nothing has been uploaded at this
    // point, so they come from start-up and not from first use.
    void dataFolderIsLaidOut()
    {
        QDir data(m_server.dataDir());
        for (const char *entry : {"zorva.db", "media", "thumbs", "downloads"}) {
            QVERIFY2(data.exists(entry), entry);
        }
    }

    void signInPageIsSelfContained()
    {
        auto c = cli();
        auto res = c.Get("/desktop-auth");
        QVERIFY(res);
        QCOMPARE(res->status, 200);
        // rfind with position 0 can match only at the start, so this is a prefix test. It lets the
        // header go on with parameters such as a charset.
        QVERIFY(res->get_header_value("Content-Type").rfind("text/html", 0) == 0);
        const std::string &html = res->body;
        QVERIFY(html.find("name=\"name\"") != std::string::npos);
        QVERIFY(html.find("name=\"email\"") != std::string::npos);
        QVERIFY(html.find("method=\"post\"") != std::string::npos);
        // Each string is a way for a page to load or link to something elsewhere. Finding one
        // fails the test, and the second argument of QVERIFY2 prints which one it was.
        for (const char *outside : {"src=\"http", "href=\"http", "<link", "@import", "url("}) {
            QVERIFY2(html.find(outside) == std::string::npos, outside);
        }
    }

    // A refused form must come back with status 400, without the element that holds a code, and
    // with the typed name shown again as text and not as markup.
    void signInPageRefusesABadAddress()
    {
        auto c = cli();
        auto res =
            c.Post("/desktop-auth", httplib::Params{{"name", "<b>X</b>"}, {"email", "not-an-address"}});
        QVERIFY(res);
        QCOMPARE(res->status, 400);
        QVERIFY(res->body.find("<code id=\"code\">") == std::string::npos);
        QVERIFY(res->body.find("<b>X</b>") == std::string::npos); // typed text comes back escaped
        QVERIFY(res->body.find("&lt;b&gt;X&lt;/b&gt;") != std::string::npos);
    }

    // Follows one sign-in from code to session. The name sent is only blanks, so the server has to
    // make one up from the address: cy.dale becomes "Cy Dale", and display_name_auto tells that it
    // was derived.
    void exchangeGivesTheSession()
    {
        auto c = cli();
        std::string code = signInCode(c, "cy.dale@example.com", "   ");
        QCOMPARE(code.size(), size_t{8});
        Json body = Json::object();
        // Sends the code in lower case with a space on both sides. The 200 below shows that the
        // exchange ignores case and surrounding blanks, as a code typed or pasted by hand may
        // need.
        body.set("code", " " + QString::fromStdString(code).toLower().toStdString() + " ");
        auto res = c.Post("/auth/sso-exchange", body.dump(), "application/json");
        QVERIFY(res);
        QCOMPARE(res->status, 200);
        Json r = parsed(res);
        QCOMPARE(r.get_string("access_token").value_or("").size(), size_t{43});
        QVERIFY(r.get_string("user_id").value_or("").size() > 2);
        QCOMPARE(*r.get_string("role"), std::string("member"));
        QCOMPARE(*r.get_string("display_name"), std::string("Cy Dale"));
        QCOMPARE(*r.get_bool("display_name_auto"), true);
        // The roles were fixed when initTestCase signed the two in. Cy, who comes later, is a
        // member like Bo.
        QCOMPARE(m_ann.role, std::string("owner"));
        QCOMPARE(m_bo.role, std::string("member"));
    }

    // The same body is sent twice: the first exchange gives 200 and uses the code up, the second
    // gives 401.
    void codeIsSingleUse()
    {
        auto c = cli();
        std::string code = signInCode(c, "dee@example.com", "Dee");
        Json body = Json::object();
        body.set("code", code);
        QCOMPARE(c.Post("/auth/sso-exchange", body.dump(), "application/json")->status, 200);
        QCOMPARE(c.Post("/auth/sso-exchange", body.dump(), "application/json")->status, 401);
        // Unknown, too short and empty codes get the same 401 as a used one. The JSON is well
        // formed and code is a string, so this is a refused code and not a 400 for a bad body.
        for (const char *other : {"ZZZZ2222", "ABCD1234", "short", ""}) {
            Json b = Json::object();
            b.set("code", other);
            QCOMPARE(c.Post("/auth/sso-exchange", b.dump(), "application/json")->status, 401);
        }
    }

    void codeExpires()
    {
        auto c = cli();
        std::string code = signInCode(c, "eve@example.com", "Eve");
        // Waits 3300 ms against the 3 s lifetime given to m_server, so the code is about 300 ms
        // past its end. Raise this wait together with --code-ttl-seconds, or the code would still
        // be valid.
        QTest::qWait(3300);
        Json body = Json::object();
        body.set("code", code);
        auto res = c.Post("/auth/sso-exchange", body.dump(), "application/json");
        QCOMPARE(res->status, 401);
        QCOMPARE(*parsed(res).get_string("error"), std::string("invalid_code"));
    }

    // Signs in its own user, so that Ann's and Bo's names, which other tests compare, stay as they
    // are.
    void displayNameChanges()
    {
        auto c = cli();
        Session s = signIn(c, "fay@example.com");
        auto res =
            c.Patch("/auth/me", bearer(s.token), R"({"display_name":"  Fay   Ng "})", "application/json");
        QCOMPARE(res->status, 200);
        // Blanks at the ends are dropped and the run of three inside becomes one: "  Fay   Ng " is
        // stored as "Fay Ng". A name set by hand also turns display_name_auto off.
        QCOMPARE(*parsed(res).get_string("display_name"), std::string("Fay Ng"));
        QCOMPARE(*parsed(res).get_bool("display_name_auto"), false);
        // 101 characters must be refused with 400, and so must a name of blanks only, which has
        // nothing left after trimming.
        std::string tooLong(101, 'x');
        Json b = Json::object();
        b.set("display_name", tooLong);
        QCOMPARE(c.Patch("/auth/me", bearer(s.token), b.dump(), "application/json")->status, 400);
        QCOMPARE(
            c.Patch("/auth/me", bearer(s.token), R"({"display_name":"   "})", "application/json")->status,
            400);
        // Reads the account again to show that the two refused changes left the earlier name in
        // place.
        QCOMPARE(*parsed(c.Get("/auth/me", bearer(s.token))).get_string("display_name"),
                 std::string("Fay Ng"));
    }

    // Builds one row per method and path. VID marks where the video id goes; the test puts in
    // m_video when the row runs.
    void privateRoutesNeedAValidToken_data()
    {
        QTest::addColumn<std::string>("method");
        QTest::addColumn<std::string>("path");
        const std::string v = "/api/videos/VID";
        for (const char *path :
             {"/api/videos", "/api/folders", "/api/playlists", "/api/spaces", "/api/search?q=a",
              "/api/me/notifications", "/api/admin/analytics", "/auth/me"}) {
            QTest::newRow(path) << std::string("GET") << std::string(path);
        }
        for (const char *sub : {"/thumbnail", "/transcript", "/summary", "/highlights", "/tasks",
                                "/ai/discussion", "/references", "/engagement", "/engagement/graph",
                                "/viewers", "/watchers", "/reactions/timeline"}) {
            QTest::newRow(sub) << std::string("GET") << v + sub;
        }
        for (const char *sub : {"/move", "/complete", "/trim", "/remove-silence", "/password", "/expiration",
                                "/email-gate", "/ai/suggest", "/ai/apply", "/ai/summary", "/ai/highlights",
                                "/ai/tasks", "/transcript/generate", "/tasks", "/upload"}) {
            QTest::newRow(sub) << std::string("POST") << v + sub;
        }
        QTest::newRow("create video") << std::string("POST") << std::string("/api/videos");
        QTest::newRow("patch me") << std::string("PATCH") << std::string("/auth/me");
    }
    // Tries each route with five kinds of missing or wrong credentials. Every one must give 401
    // with the error "unauthorized", even for a video that exists.
    void privateRoutesNeedAValidToken()
    {
        QFETCH(std::string, method);
        QFETCH(std::string, path);
        // The search is case-sensitive, so "videos" in the path does not match. Paths without the
        // mark, such as /auth/me, are used unchanged.
        size_t at = path.find("VID");
        if (at != std::string::npos) {
            path.replace(at, 3, m_video);
        }
        auto c = cli();
        // In order: no header, an unknown token, a valid token with one character added, the
        // scheme without a token, and a valid token under the wrong scheme. The third would pass
        // if only the beginning of the token were compared, the last if the scheme were ignored.
        const std::vector<httplib::Headers> refused = {{},
                                                       bearer("not-a-token"),
                                                       bearer(m_ann.token + "x"),
                                                       {{"Authorization", "Bearer"}},
                                                       {{"Authorization", "Basic " + m_ann.token}}};
        for (const auto &headers : refused) {
            httplib::Result res = request(c, method, path, headers);
            QVERIFY(res);
            QCOMPARE(res->status, 401);
            QCOMPARE(*parsed(res).get_string("error"), std::string("unauthorized"));
        }
    }

    // The bodies here have the right shape, so that a refusal can be put down to who is asking and
    // not to a bad body.
    void ownerRoutesRefuseOtherUsers_data()
    {
        QTest::addColumn<std::string>("method");
        QTest::addColumn<std::string>("sub");
        QTest::addColumn<std::string>("body");
        QTest::newRow("move") << std::string("POST") << std::string("/move")
                              << std::string(R"({"folder_id":null})");
        QTest::newRow("complete") << std::string("POST") << std::string("/complete") << std::string("{}");
        QTest::newRow("trim") << std::string("POST") << std::string("/trim")
                              << std::string(R"({"start_ms":0,"end_ms":500})");
        QTest::newRow("silence") << std::string("POST") << std::string("/remove-silence")
                                 << std::string("{}");
        QTest::newRow("password") << std::string("POST") << std::string("/password")
                                  << std::string(R"({"password":"x"})");
        QTest::newRow("expiry") << std::string("POST") << std::string("/expiration")
                                << std::string(R"({"expires_at":null})");
        QTest::newRow("gate") << std::string("POST") << std::string("/email-gate")
                              << std::string(R"({"mode":"ask"})");
        QTest::newRow("apply title") << std::string("POST") << std::string("/ai/apply")
                                     << std::string(R"({"title":"Mine now"})");
        QTest::newRow("add task") << std::string("POST") << std::string("/tasks")
                                  << std::string(R"({"body":"x"})");
        QTest::newRow("engagement") << std::string("GET") << std::string("/engagement") << std::string();
        QTest::newRow("viewers") << std::string("GET") << std::string("/viewers") << std::string();
        QTest::newRow("references") << std::string("GET") << std::string("/references") << std::string();
        // An empty sub leaves the path at /api/videos/ID, the video itself.
        QTest::newRow("edit") << std::string("PATCH") << std::string("") << std::string(R"({"title":"x"})");
    }
    // Separates "not yours" from "not there": Bo gets 403 for Ann's video, while an id that does
    // not exist gives 404 to Bo and Ann alike. The server therefore has to look the video up
    // before it compares owners.
    void ownerRoutesRefuseOtherUsers()
    {
        QFETCH(std::string, method);
        QFETCH(std::string, sub);
        QFETCH(std::string, body);
        auto c = cli();
        // Captures by reference, since method, sub and body are the locals that QFETCH has just
        // filled for this row. Only the id and the token differ between the calls.
        auto call = [&](const std::string &id, const std::string &token) {
            return request(c, method, "/api/videos/" + id + sub, bearer(token), body);
        };
        QCOMPARE(call(m_video, m_bo.token)->status, 403);
        QCOMPARE(call("v_0000000000000000", m_bo.token)->status, 404);
        QCOMPARE(call("v_0000000000000000", m_ann.token)->status, 404);
        // Nothing was changed by the refused calls.
        Json v = parsed(c.Get("/api/videos/" + m_video, bearer(m_ann.token)));
        // The title would have changed through the "apply title" and "edit" rows, and has_password
        // through the "password" row, had a refused call still been carried out.
        QCOMPARE(*v.get_string("title"), std::string("Roadmap review"));
        QCOMPARE(*v.get_bool("has_password"), false);
    }

    // Crosses 13 paths with 6 bodies, which gives 78 rows. VID and SLUG are replaced when a row
    // runs.
    void badJsonGives400_data()
    {
        QTest::addColumn<std::string>("path");
        QTest::addColumn<std::string>("body");
        const std::vector<std::string> paths = {"/auth/sso-exchange",
                                                "/api/videos",
                                                "/api/folders",
                                                "/api/playlists",
                                                "/api/videos/VID/move",
                                                "/api/videos/VID/trim",
                                                "/api/videos/VID/password",
                                                "/api/videos/VID/expiration",
                                                "/api/videos/VID/email-gate",
                                                "/api/public/videos/SLUG/comments",
                                                "/api/public/videos/SLUG/view",
                                                "/api/public/videos/SLUG/reactions",
                                                "/api/me/notifications/read"};
        // "[]" and "\"text\"" are valid JSON but not objects, and they must be refused like the
        // broken ones. So bad_json means "not a JSON object" and not just "does not parse".
        const std::vector<std::string> bodies = {"{bad", "", "[]", "\"text\"", "{\"a\":1,}", "nul"};
        for (const auto &p : paths) {
            for (const auto &b : bodies) {
                QTest::newRow((p + " <- " + b).c_str()) << p << b;
            }
        }
    }
    // Sends each body with Ann's valid token, so that a 401 or 403 cannot come before the check of
    // the body.
    void badJsonGives400()
    {
        QFETCH(std::string, path);
        QFETCH(std::string, body);
        // The first pair spells out its type because a bare braced list gives the compiler nothing
        // to deduce from; the second then takes the same type. Both parts are std::string, so
        // key.size() is the length to replace: 3 for VID, 4 for SLUG.
        for (auto [key, value] : {std::pair<std::string, std::string>{"VID", m_video}, {"SLUG", m_slug}}) {
            size_t at = path.find(key);
            if (at != std::string::npos) {
                path.replace(at, key.size(), value);
            }
        }
        auto c = cli();
        auto res = c.Post(path, bearer(m_ann.token), body, "application/json");
        QVERIFY(res);
        QCOMPARE(res->status, 400);
        QCOMPARE(*parsed(res).get_string("error"), std::string("bad_json"));
    }

    // These bodies are proper JSON objects, but a value has the wrong type or makes no sense.
    // Examples are a trim from 900 to 100, a number as password, a time without a zone and a task
    // of blanks only.
    void wrongShapesGive400_data()
    {
        QTest::addColumn<std::string>("sub");
        QTest::addColumn<std::string>("body");
        QTest::newRow("trim reversed")
            << std::string("/trim") << std::string(R"({"start_ms":900,"end_ms":100})");
        QTest::newRow("trim text") << std::string("/trim") << std::string(R"({"start_ms":"0","end_ms":100})");
        QTest::newRow("gate unknown") << std::string("/email-gate") << std::string(R"({"mode":"maybe"})");
        QTest::newRow("expiry no zone")
            << std::string("/expiration") << std::string(R"({"expires_at":"2030-01-01T00:00:00"})");
        QTest::newRow("expiry number") << std::string("/expiration") << std::string(R"({"expires_at":5})");
        QTest::newRow("password number") << std::string("/password") << std::string(R"({"password":5})");
        QTest::newRow("move number") << std::string("/move") << std::string(R"({"folder_id":5})");
        QTest::newRow("task empty") << std::string("/tasks") << std::string(R"({"body":"  "})");
        QTest::newRow("task negative moment")
            << std::string("/tasks") << std::string(R"({"body":"x","at_ms":-1})");
        QTest::newRow("title blank") << std::string("/ai/apply") << std::string(R"({"title":""})");
    }
    // Ann owns the video, so the 400 is about the value. Only the status is compared, because the
    // error name is not part of this check.
    void wrongShapesGive400()
    {
        QFETCH(std::string, sub);
        QFETCH(std::string, body);
        auto c = cli();
        auto res = c.Post("/api/videos/" + m_video + sub, bearer(m_ann.token), body, "application/json");
        QVERIFY(res);
        QCOMPARE(res->status, 400);
    }

    // Uses raw sockets because the two cases depend on when the body is sent relative to the
    // answer. The declared length in the first case is 2097152 bytes, which is 2 MiB, and no body
    // follows the headers.
    void largeJsonBodiesAreRefused()
    {
        // A client that waits for "100 Continue" hears 413 before it sends the body.
        const std::string head = "POST /api/folders HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " +
                                 m_ann.token +
                                 "\r\nContent-Type: application/json\r\nContent-Length: 2097152\r\n"
                                 "Expect: 100-continue\r\n\r\n";
        std::string answer = rawRequestHead(m_server.port(), head);
        QVERIFY2(answer.rfind("HTTP/1.1 413", 0) == 0, answer.c_str());
        // One that sends it at once is cut off; the server is not hurt and stored nothing.
        std::string big = "{\"name\":\"" + std::string(2 << 20, 'a') + "\"}";
        // The real size is used as Content-Length: 9 characters before the name, 2097152 letters
        // and 2 characters after it make 2097163.
        const std::string eager =
            "POST /api/folders HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + m_ann.token +
            "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(big.size()) +
            "\r\n\r\n" + big;
        answer = rawRequestHead(m_server.port(), eager);
        // An empty answer is accepted as well. When a server closes a connection with unread data
        // waiting, the reset can throw away the 413 before the client has read it.
        QVERIFY2(answer.empty() || answer.rfind("HTTP/1.1 413", 0) == 0, answer.c_str());
        auto c = cli();
        // A new connection shows that the server still answers, and the folder list shows that the
        // long name was not stored. foldersAndMoving later counts on Ann having no folder yet.
        auto res = c.Get("/api/folders", bearer(m_ann.token));
        QVERIFY(res);
        QCOMPARE(res->status, 200);
        QVERIFY(res->body.find("aaaa") == std::string::npos);
    }

    // Sends a valid token, so a 404 is about the path and not hidden behind a 401. In "a%2Fb" the
    // encoded slash must not lead to some other route.
    void unknownPathsAre404()
    {
        auto c = cli();
        for (const char *path : {"/api/nothing", "/api/videos/a%2Fb", "/api/public/videos/nope", "/s/nope",
                                 "/api/public/videos/nope/stream", "/p/nope"}) {
            auto res = c.Get(path, bearer(m_ann.token));
            QVERIFY(res);
            QCOMPARE(res->status, 404);
        }
    }

    // Bo, a member, gets 403 and Ann, the owner, gets the figures. has_value only checks that each
    // total is there as an integer, since the numbers depend on what ran before.
    void workspaceAnalyticsAreForOwnersAndAdmins()
    {
        auto c = cli();
        QCOMPARE(c.Get("/api/admin/analytics", bearer(m_bo.token))->status, 403);
        auto res = c.Get("/api/admin/analytics", bearer(m_ann.token));
        QCOMPARE(res->status, 200);
        Json a = parsed(res);
        for (const char *key : {"total_videos", "total_views", "total_watch_ms", "active_viewers"}) {
            QVERIFY2(a.get_int(key).has_value(), key);
        }
        QVERIFY(a.find("avg_completion")->is_number());
        QVERIFY(a.find("top_videos")->is_array());
        // At least two, not an exact count, because the tests above have signed in more accounts
        // than Ann and Bo.
        QVERIFY(a.find("per_member")->as_array().size() >= 2);
        QCOMPARE(*a.find("per_member")->as_array()[0].get_string("user"), std::string("Ann Lee"));
    }

    // Covers the four outcomes of a move: own folder 200, another user's folder 403, unknown
    // folder 404, and null to take the video out again.
    void foldersAndMoving()
    {
        auto c = cli();
        int status = 0;
        Json folder =
            postJson(c, "/api/folders", *Json::parse(R"({"name":"  Demos "})"), m_ann.token, &status);
        QCOMPARE(status, 201);
        QCOMPARE(*folder.get_string("name"), std::string("Demos"));
        Json boFolder =
            postJson(c, "/api/folders", *Json::parse(R"({"name":"Bo folder"})"), m_bo.token, &status);
        // Bo's folder exists by now too, so a count of one shows that the list holds Ann's folders
        // alone.
        QCOMPARE(parsed(c.Get("/api/folders", bearer(m_ann.token))).find("folders")->as_array().size(),
                 size_t{1});

        Json move = Json::object();
        move.set("folder_id", *folder.get_string("id"));
        postJson(c, "/api/videos/" + m_video + "/move", move, m_ann.token, &status);
        QCOMPARE(status, 200);
        // The element is copied into listed before the temporary reply is destroyed at the end of
        // the statement. Index 0 is m_video because Ann has no other video yet; tests that give
        // her more come later.
        Json listed = parsed(c.Get("/api/videos", bearer(m_ann.token))).find("videos")->as_array()[0];
        QCOMPARE(*listed.get_string("folder_id"), *folder.get_string("id"));

        // The same object is reused for the remaining moves, with only folder_id set anew each
        // time.
        move.set("folder_id", *boFolder.get_string("id"));
        postJson(c, "/api/videos/" + m_video + "/move", move, m_ann.token, &status);
        QCOMPARE(status, 403);
        move.set("folder_id", "f_0000000000000000");
        postJson(c, "/api/videos/" + m_video + "/move", move, m_ann.token, &status);
        QCOMPARE(status, 404);
        move.set("folder_id", nullptr);
        postJson(c, "/api/videos/" + m_video + "/move", move, m_ann.token, &status);
        QCOMPARE(status, 200);
        listed = parsed(c.Get("/api/videos", bearer(m_ann.token))).find("videos")->as_array()[0];
        // The key must be present with the value null once the video is in no folder; leaving it
        // out would make find give nothing to ask is_null of.
        QVERIFY(listed.find("folder_id")->is_null());
        for (const char *key : {"id", "title", "share_slug", "owner_id", "status", "visibility"}) {
            QVERIFY2(listed.get_string(key).has_value(), key);
        }
        QVERIFY(listed.get_int("view_count").has_value());
        QVERIFY(listed.get_int("duration_ms").has_value());
        // No upload has been completed for this video so far, so its status is still the one it
        // got at creation.
        QCOMPARE(*listed.get_string("status"), std::string("uploading"));
        QCOMPARE(*listed.get_string("share_url"), m_server.base() + "/s/" + m_slug);
    }

    // The list is kept as sent while nothing changes; every kind of change must show in the next one.
    void videoListFollowsEveryChange()
    {
        auto c = cli();
        Session s = signIn(c, "lister@example.com", "Lister");
        // Returns the raw body, not parsed JSON, so that two replies can be compared byte for
        // byte.
        auto list = [&] {
            auto res = c.Get("/api/videos", bearer(s.token));
            [&] { QVERIFY(res && res->status == 200); }();
            return res->body;
        };
        // Fetches the list anew at each call and returns a copy of the first video, as the parsed
        // tree ends with the lambda. An empty or unreadable list gives an empty object, so the
        // comparisons below fail through value_or and do not read a missing element.
        auto first = [&] {
            const Json all = Json::parse(list()).value_or(Json());
            const Json *items = all.find("videos");
            return items != nullptr && !items->as_array().empty() ? items->as_array()[0] : Json::object();
        };
        // A new user starts with an empty array, not with null or a missing key.
        QCOMPARE(list(), std::string(R"({"videos":[]})"));
        Json v = createVideo(s, "First");
        const std::string id = *v.get_string("id");
        const std::string once = list();
        // With no change in between, the second reply must equal the first exactly.
        QCOMPARE(list(), once);
        QCOMPARE(first().get_string("title").value_or(""), std::string("First"));
        QCOMPARE(c.Patch("/api/videos/" + id, bearer(s.token), R"({"title":"Renamed"})", "application/json")
                     ->status,
                 200);
        QCOMPARE(first().get_string("title").value_or(""), std::string("Renamed"));
        int status = 0;
        postJson(c, "/api/public/videos/" + *v.get_string("share_slug") + "/view",
                 *Json::parse(R"({"watched_ms":1,"percent":1})"), "", &status);
        // The view came in by the public route and not from the owner's session, yet the owner's
        // next list must count it.
        QCOMPARE(first().get_int("view_count").value_or(-1), int64_t{1});
        QCOMPARE(c.Patch("/auth/me", bearer(s.token), R"({"display_name":"Lister Two"})", "application/json")
                     ->status,
                 200);
        // Renaming the account touches no video, but owner_name is part of each entry, so the list
        // has to follow this change too.
        QCOMPARE(first().get_string("owner_name").value_or(""), std::string("Lister Two"));
        createVideo(s, "Second");
        QCOMPARE(parsed(c.Get("/api/videos", bearer(s.token))).find("videos")->as_array().size(), size_t{2});
        // The newest video comes first, so "Second" has taken the place of the renamed one.
        QCOMPARE(first().get_string("title").value_or(""), std::string("Second"));
        // Each user has a list of their own.
        QVERIFY(list() != parsed(c.Get("/api/videos", bearer(m_bo.token))).dump());
        // A Range header does not cut the JSON.
        auto ranged = c.Get("/api/videos", {{"Authorization", "Bearer " + s.token}, {"Range", "bytes=0-9"}});
        // bytes=0-9 asks for the first ten bytes, which would normally be answered with 206 and a
        // piece of the text. The whole list with 200 is wanted here.
        QCOMPARE(ranged->status, 200);
        QCOMPARE(ranged->body, list());
    }

    // Follows a playlist from creation to its public page. Publishing is refused to a user who
    // does not own it, and it changes the visibility from "workspace" to "link".
    void playlistsPublishToAPage()
    {
        auto c = cli();
        int status = 0;
        Json pl =
            postJson(c, "/api/playlists", *Json::parse(R"({"name":"Onboarding"})"), m_ann.token, &status);
        QCOMPARE(status, 201);
        QCOMPARE(*pl.get_string("visibility"), std::string("workspace"));
        std::string id = *pl.get_string("id");
        Json add = Json::object();
        add.set("video_id", m_video);
        postJson(c, "/api/playlists/" + id + "/videos", add, m_ann.token, &status);
        QCOMPARE(status, 201);
        postJson(c, "/api/playlists/" + id + "/publish", Json::object(), m_bo.token, &status);
        QCOMPARE(status, 403);
        Json pub = postJson(c, "/api/playlists/" + id + "/publish", Json::object(), m_ann.token, &status);
        QCOMPARE(status, 200);
        std::string url = *pub.get_string("url");
        QVERIFY(url.rfind(m_server.base() + "/p/", 0) == 0);
        // The client wants a path, so the server's base is cut off the front of the URL; the check
        // above made sure that it is there. No token is sent, since the page must open for anyone
        // with the link.
        auto page = c.Get(url.substr(m_server.base().size()));
        QCOMPARE(page->status, 200);
        QVERIFY(page->body.find("Roadmap review") != std::string::npos);
        Json listed = parsed(c.Get("/api/playlists", bearer(m_ann.token))).find("playlists")->as_array()[0];
        QCOMPARE(*listed.get_string("visibility"), std::string("link"));
        QVERIFY(listed.get_string("created_at").has_value());
    }

    // Ann sees the company space and her new group, Bo only the company space. Each list starts
    // with the one of kind "all_company", whose id is used for the sharing below.
    void spacesShareVideos()
    {
        auto c = cli();
        int status = 0;
        Json group =
            postJson(c, "/api/spaces", *Json::parse(R"({"name":"Alpha team"})"), m_ann.token, &status);
        QCOMPARE(status, 201);
        Json spaces = parsed(c.Get("/api/spaces", bearer(m_ann.token)));
        // items refers into spaces, so spaces must stay a named local for as long as items is
        // used.
        const auto &items = spaces.find("spaces")->as_array();
        QCOMPARE(items.size(), size_t{2});
        QCOMPARE(*items[0].get_string("kind"), std::string("all_company"));
        std::string company = *items[0].get_string("id");
        // The group space is not Bo's until he is added.
        QCOMPARE(parsed(c.Get("/api/spaces", bearer(m_bo.token))).find("spaces")->as_array().size(),
                 size_t{1});
        QCOMPARE(c.Get("/api/spaces/" + *group.get_string("id") + "/videos", bearer(m_bo.token))->status,
                 403);

        Json share = Json::object();
        share.set("video_id", m_video);
        postJson(c, "/api/spaces/" + company + "/videos", share, m_bo.token, &status);
        QCOMPARE(status, 403); // only the owner shares a video
        postJson(c, "/api/spaces/" + company + "/videos", share, m_ann.token, &status);
        QCOMPARE(status, 201);
        postJson(c, "/api/spaces/" + company + "/videos", share, m_ann.token, &status);
        // Sharing the same video again is no error and adds no second entry: 201 the first time,
        // 200 the second, and both the list and video_count below still say one.
        QCOMPARE(status, 200);
        Json inSpace = parsed(c.Get("/api/spaces/" + company + "/videos", bearer(m_bo.token)));
        QCOMPARE(inSpace.find("videos")->as_array().size(), size_t{1});
        QCOMPARE(*inSpace.find("videos")->as_array()[0].get_string("id"), m_video);
        QCOMPARE(*parsed(c.Get("/api/spaces", bearer(m_bo.token)))
                      .find("spaces")
                      ->as_array()[0]
                      .get_int("video_count"),
                 int64_t{1});
        // The share above also shows up among the video's references, with "zorva" as the source.
        Json refs = parsed(c.Get("/api/videos/" + m_video + "/references", bearer(m_ann.token)));
        QVERIFY(refs.find("references")->as_array().size() >= 1);
        QCOMPARE(*refs.find("references")->as_array()[0].get_string("source_app"), std::string("zorva"));
        postJson(c, "/api/spaces/sp_0000000000000000/videos", share, m_ann.token, &status);
        QCOMPARE(status, 404);
    }

    // Gives one video a word of its own in the title, the description and the transcript, and
    // checks that each search finds it once and names the field that matched.
    void searchFindsTitleDescriptionAndTranscript()
    {
        auto c = cli();
        Json v = createVideo(m_ann, "Weekly sync");
        std::string id = *v.get_string("id");
        QCOMPARE(c.Patch("/api/videos/" + id, bearer(m_ann.token), R"({"description":"Budget talk for Q3"})",
                         "application/json")
                     ->status,
                 200);
        QCOMPARE(c.Put("/api/videos/" + id + "/transcript", bearer(m_ann.token),
                       R"({"vtt":"WEBVTT\n\n00:01.000 --> 00:02.000\nWe kick off the launch on Monday"})",
                       "application/json")
                     ->status,
                 200);
        // A text that is not VTT is refused with 400 and must not wipe the transcript stored just
        // before; the "kick off" search below still needs it.
        QCOMPARE(c.Put("/api/videos/" + id + "/transcript", bearer(m_ann.token), R"({"vtt":"not vtt"})",
                       "application/json")
                     ->status,
                 400);
        struct Case
        {
            std::string q, match;
        };
        // The queries are in lower case while the stored texts have "Weekly" and "Budget", so the
        // search has to ignore case.
        for (const Case &k :
             {Case{"weekly", "title"}, Case{"budget", "description"}, Case{"kick off", "transcript"}}) {
            // The space in "kick off" must be encoded to be valid in a URL. The function is in the
            // library's detail namespace, which is not public interface, so an upgrade of httplib
            // can break this line.
            auto res =
                c.Get("/api/search?q=" + httplib::detail::encode_query_param(k.q), bearer(m_ann.token));
            QCOMPARE(res->status, 200);
            // Naming the parsed reply keeps it alive while hits is read in the checks that follow.
            const Json reply = parsed(res);
            const auto &hits = reply.find("hits")->as_array();
            QCOMPARE(hits.size(), size_t{1});
            QCOMPARE(*hits[0].get_string("match"), k.match);
            QCOMPARE(*hits[0].get_string("id"), id);
            QVERIFY(hits[0].get_string("snippet").has_value());
            QCOMPARE(*hits[0].get_string("share_slug"), *v.get_string("share_slug"));
        }
        // Bo cannot find Ann's video that is in no space of his.
        auto res = c.Get("/api/search?q=weekly", bearer(m_bo.token));
        QVERIFY(parsed(res).find("hits")->as_array().empty());
        // A query of one blank finds nothing; it must not count as a match for everything.
        QVERIFY(parsed(c.Get("/api/search?q=%20", bearer(m_ann.token))).find("hits")->as_array().empty());
    }

    // Uses m_slug with an empty token to post, then checks that the public page, the timeline and
    // the owner's figures agree on what was stored.
    void publicReadsCommentsReactionsAndViews()
    {
        auto c = cli();
        int status = 0;
        Json comment = Json::object();
        comment.set("body", "Great overview").set("author_name", "You");
        Json first = postJson(c, "/api/public/videos/" + m_slug + "/comments", comment, "", &status);
        QCOMPARE(status, 201);
        // The comment object is reused: author_name stays "You", while body and parent_id change.
        // The reply must name the first comment as its parent.
        comment.set("parent_id", *first.get_string("id")).set("body", "Agreed");
        Json reply = postJson(c, "/api/public/videos/" + m_slug + "/comments", comment, "", &status);
        QCOMPARE(status, 201);
        QCOMPARE(*reply.get_string("parent_id"), *first.get_string("id"));
        comment.set("parent_id", "c_0000000000000000");
        postJson(c, "/api/public/videos/" + m_slug + "/comments", comment, "", &status);
        QCOMPARE(status, 404);

        Json reaction = Json::object();
        reaction.set("emoji", "heart").set("at_ms", 1200).set("anon_key", "k1");
        Json r = postJson(c, "/api/public/videos/" + m_slug + "/reactions", reaction, "", &status);
        QCOMPARE(status, 201);
        QCOMPARE(*r.get_int("at_ms"), int64_t{1200});

        Json view = *Json::parse(R"({"watched_ms":6000,"percent":100,"anon_key":"k1"})");
        Json counted = postJson(c, "/api/public/videos/" + m_slug + "/view", view, "", &status);
        QCOMPARE(status, 200);
        // Later counts are compared with this value and not with a fixed number, so views added by
        // an earlier test would do no harm.
        int64_t count = *counted.get_int("view_count");
        QVERIFY(count >= 1);
        // The same anon_key is sent again and the count still goes up by one, so repeated views by
        // one visitor are not merged.
        QCOMPARE(
            *postJson(c, "/api/public/videos/" + m_slug + "/view", view, "", &status).get_int("view_count"),
            count + 1);

        Json pub = parsed(c.Get("/api/public/videos/" + m_slug));
        QCOMPARE(*pub.find("video")->get_string("title"), std::string("Roadmap review"));
        QCOMPARE(*pub.find("video")->get_string("owner_name"), std::string("Ann Lee"));
        QCOMPARE(*pub.find("video")->get_int("view_count"), count + 1);
        QVERIFY(pub.find("comments")->as_array().size() >= 2);
        QCOMPARE(*pub.find("reactions")->as_array().back().get_string("emoji"), std::string("heart"));

        Json timeline = parsed(c.Get("/api/public/videos/" + m_slug + "/reactions/timeline"));
        QVERIFY(*timeline.get_int("total") >= 1);
        // The timeline has 20 buckets however few reactions there are; here a single one is enough
        // to get them all.
        QCOMPARE(timeline.find("buckets")->as_array().size(), size_t{20});
        QVERIFY(*timeline.find("totals")->get_int("heart") >= 1);
        // Both sides are optionals, and two empty ones would be equal. The total was read from
        // timeline above, so a match here means that the numbers agree.
        QCOMPARE(parsed(c.Get("/api/videos/" + m_video + "/reactions/timeline", bearer(m_bo.token)))
                     .get_int("total"),
                 timeline.get_int("total"));

        Json engagement = parsed(c.Get("/api/videos/" + m_video + "/engagement", bearer(m_ann.token)));
        QCOMPARE(*engagement.get_int("views"), count + 1);
        QCOMPARE(engagement.find("decile_histogram")->as_array().size(), size_t{10});
        QVERIFY(parsed(c.Get("/api/videos/" + m_video + "/engagement/graph", bearer(m_ann.token)))
                    .find("points")
                    ->as_array()
                    .size() > 2);
        // The views were sent without a session, so the viewer has no account name to show.
        QCOMPARE(*parsed(c.Get("/api/videos/" + m_video + "/viewers", bearer(m_ann.token)))
                      .find("viewers")
                      ->as_array()[0]
                      .get_string("viewer"),
                 std::string("Anonymous"));
    }

    // Gil is new, so his unread count starts at zero and only the events made here are in his
    // list.
    void notificationsForViewsCommentsAndReactions()
    {
        auto c = cli();
        Session gil = signIn(c, "gil@example.com", "Gil");
        Json v = createVideo(gil, "Gil's demo");
        std::string slug = *v.get_string("share_slug");
        int status = 0;
        postJson(c, "/api/public/videos/" + slug + "/view", *Json::parse(R"({"watched_ms":1,"percent":1})"),
                 m_bo.token, &status);
        postJson(c, "/api/public/videos/" + slug + "/comments",
                 *Json::parse(R"({"body":"Nice","author_name":"Bo"})"), "", &status);
        postJson(c, "/api/public/videos/" + slug + "/reactions",
                 *Json::parse(R"({"emoji":"clap","at_ms":0})"), "", &status);
        // The owner's own view makes no notification.
        postJson(c, "/api/public/videos/" + slug + "/view", *Json::parse(R"({"watched_ms":1,"percent":1})"),
                 gil.token, &status);
        Json n = parsed(c.Get("/api/me/notifications", bearer(gil.token)));
        QCOMPARE(*n.get_int("unread_count"), int64_t{3});
        std::vector<std::string> kinds;
        for (const auto &item : n.find("notifications")->as_array()) {
            kinds.push_back(*item.get_string("kind"));
            QVERIFY(item.find("read_at")->is_null());
            QVERIFY(!item.get_string("body")->empty());
        }
        // Newest first, the reverse of the order in which they were sent. The extra parentheses
        // are needed because the macro would otherwise split its arguments at the commas inside
        // the braces.
        QCOMPARE(kinds, (std::vector<std::string>{"reaction", "comment", "view"}));
        // The reaction carried no name, so the text says "Someone", and the emoji key "clap" is
        // shown as "Clap".
        QCOMPARE(*n.find("notifications")->as_array()[0].get_string("body"),
                 std::string("Someone reacted with Clap to \"Gil's demo\""));
        // The view was sent with Bo's token, so its actor is his account name. It is last because
        // it happened first.
        QCOMPARE(*n.find("notifications")->as_array()[2].get_string("actor_name"), std::string("Bo Berg"));
        postJson(c, "/api/me/notifications/read", *Json::parse(R"({"all":true})"), gil.token, &status);
        QCOMPARE(status, 200);
        QCOMPARE(*parsed(c.Get("/api/me/notifications", bearer(gil.token))).get_int("unread_count"),
                 int64_t{0});
    }

    // Walks through suggestion, summary, tasks, discussion and highlights on one new video. The
    // transcript must be stored midway: the first loop needs it to be absent, the rest needs it to
    // be there.
    void rulesInsteadOfAModel()
    {
        auto c = cli();
        Json v = createVideo(m_ann, "Planning");
        std::string id = *v.get_string("id");
        std::string slug = *v.get_string("share_slug");
        int status = 0;
        // Without a transcript, what needs one is refused as not available.
        for (const char *sub : {"/ai/suggest", "/ai/summary", "/transcript/generate"}) {
            Json r = postJson(c, "/api/videos/" + id + sub, Json::object(), m_ann.token, &status);
            QCOMPARE(status, 501);
            QCOMPARE(*r.get_string("error"), std::string("not_available"));
        }
        QCOMPARE(
            c.Put(
                 "/api/videos/" + id + "/transcript", bearer(m_ann.token),
                 R"({"vtt":"WEBVTT\n\n00:01.000 --> 00:03.000\nWe plan the spring release. Action: draft the notes\n\n00:04.000 --> 00:05.000\nTODO: book the venue"})",
                 "application/json")
                ->status,
            200);
        // The suggested title is the first sentence of the transcript without its full stop. The
        // reply is then sent unchanged as the body of /ai/apply, so the two must agree on the key
        // "title".
        Json title = postJson(c, "/api/videos/" + id + "/ai/suggest", Json::object(), m_ann.token, &status);
        QCOMPARE(status, 200);
        QCOMPARE(*title.get_string("title"), std::string("We plan the spring release"));
        Json applied = postJson(c, "/api/videos/" + id + "/ai/apply", title, m_ann.token, &status);
        QCOMPARE(status, 200);
        QCOMPARE(*parsed(c.Get("/api/videos/" + id, bearer(m_ann.token))).get_string("title"),
                 std::string("We plan the spring release"));

        Json summary = postJson(c, "/api/videos/" + id + "/ai/summary", Json::object(), m_ann.token, &status);
        QCOMPARE(status, 200);
        // Comparing with 0 asks for the sentence at the very start, and the summary keeps the full
        // stop that the title drops.
        QVERIFY(summary.get_string("summary")->find("We plan the spring release.") == 0);
        // Read as Bo, who is not the owner, to show that the summary was stored and not just
        // returned to Ann.
        Json stored = parsed(c.Get("/api/videos/" + id + "/summary", bearer(m_bo.token)));
        QCOMPARE(*stored.get_bool("has_summary"), true);
        QCOMPARE(stored.get_string("summary"), summary.get_string("summary"));
        QCOMPARE(*parsed(c.Get("/api/videos/" + id + "/transcript", bearer(m_bo.token))).get_int("cue_count"),
                 int64_t{2});

        // "TODO:" at the start of a cue is an action item; "Action:" inside a sentence is not.
        Json tasks = postJson(c, "/api/videos/" + id + "/ai/tasks", Json::object(), m_ann.token, &status);
        QCOMPARE(status, 200);
        QCOMPARE(tasks.find("tasks")->as_array().size(), size_t{1});
        QCOMPARE(*tasks.find("tasks")->as_array()[0].get_string("body"), std::string("book the venue"));
        QCOMPARE(*tasks.find("tasks")->as_array()[0].get_int("at_ms"), int64_t{4000});
        // Runs the extraction a second time for its effect on the count below, which must be two:
        // one extracted task and one added by hand.
        postJson(c, "/api/videos/" + id + "/ai/tasks", Json::object(), m_ann.token, &status);
        Json added = postJson(c, "/api/videos/" + id + "/tasks",
                              *Json::parse(R"({"body":"Call Bo","at_ms":1500})"), m_ann.token, &status);
        QCOMPARE(status, 201);
        auto patched = c.Patch("/api/videos/" + id + "/tasks/" + *added.get_string("id"), bearer(m_ann.token),
                               R"({"done":true})", "application/json");
        QCOMPARE(patched->status, 200);
        QCOMPARE(c.Patch("/api/videos/" + id + "/tasks/t_0000000000000000", bearer(m_ann.token),
                         R"({"done":true})", "application/json")
                     ->status,
                 404);
        Json listed = parsed(c.Get("/api/videos/" + id + "/tasks", bearer(m_bo.token)));
        QCOMPARE(listed.find("tasks")->as_array().size(), size_t{2}); // the second extraction added nothing
        // The task added by hand is second although its moment, 1500, lies before 4000, so the
        // list is not sorted by at_ms.
        QCOMPARE(*listed.find("tasks")->as_array()[1].get_bool("done"), true);

        // Without comments the discussion is reported as missing through has_discussion, not as an
        // error. One friendly comment then gives a positive mood and one key point.
        Json none = parsed(c.Get("/api/videos/" + id + "/ai/discussion", bearer(m_ann.token)));
        QCOMPARE(*none.get_bool("has_discussion"), false);
        postJson(c, "/api/public/videos/" + slug + "/comments", *Json::parse(R"({"body":"Love this plan"})"),
                 "", &status);
        Json discussion = parsed(c.Get("/api/videos/" + id + "/ai/discussion", bearer(m_ann.token)));
        QCOMPARE(*discussion.get_bool("has_discussion"), true);
        QCOMPARE(*discussion.get_string("sentiment"), std::string("positive"));
        QCOMPARE(discussion.find("key_points")->as_array().size(), size_t{1});

        // Three reactions half a second apart must be joined into one highlight, placed at the
        // earliest of them, 1000 ms.
        for (int at : {1000, 1500, 2000}) {
            Json r = Json::object();
            r.set("emoji", "party").set("at_ms", at);
            postJson(c, "/api/public/videos/" + slug + "/reactions", r, "", &status);
        }
        Json highlights =
            postJson(c, "/api/videos/" + id + "/ai/highlights", Json::object(), m_ann.token, &status);
        QCOMPARE(status, 200);
        QCOMPARE(highlights.find("highlights")->as_array().size(), size_t{1});
        QCOMPARE(*highlights.find("highlights")->as_array()[0].get_int("at_ms"), int64_t{1000});
        // Compares the stored highlights with the ones just returned as text, so order and fields
        // must agree as well.
        QCOMPARE(parsed(c.Get("/api/videos/" + id + "/highlights", bearer(m_ann.token)))
                     .find("highlights")
                     ->dump(),
                 highlights.find("highlights")->dump());
    }

    // Writes a file straight into the server's data folder while it runs, and expects it to be
    // served byte for byte without a restart.
    void downloadsServeTheManifest()
    {
        auto c = cli();
        QCOMPARE(c.Get("/downloads/versions.json")->status, 404); // empty by default
        QDir(m_server.dataDir()).mkpath("downloads");
        QFile manifest(m_server.dataDir() + "/downloads/versions.json");
        QVERIFY(manifest.open(QIODevice::WriteOnly));
        const QByteArray text =
            R"({"zorva":{"version":"1.12.0","installer":"https://example.com/zorva-setup.exe"}})";
        manifest.write(text);
        // Closing writes out what QFile still holds in its buffer; without it the server could
        // read an incomplete file.
        manifest.close();
        auto res = c.Get("/downloads/versions.json");
        QCOMPARE(res->status, 200);
        QCOMPARE(QByteArray::fromStdString(res->body), text);
        QVERIFY(res->get_header_value("Content-Type").rfind("application/json", 0) == 0);
        // zorva.db does exist one level up, as dataFolderIsLaidOut checks, so the first two 404s
        // show that the path is kept inside downloads. Hidden names, the bare folder and a missing
        // file get the same answer.
        for (const char *bad : {"/downloads/../zorva.db", "/downloads/%2e%2e/zorva.db", "/downloads/.hidden",
                                "/downloads/", "/downloads/missing.exe"}) {
            auto r = c.Get(bad);
            QVERIFY(r);
            QCOMPARE(r->status, 404);
        }
    }

    // Each body is a valid JSON object whose keys belong to many different routes but carry wrong
    // types or extreme numbers. The last row uses 9223372036854775807, the largest signed 64-bit
    // value, where adding one would overflow.
    void oddBodiesNeverBreakTheServer_data()
    {
        QTest::addColumn<std::string>("body");
        for (
            const char *b :
            {R"({"title":5,"name":null,"folder_id":{},"start_ms":1e300,"end_ms":-1e300})",
             R"({"password":["x"],"mode":true,"expires_at":{},"emoji":7,"at_ms":"x"})",
             R"({"body":123,"parent_id":5,"display_name":[],"code":null,"video_id":9})",
             R"({"vtt":"WEBVTT\n\n99:99:99.999 --> x\n\u0000","done":"yes","all":1})",
             R"({"watched_ms":-5,"percent":1e9,"anon_key":"","title":"\ud83d\ude00"})",
             R"({"watched_ms":9223372036854775807,"at_ms":9223372036854775807,"end_ms":9223372036854775807})"}) {
            QTest::newRow(b) << std::string(b);
        }
    }
    // Sends every body to 23 POST routes, three PATCH routes and the transcript, as Ann on her own
    // video. What a route accepts stays stored, so m_video may be changed afterwards; tests that
    // rely on its title or on Ann's counts must come earlier.
    void oddBodiesNeverBreakTheServer()
    {
        QFETCH(std::string, body);
        auto c = cli();
        std::vector<std::string> posts = {"/auth/sso-exchange", "/api/videos", "/api/folders",
                                          "/api/playlists",     "/api/spaces", "/api/me/notifications/read"};
        for (const char *sub : {"/move", "/complete", "/trim", "/remove-silence", "/password", "/expiration",
                                "/email-gate", "/ai/suggest", "/ai/apply", "/ai/summary", "/ai/highlights",
                                "/ai/tasks", "/transcript/generate", "/tasks"}) {
            posts.push_back("/api/videos/" + m_video + sub);
        }
        for (const char *sub : {"/comments", "/view", "/reactions"}) {
            posts.push_back("/api/public/videos/" + m_slug + sub);
        }
        for (const auto &path : posts) {
            auto res = c.Post(path, bearer(m_ann.token), body, "application/json");
            QVERIFY2(res, path.c_str());
            // 501 is the deliberate "not available" of the rule-based routes; nothing may fail inside.
            QVERIFY2(res->status < 500 || res->status == 501,
                     (path + " gave " + std::to_string(res->status)).c_str());
        }
        // The first entry is wrapped in std::string so that all three have one type, which the
        // compiler needs to deduce the list.
        for (const std::string &path : {std::string("/auth/me"), "/api/videos/" + m_video,
                                        "/api/videos/" + m_video + "/tasks/t_0000000000000000"}) {
            auto res = c.Patch(path, bearer(m_ann.token), body, "application/json");
            // 501 is not excused here as it is for the POST routes, so any status from 500 up
            // fails.
            QVERIFY2(res && res->status < 500, path.c_str());
        }
        // Figures over what was stored stay computable (no overflow with the largest numbers).
        for (const char *sub : {"/engagement", "/engagement/graph", "/viewers", "/reactions/timeline"}) {
            auto res = c.Get("/api/videos/" + m_video + sub, bearer(m_ann.token));
            QVERIFY2(res && res->status == 200, sub);
        }
        auto put =
            c.Put("/api/videos/" + m_video + "/transcript", bearer(m_ann.token), body, "application/json");
        QVERIFY(put && put->status < 500);
    }

    // Uses a server of its own, so it can be stopped and its log read while the shared one keeps
    // running. A code, a token, a password and a search text are sent, and none of them may appear
    // in the log.
    void logLinesCarryNoSecrets()
    {
        ServerProcess loud({}, false);
        QVERIFY(loud.start());
        auto c = loud.client();
        std::string code = signInCode(c, "log@example.com", "Log");
        Json body = Json::object();
        body.set("code", code);
        std::string token = parsed(c.Post("/auth/sso-exchange", body.dump(), "application/json"))
                                .get_string("access_token")
                                .value_or("");
        // An empty token would be found in any log and make the last check fail for the wrong
        // reason.
        QVERIFY(!token.empty());
        // An empty object is enough to create a video; the id it returns is needed for the
        // password request.
        Json v = postJson(c, "/api/videos", Json::object(), token);
        int status = 0;
        postJson(c, "/api/videos/" + *v.get_string("id") + "/password",
                 *Json::parse(R"({"password":"pw-in-log?"})"), token, &status);
        QCOMPARE(status, 200);
        // This text is in the query string and not in a body, so a log that printed the full
        // request target would show it.
        c.Get("/api/search?q=needle-in-query", bearer(token));
        // Stopped before the log is read, so that the lines of the last requests are there too.
        QCOMPARE(loud.stop(), 0);
        QString log = loud.log();
        QVERIFY(log.contains("POST /auth/sso-exchange 200")); // requests are logged ...
        for (const std::string &secret :
             {code, token, std::string("pw-in-log?"), std::string("needle-in-query")}) {
            QVERIFY2(!log.contains(QString::fromStdString(secret)),
                     secret.c_str()); // ... their secrets are not
        }
    }

    // Comes last so that it runs after the odd and oversized bodies: a server that had died from
    // one of them would not answer here.
    void theServerIsStillHealthy()
    {
        auto c = cli();
        auto res = c.Get("/");
        QVERIFY(res);
        QCOMPARE(res->status, 200);
    }
};

// Creates a QCoreApplication without a GUI, so the suite needs no display. The moc file is
// included below because the class with Q_OBJECT is defined in this source file and not in a
// header.
QTEST_GUILESS_MAIN(TestServerHttpApi)
#include "test_server_http_api.moc"
