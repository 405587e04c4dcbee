// Unit tests of the store: accounts and roles, one-time codes with a manual clock, sessions, secrets kept
// only as hashes, link grants, and the schema version.
#include "auth.h"
#include "store.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sqlite3.h>

#include <atomic>
#include <memory>

using namespace zorva;

namespace {

// Reads the whole database file (and its write-ahead log) as bytes, to look for secrets in the clear.
QByteArray databaseBytes(const QString &path)
{
    // A file that cannot be opened adds nothing, so a missing log is no error here. The caller
    // checks that the result is not empty before it trusts a failed search.
    QByteArray all;
    // While the store is still open, committed rows may sit in the -wal file and not yet in the
    // main one, so a search of the main file alone could miss them.
    for (const QString &p : {path, path + "-wal"}) {
        QFile f(p);
        if (f.open(QIODevice::ReadOnly)) {
            all += f.readAll();
        }
    }
    return all;
}

} // namespace

class TestServerStore : public QObject
{
    Q_OBJECT
private:
    // One directory serves the whole test object and is deleted with it; the tests keep apart by
    // file name.
    QTemporaryDir m_dir;
    // The clock in milliseconds. The store's callback holds its own shared pointer to it, so
    // adding to *m_now in a test moves the time the store sees without reopening it.
    std::shared_ptr<std::atomic<int64_t>> m_now;
    std::unique_ptr<Store> m_store;
    QString m_path;

private slots:
    // QtTest calls this before each test function and before each data row. The rows of one
    // function share its name and so the same database file: a later row finds the account of the
    // first one and issues its own code, with the clock set back to the start.
    void init()
    {
        QVERIFY(m_dir.isValid());
        m_path = m_dir.filePath(QStringLiteral("db-%1.sqlite").arg(QTest::currentTestFunction()));
        m_now = std::make_shared<std::atomic<int64_t>>(1'700'000'000'000);
        auto now = m_now;
        m_store = std::make_unique<Store>(m_path.toStdString(), [now] { return now->load(); });
    }
    // Closes the database before the next init() opens one, which for data rows is the same file.
    void cleanup() { m_store.reset(); }

    void firstAccountOwnsTheWorkspace()
    {
        User a = m_store->sign_in("ann@example.com", std::nullopt);
        User b = m_store->sign_in("bo@example.com", std::string("Bo"));
        QCOMPARE(a.role, std::string("owner"));
        QCOMPARE(b.role, std::string("member"));
        QCOMPARE(a.display_name, std::string("Ann"));
        QVERIFY(a.display_name_auto);
        QVERIFY(!b.display_name_auto);
        // Signing in again finds the same account; a typed name replaces only a guessed one.
        User again = m_store->sign_in("ann@example.com", std::string("Ann Lee"));
        QCOMPARE(again.id, a.id);
        QCOMPARE(again.role, std::string("owner"));
        QCOMPARE(again.display_name, std::string("Ann Lee"));
        QVERIFY(!again.display_name_auto);
        // Bo typed a name at the first sign-in, so "Robert" is ignored and "Bo" stays.
        QCOMPARE(m_store->sign_in("bo@example.com", std::string("Robert")).display_name, std::string("Bo"));
    }

    void codeIsSingleUse()
    {
        User a = m_store->sign_in("ann@example.com", std::nullopt);
        std::string code = m_store->issue_code(a.id, auth::kCodeTtlMs);
        QVERIFY(auth::is_sign_in_code(code));
        auto first = m_store->exchange_code(code);
        QVERIFY(first.has_value());
        QCOMPARE(first->user.id, a.id);
        // The first exchange used the code up, so the same code now gives an empty result instead
        // of a second session. A well-formed code that was never issued ends the same way.
        QVERIFY(!m_store->exchange_code(code).has_value());
        QVERIFY(!m_store->exchange_code("ZZZZ2222").has_value());
        // The token it gave works; another does not.
        QCOMPARE(m_store->user_by_token(first->access_token)->id, a.id);
        QVERIFY(!m_store->user_by_token(first->access_token + "x").has_value());
    }

    // The rows sit on both sides of the limit: a wait of kCodeTtlMs - 1 is still accepted, while a
    // wait of exactly kCodeTtlMs is refused. A change from "less than" to "less or equal" in the
    // store would fail the third row.
    void codeExpiresAfterItsLifetime_data()
    {
        QTest::addColumn<qint64>("waitMs");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("just issued") << qint64(0) << true;
        QTest::newRow("one ms before") << qint64(auth::kCodeTtlMs - 1) << true;
        QTest::newRow("at ten minutes") << qint64(auth::kCodeTtlMs) << false;
        QTest::newRow("an hour later") << qint64(3600 * 1000) << false;
    }
    void codeExpiresAfterItsLifetime()
    {
        QFETCH(qint64, waitMs);
        QFETCH(bool, accepted);
        User a = m_store->sign_in("ann@example.com", std::nullopt);
        // The code must be issued before the clock moves, since its lifetime counts from the time
        // of issue.
        std::string code = m_store->issue_code(a.id, auth::kCodeTtlMs);
        *m_now += waitMs;
        QCOMPARE(m_store->exchange_code(code).has_value(), accepted);
    }

    // Makes a session token, a code, a grant and a password through the store, then searches the
    // raw file for each of them.
    void secretsAreStoredOnlyAsHashes()
    {
        User a = m_store->sign_in("ann@example.com", std::nullopt);
        std::string code = m_store->issue_code(a.id, auth::kCodeTtlMs);
        auto session = m_store->exchange_code(code);
        QVERIFY(session.has_value());
        Video v = m_store->create_video(a.id, "T", "screen", "link");
        std::string grant = m_store->create_grant(v.id, std::string("x@y.co"));
        m_store->set_password_hash(v.id, auth::hash_password("hunter22", 1000));
        // The grant made before the password change is gone; a new one works.
        QVERIFY(!m_store->grant_email(v.id, grant).has_value());
        std::string grant2 = m_store->create_grant(v.id, std::nullopt);
        // A grant made without an address gives a present but empty string. An empty optional
        // means that there is no such grant, so callers must not treat the two alike.
        QCOMPARE(*m_store->grant_email(v.id, grant2), std::string());
        // A grant belongs to one video: the same token under another id gives nothing.
        QVERIFY(!m_store->grant_email("v_other", grant2).has_value());

        QByteArray bytes = databaseBytes(m_path);
        QVERIFY(!bytes.isEmpty());
        // Finding the token's hash proves that the search reads the rows just written. Without
        // this check the loop below would also pass on the wrong bytes.
        QVERIFY(bytes.contains(QByteArray::fromStdString(auth::secret_hash(session->access_token))));
        for (const std::string &secret : {session->access_token, code, grant2, std::string("hunter22")}) {
            QVERIFY2(!bytes.contains(QByteArray::fromStdString(secret)), secret.c_str());
        }
    }

    // Replies made from the database are kept while the generation stays: every write must move it,
    // reads must not.
    void generationMovesWithEveryWrite()
    {
        User a = m_store->sign_in("gen@example.com", std::nullopt);
        Video v = m_store->create_video(a.id, "Gen", "screen", "link");
        uint64_t at = 0;
        // The second argument receives the generation that the list belongs to. No write comes in
        // between, so it equals the current one.
        m_store->videos_of(a.id, &at);
        QCOMPARE(at, m_store->generation());
        m_store->video_by_id(v.id);
        m_store->user_by_id(a.id);
        QCOMPARE(m_store->generation(), at);
        m_store->set_title(v.id, "Gen 2");
        // The test asks for a larger number, not for a step of exactly one, so a write may move
        // the generation by more.
        QVERIFY(m_store->generation() > at);
        at = m_store->generation();
        m_store->add_view(v.id, View{"anon:g", "Anonymous", false, 1, 1, 0});
        QVERIFY(m_store->generation() > at);
        at = m_store->generation();
        m_store->set_display_name(a.id, "Gen Owner");
        QVERIFY(m_store->generation() > at);
    }

    // A failed upload puts back what the video said before, unless something else changed it since.
    void failedUploadRestoresOnlyItsOwnChange()
    {
        User a = m_store->sign_in("up@example.com", std::nullopt);
        Video v = m_store->create_video(a.id, "Up", "screen", "link");
        m_store->set_media(v.id, "old.mp4", 10);
        m_store->set_ready(v.id, 2000, 320, 240, 10, std::nullopt);
        // begin_upload returns the state it replaces and sets the video to "uploading" with a
        // duration of 0. The caller has to keep that state to be able to undo the change.
        Store::MediaState before = m_store->begin_upload(v.id);
        QCOMPARE(before.status, std::string("ready"));
        QCOMPARE(m_store->video_by_id(v.id)->status, std::string("uploading"));
        QCOMPARE(m_store->video_by_id(v.id)->duration_ms, int64_t{0});
        m_store->restore_after_failed_upload(v.id, before);
        QCOMPARE(m_store->video_by_id(v.id)->status, std::string("ready"));
        QCOMPARE(m_store->video_by_id(v.id)->duration_ms, int64_t{2000});
        QCOMPARE(m_store->video_by_id(v.id)->height, int64_t{240});

        before = m_store->begin_upload(v.id);
        // Set between begin and restore, so the saved state is out of date. Putting it back would
        // bring "ready" and old.mp4 over the newer file; the two checks below show that neither
        // returns.
        m_store->set_uploaded_media(v.id, "new.mp4", 20); // another upload got through meanwhile
        m_store->restore_after_failed_upload(v.id, before);
        QCOMPARE(m_store->video_by_id(v.id)->status, std::string("uploading"));
        QCOMPARE(*m_store->video_by_id(v.id)->media_file, std::string("new.mp4"));
    }

    void videosAndTheirLists()
    {
        User a = m_store->sign_in("ann@example.com", std::nullopt);
        User b = m_store->sign_in("bo@example.com", std::nullopt);
        Video v1 = m_store->create_video(a.id, "First", "screen_camera", "link");
        *m_now += 1000;
        // The clock moved by a second since v1, so the two creation times differ and "newest
        // first" has one right answer.
        Video v2 = m_store->create_video(a.id, "Second", "screen", "private");
        QCOMPARE(v1.status, std::string("uploading"));
        QCOMPARE(v1.share_slug.size(), size_t{12});
        QVERIFY(v1.share_slug != v2.share_slug);
        auto mine = m_store->videos_of(a.id);
        QCOMPARE(mine.size(), size_t{2});
        QCOMPARE(mine[0].id, v2.id); // newest first
        QVERIFY(m_store->videos_of(b.id).empty());
        QCOMPARE(m_store->video_by_slug(v1.share_slug)->id, v1.id);

        // A private video is seen by others only through a space they can see.
        QVERIFY(!m_store->in_space_of(b.id, v2.id));
        Json spaces = m_store->spaces_for(b.id);
        // Nobody created a space yet: the one that Bo sees is the company space the store makes
        // itself.
        QCOMPARE(spaces.as_array().size(), size_t{1});
        QCOMPARE(*spaces.as_array()[0].get_string("kind"), std::string("all_company"));
        std::string company = *spaces.as_array()[0].get_string("id");
        QVERIFY(m_store->add_space_video(company, v2.id, a.id));
        QVERIFY(!m_store->add_space_video(company, v2.id, a.id)); // already there
        QVERIFY(m_store->in_space_of(b.id, v2.id));
        // Still 1 after two calls, because the refused duplicate did not count.
        QCOMPARE(*m_store->spaces_for(b.id).as_array()[0].get_int("video_count"), int64_t{1});

        // A group space is seen by its members only.
        Json group = m_store->create_space(a.id, "Design");
        std::string gid = *group.get_string("id");
        // The creator sees the group without being added as a member.
        QVERIFY(m_store->can_see_space(gid, a.id));
        QVERIFY(!m_store->can_see_space(gid, b.id));
        QVERIFY(m_store->add_space_member(gid, b.id));
        QVERIFY(m_store->can_see_space(gid, b.id));

        // Views count per video; the view count comes back with the video.
        QCOMPARE(m_store->add_view(v1.id, View{"anon:k", "Anonymous", false, 6000, 100, 0}), int64_t{1});
        // The same viewer key counts again: add_view returns the running total, 1 and then 2, and
        // does not merge repeated views.
        QCOMPARE(m_store->add_view(v1.id, View{"anon:k", "Anonymous", false, 6000, 100, 0}), int64_t{2});
        QCOMPARE(m_store->video_by_id(v1.id)->view_count, int64_t{2});
        QCOMPARE(m_store->video_by_id(v2.id)->view_count, int64_t{0});
    }

    void notificationsCountUnread()
    {
        User a = m_store->sign_in("ann@example.com", std::nullopt);
        m_store->notify(a.id, Notification{"view", "Bo", "Bo watched", std::nullopt});
        *m_now += 10;
        m_store->notify(a.id, Notification{"comment", "Cy", "Cy commented", std::nullopt});
        QCOMPARE(m_store->unread_count(a.id), int64_t{2});
        Json list = m_store->notifications(a.id, 50);
        QCOMPARE(*list.as_array()[0].get_string("kind"), std::string("comment")); // newest first
        // The key is present with a null value while unread, and mark_all_read turns it into a
        // string.
        QVERIFY(list.as_array()[0].find("read_at")->is_null());
        m_store->mark_all_read(a.id);
        QCOMPARE(m_store->unread_count(a.id), int64_t{0});
        QVERIFY(m_store->notifications(a.id, 50).as_array()[0].find("read_at")->is_string());
    }

    void schemaIsVersionedAndReopens()
    {
        QCOMPARE(m_store->schema_version(), Store::kSchemaVersion);
        User a = m_store->sign_in("ann@example.com", std::nullopt);
        // Closes the first connection before the file is opened again. m_store stays empty, and
        // the reset in cleanup() then does nothing.
        m_store.reset();
        auto now = m_now;
        Store reopened(m_path.toStdString(), [now] { return now->load(); });
        QCOMPARE(reopened.schema_version(), Store::kSchemaVersion);
        QCOMPARE(reopened.user_by_id(a.id)->email, std::string("ann@example.com"));
        QCOMPARE(reopened.spaces_for(a.id).as_array().size(), size_t{1}); // seeded once, not again
    }

    void refusesANewerSchema()
    {
        // init() has already created the tables, so the plain SQLite connection below can add a
        // version row to a real database once the store has let go of it.
        m_store.reset();
        sqlite3 *db = nullptr;
        QCOMPARE(sqlite3_open(m_path.toUtf8().constData(), &db), SQLITE_OK);
        QCOMPARE(
            sqlite3_exec(db, "INSERT INTO schema_version (version) VALUES (99)", nullptr, nullptr, nullptr),
            SQLITE_OK);
        sqlite3_close(db);
        // The constructor itself must throw, so no Store object ever exists over a schema it does
        // not know.
        QVERIFY_THROWS_EXCEPTION(StoreError, Store(m_path.toStdString(), [] { return int64_t{0}; }));
    }
};

// Runs the tests with a QCoreApplication, so no display is needed. The .moc include after it is
// required because the Q_OBJECT class is defined in this .cpp file.
QTEST_GUILESS_MAIN(TestServerStore)
#include "test_server_store.moc"
