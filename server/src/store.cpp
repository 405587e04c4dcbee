/*
 * Keeps users, sessions, videos and what hangs on them (comments, reactions, views, tasks, spaces,
 * playlists, notifications, link grants) in one SQLite database, and hands them back as structs or
 * as ready-built Json. The constructor opens the connection and runs migrate; after that a typical
 * call takes mutex_, prepares a Stmt on the shared db_, binds values by position and reads columns
 * by index. Helpers such as select_user and select_videos do not lock and rely on the caller
 * holding mutex_. Changes that must stand or fall together run inside a Transaction. A failing
 * SQLite call becomes a StoreError, while a row that is not there is mostly reported as nullopt,
 * false or an empty list.
 */
#include "store.h"

#include "auth.h"

#include <sqlite3.h>

#include <algorithm>
#include <map>
#include <set>

namespace zorva {

namespace {

// One prepared statement. Parameters are bound by position; columns are read by index.
class Stmt
{
public:
    // If preparing fails, the constructor throws and the destructor does not run. Nothing leaks,
    // because SQLite leaves st_ null in that case.
    Stmt(sqlite3 *db, const char *sql) : db_(db)
    {
        if (sqlite3_prepare_v2(db, sql, -1, &st_, nullptr) != SQLITE_OK) {
            throw StoreError(std::string("prepare failed: ") + sqlite3_errmsg(db));
        }
    }
    ~Stmt() { sqlite3_finalize(st_); }
    Stmt(const Stmt &) = delete;
    Stmt &operator=(const Stmt &) = delete;

    // SQLITE_TRANSIENT makes SQLite copy the bytes during the call, so a temporary string may be
    // bound. The explicit length keeps zero bytes inside the text.
    Stmt &bind(int i, const std::string &s)
    {
        check(sqlite3_bind_text(st_, i, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT));
        return *this;
    }
    // Needed for string literals: without this overload a const char * would convert to bool, a
    // built-in conversion, before it would convert to std::string, and 1 would be stored in place
    // of the text.
    Stmt &bind(int i, const char *s) { return bind(i, std::string(s)); }
    Stmt &bind(int i, int64_t v)
    {
        check(sqlite3_bind_int64(st_, i, v));
        return *this;
    }
    // Without this overload a plain int would be ambiguous between int64_t and bool and the call
    // would not compile.
    Stmt &bind(int i, int v) { return bind(i, static_cast<int64_t>(v)); }
    Stmt &bind(int i, bool v) { return bind(i, static_cast<int64_t>(v ? 1 : 0)); }
    Stmt &bind(int i, std::nullptr_t)
    {
        check(sqlite3_bind_null(st_, i));
        return *this;
    }
    // An empty optional is stored as SQL NULL, which opt_text and opt_i64 turn back into nullopt.
    // This keeps "not set" apart from an empty text or 0.
    template <typename T> Stmt &bind(int i, const std::optional<T> &v)
    {
        if (v) {
            return bind(i, *v);
        }
        return bind(i, nullptr);
    }
    // Binds the arguments to parameters 1, 2, 3 and so on: the fold over the comma operator runs
    // left to right, so the order of arguments must match the order of the question marks. One
    // argument too many fails in check, but one too few goes unnoticed and that parameter reads as
    // NULL. Returning *this allows Stmt(...).binds(...).run() on a temporary, which is finalized
    // at the end of the full expression.
    template <typename... A> Stmt &binds(const A &...args)
    {
        int i = 0;
        (bind(++i, args), ...);
        return *this;
    }

    // True while there is a row to read.
    bool step()
    {
        int rc = sqlite3_step(st_);
        if (rc == SQLITE_ROW) {
            return true;
        }
        if (rc == SQLITE_DONE) {
            return false;
        }
        // Constraint violations end up here as well as I/O errors, and so does a database still
        // locked after the busy timeout.
        throw StoreError(std::string("step failed: ") + sqlite3_errmsg(db_));
    }
    // Steps to the end and discards the rows. It serves writes, and also finishes an UPDATE ...
    // RETURNING whose row has already been read.
    void run()
    {
        while (step()) {
        }
    }

    bool null(int c) const { return sqlite3_column_type(st_, c) == SQLITE_NULL; }
    int64_t i64(int c) const { return sqlite3_column_int64(st_, c); }
    double dbl(int c) const { return sqlite3_column_double(st_, c); }
    // NULL comes back as an empty string; use opt_text where the difference matters.
    // sqlite3_column_text has to be called before sqlite3_column_bytes, since the first may
    // convert the value and so change its length.
    std::string text(int c) const
    {
        auto p = reinterpret_cast<const char *>(sqlite3_column_text(st_, c));
        return p ? std::string(p, static_cast<size_t>(sqlite3_column_bytes(st_, c))) : std::string();
    }
    std::optional<std::string> opt_text(int c) const
    {
        return null(c) ? std::nullopt : std::optional<std::string>(text(c));
    }
    std::optional<int64_t> opt_i64(int c) const
    {
        return null(c) ? std::nullopt : std::optional<int64_t>(i64(c));
    }

private:
    // Borrowed from the Store, which closes it. Statements must be finalized before that, which
    // holds here because they live in local scopes.
    sqlite3 *db_;
    sqlite3_stmt *st_ = nullptr;

    void check(int rc)
    {
        if (rc != SQLITE_OK) {
            throw StoreError(std::string("bind failed: ") + sqlite3_errmsg(db_));
        }
    }
};

// BEGIN IMMEDIATE ... COMMIT, rolled back when the scope is left by an exception.
class Transaction
{
public:
    // IMMEDIATE takes the write lock at the start, so what is read inside the transaction cannot
    // be changed by another connection before the write that depends on it. Transactions do not
    // nest: a second BEGIN on the same connection fails. As the connection is shared, mutex_ must
    // be held for the whole scope, or another thread's statements would become part of this
    // transaction.
    explicit Transaction(sqlite3 *db) : db_(db) { exec("BEGIN IMMEDIATE"); }
    // An early return without commit() rolls back too, and exchange_code makes use of that. The
    // result is ignored because a destructor that runs during an exception must not throw another.
    ~Transaction()
    {
        if (!done_) {
            sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        }
    }
    void commit()
    {
        exec("COMMIT");
        // Set after COMMIT has succeeded: if COMMIT throws, done_ is still false and the
        // destructor rolls back.
        done_ = true;
    }

private:
    sqlite3 *db_;
    bool done_ = false;
    void exec(const char *sql)
    {
        if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
            throw StoreError(std::string(sql) + " failed: " + sqlite3_errmsg(db_));
        }
    }
};

// Runs once, when migrate finds a database at version 0; editing this text does not alter
// databases that exist already. REFERENCES clauses are enforced because the constructor turns
// foreign keys on, so a parent row must be inserted before its children. videos.folder_id and
// comments.parent_id carry no such clause and accept ids that name nothing. UNIQUE on
// playlists.slug still allows many NULLs, one for each unpublished playlist.
const char *const kSchemaV1 = R"SQL(
CREATE TABLE workspaces (id TEXT PRIMARY KEY, name TEXT NOT NULL, created_at INTEGER NOT NULL);
CREATE TABLE users (
  id TEXT PRIMARY KEY, email TEXT NOT NULL UNIQUE, display_name TEXT NOT NULL,
  display_name_auto INTEGER NOT NULL, role TEXT NOT NULL, created_at INTEGER NOT NULL);
CREATE TABLE sign_in_codes (
  code_hash TEXT PRIMARY KEY, user_id TEXT NOT NULL REFERENCES users(id),
  expires_at INTEGER NOT NULL, used_at INTEGER);
CREATE TABLE sessions (
  token_hash TEXT PRIMARY KEY, user_id TEXT NOT NULL REFERENCES users(id), created_at INTEGER NOT NULL);
CREATE TABLE folders (
  id TEXT PRIMARY KEY, owner_id TEXT NOT NULL REFERENCES users(id), name TEXT NOT NULL,
  created_at INTEGER NOT NULL);
CREATE TABLE videos (
  id TEXT PRIMARY KEY, owner_id TEXT NOT NULL REFERENCES users(id), share_slug TEXT NOT NULL UNIQUE,
  title TEXT NOT NULL, description TEXT NOT NULL DEFAULT '', status TEXT NOT NULL,
  visibility TEXT NOT NULL, capture_mode TEXT NOT NULL, folder_id TEXT,
  duration_ms INTEGER NOT NULL DEFAULT 0, width INTEGER NOT NULL DEFAULT 0,
  height INTEGER NOT NULL DEFAULT 0, size_bytes INTEGER NOT NULL DEFAULT 0,
  media_file TEXT, thumb_file TEXT, transcript_vtt TEXT, summary TEXT, highlights_json TEXT,
  password_hash TEXT, expires_at INTEGER, email_gate TEXT NOT NULL DEFAULT 'none',
  created_at INTEGER NOT NULL, updated_at INTEGER NOT NULL);
CREATE INDEX videos_by_owner ON videos(owner_id, created_at);
CREATE TABLE comments (
  id TEXT PRIMARY KEY, video_id TEXT NOT NULL REFERENCES videos(id), parent_id TEXT,
  author_name TEXT NOT NULL, body TEXT NOT NULL, created_at INTEGER NOT NULL);
CREATE INDEX comments_by_video ON comments(video_id, created_at);
CREATE TABLE reactions (
  id TEXT PRIMARY KEY, video_id TEXT NOT NULL REFERENCES videos(id), emoji TEXT NOT NULL,
  at_ms INTEGER NOT NULL, anon_key TEXT NOT NULL, created_at INTEGER NOT NULL);
CREATE INDEX reactions_by_video ON reactions(video_id);
CREATE TABLE views (
  id TEXT PRIMARY KEY, video_id TEXT NOT NULL REFERENCES videos(id), viewer_key TEXT NOT NULL,
  viewer_name TEXT NOT NULL, identified INTEGER NOT NULL, watched_ms INTEGER NOT NULL,
  percent INTEGER NOT NULL, created_at INTEGER NOT NULL);
CREATE INDEX views_by_video ON views(video_id);
CREATE TABLE notifications (
  id TEXT PRIMARY KEY, user_id TEXT NOT NULL REFERENCES users(id), kind TEXT NOT NULL,
  actor_name TEXT NOT NULL, body TEXT NOT NULL, video_id TEXT, created_at INTEGER NOT NULL,
  read_at INTEGER);
CREATE INDEX notifications_by_user ON notifications(user_id, created_at);
CREATE TABLE tasks (
  id TEXT PRIMARY KEY, video_id TEXT NOT NULL REFERENCES videos(id), body TEXT NOT NULL,
  done INTEGER NOT NULL DEFAULT 0, at_ms INTEGER, source TEXT NOT NULL, created_at INTEGER NOT NULL);
CREATE INDEX tasks_by_video ON tasks(video_id, created_at);
CREATE TABLE spaces (
  id TEXT PRIMARY KEY, name TEXT NOT NULL, kind TEXT NOT NULL, created_by TEXT,
  created_at INTEGER NOT NULL);
CREATE TABLE space_members (
  space_id TEXT NOT NULL REFERENCES spaces(id), user_id TEXT NOT NULL REFERENCES users(id),
  PRIMARY KEY (space_id, user_id));
CREATE TABLE space_videos (
  space_id TEXT NOT NULL REFERENCES spaces(id), video_id TEXT NOT NULL REFERENCES videos(id),
  added_by TEXT NOT NULL, added_at INTEGER NOT NULL, PRIMARY KEY (space_id, video_id));
CREATE TABLE playlists (
  id TEXT PRIMARY KEY, owner_id TEXT NOT NULL REFERENCES users(id), name TEXT NOT NULL,
  visibility TEXT NOT NULL, slug TEXT UNIQUE, created_at INTEGER NOT NULL);
CREATE TABLE playlist_videos (
  playlist_id TEXT NOT NULL REFERENCES playlists(id), video_id TEXT NOT NULL REFERENCES videos(id),
  position INTEGER NOT NULL, PRIMARY KEY (playlist_id, video_id));
CREATE TABLE link_grants (
  token_hash TEXT PRIMARY KEY, video_id TEXT NOT NULL REFERENCES videos(id), email TEXT,
  created_at INTEGER NOT NULL);
)SQL";

// The part of a video query between SELECT and the WHERE or extra JOIN that select_videos appends,
// which is why it ends in a space. read_video reads these columns by index, so adding, removing or
// moving one means renumbering there. %LARGE% must expand to exactly three columns, indexes 16 to
// 18; password_hash then falls on 19 and the view count on 22.
const char *const kVideoColumns =
    "v.id, v.owner_id, u.display_name, v.share_slug, v.title, v.description, v.status, v.visibility, "
    "v.capture_mode, v.folder_id, v.duration_ms, v.width, v.height, v.size_bytes, v.media_file, "
    "v.thumb_file, "
    "%LARGE%, v.password_hash, v.expires_at, v.email_gate, "
    "(SELECT COUNT(*) FROM views w WHERE w.video_id = v.id), v.created_at, v.updated_at "
    "FROM videos v JOIN users u ON u.id = v.owner_id ";

// The indexes follow kVideoColumns one for one, 0 to 24. Statements with another column list must
// not be passed in.
Video read_video(const Stmt &s)
{
    Video v;
    v.id = s.text(0);
    v.owner_id = s.text(1);
    v.owner_name = s.text(2);
    v.share_slug = s.text(3);
    v.title = s.text(4);
    v.description = s.text(5);
    v.status = s.text(6);
    v.visibility = s.text(7);
    v.capture_mode = s.text(8);
    v.folder_id = s.opt_text(9);
    v.duration_ms = s.i64(10);
    v.width = s.i64(11);
    v.height = s.i64(12);
    v.size_bytes = s.i64(13);
    v.media_file = s.opt_text(14);
    v.thumb_file = s.opt_text(15);
    // This and the next two fields are also empty when select_videos ran with full = false. A
    // Video taken from such a list therefore does not tell whether a transcript, summary or
    // highlights exist.
    v.transcript_vtt = s.opt_text(16);
    v.summary = s.opt_text(17);
    v.highlights_json = s.opt_text(18);
    v.password_hash = s.opt_text(19);
    v.expires_at = s.opt_i64(20);
    v.email_gate = s.text(21);
    v.view_count = s.i64(22);
    v.created_at = s.i64(23);
    v.updated_at = s.i64(24);
    return v;
}

User read_user(const Stmt &s)
{
    User u;
    u.id = s.text(0);
    u.email = s.text(1);
    u.display_name = s.text(2);
    u.display_name_auto = s.i64(3) != 0;
    u.role = s.text(4);
    u.created_at = s.i64(5);
    return u;
}

// read_user depends on this column order. The trailing space separates the table name from the
// WHERE clause that select_user appends.
const char *const kUserColumns =
    "SELECT id, email, display_name, display_name_auto, role, created_at FROM users ";

} // namespace

// Opens or creates the database file, sets the connection up and brings the schema up to date, or
// throws with the connection closed again.
Store::Store(const std::string &path, Clock clock) : clock_(std::move(clock))
{
    if (sqlite3_open_v2(path.c_str(), &db_,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                        nullptr) != SQLITE_OK) {
        // SQLite normally returns a handle even when opening fails; it holds the error text and
        // still has to be closed. A null handle means that not even the handle could be allocated,
        // and closing null does nothing.
        std::string msg = db_ ? sqlite3_errmsg(db_) : "out of memory";
        sqlite3_close(db_);
        db_ = nullptr;
        throw StoreError("cannot open database " + path + ": " + msg);
    }
    // A statement that meets a lock held by another connection waits for up to 5 seconds before it
    // fails.
    sqlite3_busy_timeout(db_, 5000);
    try {
        // journal_mode answers with a row, so it goes through a statement.
        {
            // The inner scope finalizes the statement before anything else runs. If step() throws,
            // unwinding finalizes it before the catch block closes the connection, which
            // sqlite3_close would refuse with a statement still open.
            Stmt wal(db_, "PRAGMA journal_mode=WAL");
            wal.step();
        }
        // SQLite keeps this setting per connection and ignores a change to it inside a
        // transaction, so it is set at each opening and before migrate begins one.
        exec("PRAGMA foreign_keys=ON");
        exec("PRAGMA synchronous=NORMAL");
        migrate();
    } catch (...) {
        // The destructor does not run for an object whose constructor throws, so the connection
        // has to be closed here.
        sqlite3_close(db_);
        db_ = nullptr;
        throw;
    }
}

Store::~Store()
{
    sqlite3_close(db_);
}

// For statements without parameters or result rows. It takes no lock; the constructor and migrate
// call it before other threads can have the object. The error text belongs to SQLite, so it is
// copied into msg before being freed.
void Store::exec(const char *sql)
{
    char *err = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &err) != SQLITE_OK) {
        std::string msg = err ? err : "unknown error";
        sqlite3_free(err);
        throw StoreError("statement failed: " + msg);
    }
}

// Brings the database from its recorded version to kSchemaVersion. A new file has an empty
// schema_version table, for which MAX(version) returns one row holding NULL, and version stays 0.
void Store::migrate()
{
    exec("CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL)");
    int version = 0;
    {
        Stmt s(db_, "SELECT MAX(version) FROM schema_version");
        if (s.step() && !s.null(0)) {
            version = static_cast<int>(s.i64(0));
        }
    }
    // A database written by a later program is refused before anything in it is changed.
    if (version > kSchemaVersion) {
        throw StoreError("database schema version " + std::to_string(version) +
                         " is newer than this program (" + std::to_string(kSchemaVersion) + ")");
    }
    if (version < 1) {
        // Tables, first rows and the version number are committed together. If the process dies
        // halfway, the file is still at version 0 without these tables, and the next start can run
        // the whole step again.
        Transaction tx(db_);
        exec(kSchemaV1);
        int64_t t = clock_();
        Stmt(db_, "INSERT INTO workspaces (id, name, created_at) VALUES (?, ?, ?)")
            .binds(new_id("ws_"), "ZORVA workspace", t)
            .run();
        Stmt(db_, "INSERT INTO spaces (id, name, kind, created_by, created_at) VALUES (?, ?, 'all_company', "
                  "NULL, ?)")
            .binds(new_id("sp_"), "All company", t)
            .run();
        Stmt(db_, "INSERT INTO schema_version (version) VALUES (1)").run();
        tx.commit();
    }
    // Later versions add their steps here, each in its own transaction.
}

int Store::schema_version()
{
    std::lock_guard lock(mutex_);
    Stmt s(db_, "SELECT MAX(version) FROM schema_version");
    return s.step() ? static_cast<int>(s.i64(0)) : 0;
}

// The prefix shows the kind of row an id belongs to, followed by 8 random bytes in hex, for
// example "u_" plus 16 digits. Ids say nothing about order, which is why queries sort by
// created_at and use rowid or the id just to break ties.
std::string Store::new_id(const char *prefix)
{
    return std::string(prefix) + to_hex(random_bytes(8));
}

// The where text is appended to the SQL as it stands, so it must be a fixed clause with a single
// parameter; the variable part goes into arg and is bound. The caller holds mutex_.
std::optional<User> Store::select_user(const char *where, const std::string &arg)
{
    Stmt s(db_, (std::string(kUserColumns) + where).c_str());
    s.bind(1, arg);
    if (!s.step()) {
        return std::nullopt;
    }
    return read_user(s);
}

// Finds the user with this email or creates one. The address is compared exactly as given, so the
// caller must pass it in one consistent form. This makes no session: that takes a code from
// issue_code and then exchange_code.
User Store::sign_in(const std::string &email, const std::optional<std::string> &name)
{
    std::lock_guard lock(mutex_);
    Transaction tx(db_);
    auto existing = select_user("WHERE email = ?", email);
    // For example, a first sign-in without a name stores a name derived from the email with
    // display_name_auto = 1. The next sign-in that brings a name replaces it and clears the flag,
    // and names given at later sign-ins are then ignored.
    if (existing) {
        // A name typed on a later sign-in replaces a guessed one, never a chosen one.
        if (name && existing->display_name_auto) {
            Stmt(db_, "UPDATE users SET display_name = ?, display_name_auto = 0 WHERE id = ?")
                .binds(*name, existing->id)
                .run();
            existing->display_name = *name;
            existing->display_name_auto = false;
        }
        tx.commit();
        return *existing;
    }
    User u;
    u.id = new_id("u_");
    u.email = email;
    u.display_name = name ? *name : auth::name_from_email(email);
    u.display_name_auto = !name.has_value();
    u.created_at = clock_();
    {
        // Counted before the insert and under the write lock, so the first account becomes "owner"
        // and two simultaneous first sign-ins cannot both see a count of 0.
        Stmt count(db_, "SELECT COUNT(*) FROM users");
        count.step();
        u.role = count.i64(0) == 0 ? "owner" : "member";
    }
    Stmt(db_, "INSERT INTO users (id, email, display_name, display_name_auto, role, created_at) "
              "VALUES (?, ?, ?, ?, ?, ?)")
        .binds(u.id, u.email, u.display_name, u.display_name_auto, u.role, u.created_at)
        .run();
    tx.commit();
    return u;
}

std::optional<User> Store::user_by_id(const std::string &id)
{
    std::lock_guard lock(mutex_);
    return select_user("WHERE id = ?", id);
}

// Sessions hold the hash of a token, so the token is hashed the same way before the lookup. For an
// unknown token the inner SELECT yields NULL, which equals no id, and the result is nullopt.
std::optional<User> Store::user_by_token(const std::string &token)
{
    std::lock_guard lock(mutex_);
    return select_user("WHERE id = (SELECT user_id FROM sessions WHERE token_hash = ?)",
                       auth::secret_hash(token));
}

// Returns the code in plain form; the table receives its hash alone, so the code cannot be read
// back later. The user must exist: OR IGNORE does not cover foreign keys, and an unknown user_id
// throws.
std::string Store::issue_code(const std::string &user_id, int64_t ttl_ms)
{
    std::lock_guard lock(mutex_);
    // The cleanup below spares codes for 24 hours after they expire. With a lifetime of 10
    // minutes, a code issued at time 0 can be deleted from 24 h 10 min onwards, by whichever call
    // of issue_code comes next.
    int64_t t = clock_();
    // Old codes are of no use to anyone; keep the table small.
    Stmt(db_, "DELETE FROM sign_in_codes WHERE expires_at < ?").binds(t - int64_t{24 * 3600 * 1000}).run();
    // OR IGNORE turns a hash that is already in the table into an insert of 0 rows, and another
    // code is tried, up to 8 times. sqlite3_changes reports on the connection's latest write, so
    // it must be read before mutex_ is released.
    for (int attempt = 0; attempt < 8; ++attempt) {
        std::string code = auth::new_sign_in_code();
        Stmt s(db_, "INSERT OR IGNORE INTO sign_in_codes (code_hash, user_id, expires_at, used_at) "
                    "VALUES (?, ?, ?, NULL)");
        s.binds(auth::secret_hash(code), user_id, t + ttl_ms).run();
        if (sqlite3_changes(db_) == 1) {
            return code;
        }
    }
    throw StoreError("could not make a unique sign-in code");
}

// Trades a sign-in code for a new session. Unknown, used and expired codes all give nullopt, so
// the caller cannot tell them apart.
std::optional<SignedIn> Store::exchange_code(const std::string &code)
{
    std::lock_guard lock(mutex_);
    Transaction tx(db_);
    int64_t t = clock_();
    std::string user_id;
    {
        // Checking the code and marking it used are one statement, so a code can be exchanged once
        // even when two requests arrive together. The comparison is strict: a code whose
        // expires_at equals the current time is already refused.
        Stmt s(db_, "UPDATE sign_in_codes SET used_at = ? "
                    "WHERE code_hash = ? AND used_at IS NULL AND expires_at > ? RETURNING user_id");
        s.binds(t, auth::secret_hash(code), t);
        if (!s.step()) {
            return std::nullopt;
        }
        user_id = s.text(0);
        s.run();
    }
    auto user = select_user("WHERE id = ?", user_id);
    // Returning here leaves the transaction uncommitted, so the used_at mark is rolled back along
    // with it.
    if (!user) {
        return std::nullopt;
    }
    // The plain token exists just in this result; the session row below stores its hash.
    SignedIn out{auth::new_access_token(), *user};
    Stmt(db_, "INSERT INTO sessions (token_hash, user_id, created_at) VALUES (?, ?, ?)")
        .binds(auth::secret_hash(out.access_token), user_id, t)
        .run();
    tx.commit();
    return out;
}

// Clearing display_name_auto marks the name as chosen, so sign_in will not replace it. An unknown
// user_id updates no row and is noticed when the user is read back.
User Store::set_display_name(const std::string &user_id, const std::string &name)
{
    std::lock_guard lock(mutex_);
    Stmt(db_, "UPDATE users SET display_name = ?, display_name_auto = 0 WHERE id = ?")
        .binds(name, user_id)
        .run();
    auto u = select_user("WHERE id = ?", user_id);
    if (!u) {
        throw StoreError("no such user");
    }
    return *u;
}

void Store::set_role(const std::string &user_id, const std::string &role)
{
    std::lock_guard lock(mutex_);
    Stmt(db_, "UPDATE users SET role = ? WHERE id = ?").binds(role, user_id).run();
}

// Inserts the row in status 'uploading', with size, duration and dimensions at their default of 0,
// before there is a media file. The lock sits in an inner scope because video_by_id, called at the
// end, takes mutex_ itself.
Video Store::create_video(const std::string &owner_id, const std::string &title,
                          const std::string &capture_mode, const std::string &visibility)
{
    std::string id;
    {
        std::lock_guard lock(mutex_);
        int64_t t = clock_();
        id = new_id("v_");
        for (int attempt = 0;; ++attempt) {
            // The alphabet has 32 characters and leaves out l, o, 0 and 1, which are easily
            // misread. Twelve of them give 32^12 = 2^60 possible slugs.
            std::string slug = random_from_alphabet("abcdefghijkmnpqrstuvwxyz23456789", 12);
            Stmt s(db_, "INSERT OR IGNORE INTO videos (id, owner_id, share_slug, title, status, visibility, "
                        "capture_mode, created_at, updated_at) VALUES (?, ?, ?, ?, 'uploading', ?, ?, ?, ?)");
            s.binds(id, owner_id, slug, title, visibility, capture_mode, t, t).run();
            if (sqlite3_changes(db_) == 1) {
                break;
            }
            // attempt counts from 0, so the ninth failed insert is the one that throws.
            if (attempt == 8) {
                throw StoreError("could not make a unique share slug");
            }
        }
    }
    // Read back rather than built by hand, so that the owner's name and the column defaults are
    // filled in.
    auto v = video_by_id(id);
    if (!v) {
        throw StoreError("video vanished after insert");
    }
    return *v;
}

// Shared query behind the video lookups and lists. The where text starts with WHERE or with a
// further JOIN and is pasted into the SQL, so it must be fixed text; args are bound to parameters
// 1, 2 and so on. full = false leaves out transcript, summary and highlights, which can be long
// and which a list would load for each row. The caller holds mutex_.
std::vector<Video> Store::select_videos(const std::string &where, const std::vector<std::string> &args,
                                        bool full)
{
    std::string cols = kVideoColumns;
    // 7 is the length of "%LARGE%". Both replacements have three columns, so the indexes in
    // read_video hold in either case.
    cols.replace(cols.find("%LARGE%"), 7,
                 full ? "v.transcript_vtt, v.summary, v.highlights_json" : "NULL, NULL, NULL");
    Stmt s(db_, ("SELECT " + cols + where).c_str());
    for (size_t i = 0; i < args.size(); ++i) {
        s.bind(static_cast<int>(i + 1), args[i]);
    }
    std::vector<Video> out;
    while (s.step()) {
        out.push_back(read_video(s));
    }
    return out;
}

std::optional<Video> Store::video_by_id(const std::string &id)
{
    std::lock_guard lock(mutex_);
    auto v = select_videos("WHERE v.id = ?", {id}, true);
    return v.empty() ? std::nullopt : std::optional<Video>(v.front());
}

// Finds the video whatever its status, visibility or expiry; whether it may be shown is for the
// caller to decide.
std::optional<Video> Store::video_by_slug(const std::string &slug)
{
    std::lock_guard lock(mutex_);
    auto v = select_videos("WHERE v.share_slug = ?", {slug}, true);
    return v.empty() ? std::nullopt : std::optional<Video>(v.front());
}

// When generation is given, it receives the change counter as it stood for this very list. Both
// are read under one lock, so no write through this Store can fall between them, and a cached list
// can be matched against generation() later.
std::vector<Video> Store::videos_of(const std::string &owner_id, uint64_t *generation)
{
    std::lock_guard lock(mutex_);
    if (generation != nullptr) {
        *generation = static_cast<uint64_t>(sqlite3_total_changes64(db_));
    }
    return select_videos("WHERE v.owner_id = ? ORDER BY v.created_at DESC, v.id", {owner_id}, false);
}

// Number of rows inserted, updated or deleted through this connection since it was opened. An
// equal value means nothing was written through this Store in between. It starts again at each
// opening and does not count writes by other connections, so it must not be kept across restarts.
uint64_t Store::generation()
{
    std::lock_guard lock(mutex_);
    return static_cast<uint64_t>(sqlite3_total_changes64(db_));
}

// Changes the file name and size but leaves status, duration and dimensions alone, unlike
// set_uploaded_media, which resets them.
void Store::set_media(const std::string &id, const std::string &media_file, int64_t size_bytes)
{
    std::lock_guard lock(mutex_);
    Stmt(db_, "UPDATE videos SET media_file = ?, size_bytes = ?, updated_at = ? WHERE id = ?")
        .binds(media_file, size_bytes, clock_(), id)
        .run();
}

// Marks the video as uploading and returns its earlier state, which the caller keeps for
// restore_after_failed_upload. media_file and size_bytes are left as they are, so the row goes on
// naming the previous file until set_uploaded_media. For an unknown id nothing is changed and a
// default MediaState comes back.
Store::MediaState Store::begin_upload(const std::string &id)
{
    std::lock_guard lock(mutex_);
    MediaState before;
    Stmt s(db_, "SELECT status, duration_ms, width, height, media_file FROM videos WHERE id = ?");
    s.binds(id);
    if (s.step()) {
        before = MediaState{s.text(0), s.i64(1), s.i64(2), s.i64(3), s.opt_text(4)};
    }
    Stmt(db_,
         "UPDATE videos SET status = 'uploading', duration_ms = 0, width = 0, height = 0, updated_at = ? "
         "WHERE id = ?")
        .binds(clock_(), id)
        .run();
    return before;
}

// Points the row at the new file and clears the figures that described the old one; set_ready
// fills them in again.
void Store::set_uploaded_media(const std::string &id, const std::string &media_file, int64_t size_bytes)
{
    std::lock_guard lock(mutex_);
    Stmt(db_, "UPDATE videos SET media_file = ?, size_bytes = ?, status = 'uploading', duration_ms = 0, "
              "width = 0, height = 0, updated_at = ? WHERE id = ?")
        .binds(media_file, size_bytes, clock_(), id)
        .run();
}

// Undoes begin_upload, but just while the row still looks as that call left it. If begin_upload
// saw a.mp4 and another upload has stored b.mp4 since, media_file no longer matches and nothing is
// changed; the same holds once the video is 'ready'. IS rather than = is needed for a first
// upload: there media_file is NULL, and NULL = NULL is not true in SQL.
void Store::restore_after_failed_upload(const std::string &id, const MediaState &before)
{
    std::lock_guard lock(mutex_);
    Stmt(db_, "UPDATE videos SET status = ?, duration_ms = ?, width = ?, height = ?, updated_at = ? "
              "WHERE id = ? AND status = 'uploading' AND duration_ms = 0 AND media_file IS ?")
        .binds(before.status, before.duration_ms, before.width, before.height, clock_(), id,
               before.media_file)
        .run();
}

// Last step of processing a file. An empty thumb_file is written as NULL and so removes the name
// of an earlier thumbnail.
void Store::set_ready(const std::string &id, int64_t duration_ms, int64_t width, int64_t height,
                      int64_t size_bytes, const std::optional<std::string> &thumb_file)
{
    std::lock_guard lock(mutex_);
    Stmt(db_, "UPDATE videos SET status = 'ready', duration_ms = ?, width = ?, height = ?, size_bytes = ?, "
              "thumb_file = ?, updated_at = ? WHERE id = ?")
        .binds(duration_ms, width, height, size_bytes, thumb_file, clock_(), id)
        .run();
}

void Store::set_status(const std::string &id, const std::string &status)
{
    std::lock_guard lock(mutex_);
    Stmt(db_, "UPDATE videos SET status = ?, updated_at = ? WHERE id = ?").binds(status, clock_(), id).run();
}

// nullopt takes the video out of its folder. The column has no foreign key, so the caller has to
// check that the folder exists and whose it is, for instance with folder_owner.
void Store::set_folder(const std::string &id, const std::optional<std::string> &folder_id)
{
    std::lock_guard lock(mutex_);
    Stmt(db_, "UPDATE videos SET folder_id = ?, updated_at = ? WHERE id = ?")
        .binds(folder_id, clock_(), id)
        .run();
}

void Store::set_title(const std::string &id, const std::string &title)
{
    std::lock_guard lock(mutex_);
    Stmt(db_, "UPDATE videos SET title = ?, updated_at = ? WHERE id = ?").binds(title, clock_(), id).run();
}

void Store::set_description(const std::string &id, const std::string &description)
{
    std::lock_guard lock(mutex_);
    Stmt(db_, "UPDATE videos SET description = ?, updated_at = ? WHERE id = ?")
        .binds(description, clock_(), id)
        .run();
}

// nullopt removes the password. The transaction ties the new hash to the deletion of the grants:
// were the second statement to fail alone, visitors let in by the old password would keep their
// access.
void Store::set_password_hash(const std::string &id, const std::optional<std::string> &hash)
{
    std::lock_guard lock(mutex_);
    Transaction tx(db_);
    Stmt(db_, "UPDATE videos SET password_hash = ?, updated_at = ? WHERE id = ?")
        .binds(hash, clock_(), id)
        .run();
    // A new or removed password ends every grant that the old one gave.
    Stmt(db_, "DELETE FROM link_grants WHERE video_id = ?").binds(id).run();
    tx.commit();
}

// Stores the time, or NULL for no expiry. Queries in this class do not filter on it, so callers
// compare expires_at with the clock themselves.
void Store::set_expiry(const std::string &id, const std::optional<int64_t> &expires_at)
{
    std::lock_guard lock(mutex_);
    Stmt(db_, "UPDATE videos SET expires_at = ?, updated_at = ? WHERE id = ?")
        .binds(expires_at, clock_(), id)
        .run();
}

void Store::set_email_gate(const std::string &id, const std::string &mode)
{
    std::lock_guard lock(mutex_);
    Stmt(db_, "UPDATE videos SET email_gate = ?, updated_at = ? WHERE id = ?")
        .binds(mode, clock_(), id)
        .run();
}

// nullopt removes the transcript. A summary or highlights stored earlier stay until they are set
// anew.
void Store::set_transcript(const std::string &id, const std::optional<std::string> &vtt)
{
    std::lock_guard lock(mutex_);
    Stmt(db_, "UPDATE videos SET transcript_vtt = ?, updated_at = ? WHERE id = ?")
        .binds(vtt, clock_(), id)
        .run();
}

void Store::set_summary(const std::string &id, const std::string &summary)
{
    std::lock_guard lock(mutex_);
    Stmt(db_, "UPDATE videos SET summary = ?, updated_at = ? WHERE id = ?")
        .binds(summary, clock_(), id)
        .run();
}

void Store::set_highlights(const std::string &id, const std::string &highlights_json)
{
    std::lock_guard lock(mutex_);
    Stmt(db_, "UPDATE videos SET highlights_json = ?, updated_at = ? WHERE id = ?")
        .binds(highlights_json, clock_(), id)
        .run();
}

// The count comes from a subquery per folder, so an empty folder is listed with 0; a plain join
// with videos would drop it.
Json Store::folders_of(const std::string &owner_id)
{
    std::lock_guard lock(mutex_);
    Stmt s(db_, "SELECT f.id, f.name, f.created_at, (SELECT COUNT(*) FROM videos v WHERE v.folder_id = f.id) "
                "FROM folders f WHERE f.owner_id = ? ORDER BY f.created_at, f.id");
    s.binds(owner_id);
    Json out = Json::array();
    while (s.step()) {
        Json f = Json::object();
        f.set("id", s.text(0)).set("name", s.text(1)).set("created_at", iso_utc(s.i64(2)));
        f.set("video_count", s.i64(3));
        out.push(std::move(f));
    }
    return out;
}

// Builds the reply from the inserted values, with the same keys as an entry of folders_of; a key
// added in one place belongs in the other too. Names need not be unique.
Json Store::create_folder(const std::string &owner_id, const std::string &name)
{
    std::lock_guard lock(mutex_);
    std::string id = new_id("f_");
    int64_t t = clock_();
    Stmt(db_, "INSERT INTO folders (id, owner_id, name, created_at) VALUES (?, ?, ?, ?)")
        .binds(id, owner_id, name, t)
        .run();
    Json f = Json::object();
    f.set("id", id).set("name", name).set("created_at", iso_utc(t)).set("video_count", 0);
    return f;
}

// nullopt means that there is no such folder, which lets a caller tell a missing folder from one
// that belongs to someone else.
std::optional<std::string> Store::folder_owner(const std::string &folder_id)
{
    std::lock_guard lock(mutex_);
    Stmt s(db_, "SELECT owner_id FROM folders WHERE id = ?");
    s.binds(folder_id);
    return s.step() ? std::optional<std::string>(s.text(0)) : std::nullopt;
}

Json Store::playlists_of(const std::string &owner_id)
{
    std::lock_guard lock(mutex_);
    Stmt s(db_, "SELECT p.id, p.name, p.visibility, p.slug, p.created_at, "
                "(SELECT COUNT(*) FROM playlist_videos pv WHERE pv.playlist_id = p.id) "
                "FROM playlists p WHERE p.owner_id = ? ORDER BY p.created_at DESC, p.id");
    s.binds(owner_id);
    Json out = Json::array();
    while (s.step()) {
        Json p = Json::object();
        p.set("id", s.text(0)).set("name", s.text(1)).set("visibility", s.text(2));
        p.set("created_at", iso_utc(s.i64(4))).set("video_count", s.i64(5));
        out.push(std::move(p));
    }
    return out;
}

// A new playlist starts with visibility 'workspace' and no slug; publish_playlist supplies both
// later. The keys match those of playlists_of.
Json Store::create_playlist(const std::string &owner_id, const std::string &name)
{
    std::lock_guard lock(mutex_);
    std::string id = new_id("pl_");
    int64_t t = clock_();
    Stmt(db_, "INSERT INTO playlists (id, owner_id, name, visibility, slug, created_at) "
              "VALUES (?, ?, ?, 'workspace', NULL, ?)")
        .binds(id, owner_id, name, t)
        .run();
    Json p = Json::object();
    p.set("id", id).set("name", name).set("visibility", "workspace").set("created_at", iso_utc(t));
    p.set("video_count", 0);
    return p;
}

std::optional<std::string> Store::playlist_owner(const std::string &playlist_id)
{
    std::lock_guard lock(mutex_);
    Stmt s(db_, "SELECT owner_id FROM playlists WHERE id = ?");
    s.binds(playlist_id);
    return s.step() ? std::optional<std::string>(s.text(0)) : std::nullopt;
}

// Makes the playlist reachable by link and returns its slug. Calling it again is harmless: the
// slug made the first time is kept, so links already handed out go on working. An unknown playlist
// throws.
std::string Store::publish_playlist(const std::string &playlist_id)
{
    std::lock_guard lock(mutex_);
    Transaction tx(db_);
    std::string slug;
    {
        Stmt s(db_, "SELECT slug FROM playlists WHERE id = ?");
        s.binds(playlist_id);
        if (!s.step()) {
            throw StoreError("no such playlist");
        }
        // text() turns a NULL slug into an empty string, which the test below takes as "not
        // published yet".
        slug = s.text(0);
    }
    if (slug.empty()) {
        slug = random_from_alphabet("abcdefghijkmnpqrstuvwxyz23456789", 12);
    }
    Stmt(db_, "UPDATE playlists SET visibility = 'link', slug = ? WHERE id = ?")
        .binds(slug, playlist_id)
        .run();
    tx.commit();
    return slug;
}

// Appends the video at the highest position plus one: 1 for an empty playlist, 6 after positions
// 1, 2 and 5. A video that is already in keeps its place and the result is false. playlist_id is
// bound twice because the subquery needs it as well. Unknown ids throw, since OR IGNORE does not
// cover foreign keys.
bool Store::add_to_playlist(const std::string &playlist_id, const std::string &video_id)
{
    std::lock_guard lock(mutex_);
    Stmt s(db_, "INSERT OR IGNORE INTO playlist_videos (playlist_id, video_id, position) VALUES (?, ?, "
                "(SELECT COALESCE(MAX(position), 0) + 1 FROM playlist_videos WHERE playlist_id = ?))");
    s.binds(playlist_id, video_id, playlist_id).run();
    return sqlite3_changes(db_) == 1;
}

// Returns the playlist's name and its videos in order. nullopt stands for an unknown slug or a
// playlist that is not shared by link, while a published playlist without videos gives an empty
// vector. The videos' own visibility and expiry are not tested here.
std::optional<std::pair<std::string, std::vector<Video>>> Store::published_playlist(const std::string &slug)
{
    std::lock_guard lock(mutex_);
    std::string id, name;
    {
        Stmt s(db_, "SELECT id, name FROM playlists WHERE slug = ? AND visibility = 'link'");
        s.binds(slug);
        if (!s.step()) {
            return std::nullopt;
        }
        id = s.text(0);
        name = s.text(1);
    }
    auto videos = select_videos(
        "JOIN playlist_videos pv ON pv.video_id = v.id WHERE pv.playlist_id = ? ORDER BY pv.position", {id},
        false);
    return std::make_pair(name, videos);
}

Json Store::spaces_for(const std::string &user_id)
{
    std::lock_guard lock(mutex_);
    // The sort key s.kind <> 'all_company' is 0 for the company-wide space and 1 for the rest, so
    // that space comes first and the others follow by name.
    Stmt s(db_, "SELECT s.id, s.name, s.kind, s.created_at, "
                "(SELECT COUNT(*) FROM space_videos sv WHERE sv.space_id = s.id) FROM spaces s "
                "WHERE s.kind = 'all_company' OR EXISTS (SELECT 1 FROM space_members m "
                "WHERE m.space_id = s.id AND m.user_id = ?) ORDER BY s.kind <> 'all_company', s.name");
    s.binds(user_id);
    Json out = Json::array();
    while (s.step()) {
        Json sp = Json::object();
        sp.set("id", s.text(0)).set("name", s.text(1)).set("kind", s.text(2));
        sp.set("created_at", iso_utc(s.i64(3))).set("video_count", s.i64(4));
        out.push(std::move(sp));
    }
    return out;
}

// The company-wide space is open to everyone without member rows; other spaces need one. The
// result is also false for a space that does not exist, so use space_exists to tell the two apart.
bool Store::can_see_space(const std::string &space_id, const std::string &user_id)
{
    std::lock_guard lock(mutex_);
    Stmt s(db_, "SELECT 1 FROM spaces s WHERE s.id = ? AND (s.kind = 'all_company' OR EXISTS "
                "(SELECT 1 FROM space_members m WHERE m.space_id = s.id AND m.user_id = ?))");
    s.binds(space_id, user_id);
    return s.step();
}

bool Store::space_exists(const std::string &space_id)
{
    std::lock_guard lock(mutex_);
    Stmt s(db_, "SELECT 1 FROM spaces WHERE id = ?");
    s.binds(space_id);
    return s.step();
}

// The creator becomes the first member in the same transaction. A 'group' space without members
// would not appear in spaces_for for anybody, its creator included.
Json Store::create_space(const std::string &user_id, const std::string &name)
{
    std::lock_guard lock(mutex_);
    Transaction tx(db_);
    std::string id = new_id("sp_");
    int64_t t = clock_();
    Stmt(db_, "INSERT INTO spaces (id, name, kind, created_by, created_at) VALUES (?, ?, 'group', ?, ?)")
        .binds(id, name, user_id, t)
        .run();
    Stmt(db_, "INSERT INTO space_members (space_id, user_id) VALUES (?, ?)").binds(id, user_id).run();
    tx.commit();
    Json sp = Json::object();
    sp.set("id", id)
        .set("name", name)
        .set("kind", "group")
        .set("created_at", iso_utc(t))
        .set("video_count", 0);
    return sp;
}

// False means that the user was a member already. An unknown space or user throws through the
// foreign keys.
bool Store::add_space_member(const std::string &space_id, const std::string &user_id)
{
    std::lock_guard lock(mutex_);
    Stmt(db_, "INSERT OR IGNORE INTO space_members (space_id, user_id) VALUES (?, ?)")
        .binds(space_id, user_id)
        .run();
    return sqlite3_changes(db_) == 1;
}

// Adding the same video again returns false and keeps the first added_by and added_at, so its
// place in space_videos does not change.
bool Store::add_space_video(const std::string &space_id, const std::string &video_id,
                            const std::string &user_id)
{
    std::lock_guard lock(mutex_);
    Stmt(db_,
         "INSERT OR IGNORE INTO space_videos (space_id, video_id, added_by, added_at) VALUES (?, ?, ?, ?)")
        .binds(space_id, video_id, user_id, clock_())
        .run();
    return sqlite3_changes(db_) == 1;
}

// Does not ask who is looking; callers check membership first, for instance with can_see_space.
std::vector<Video> Store::space_videos(const std::string &space_id)
{
    std::lock_guard lock(mutex_);
    return select_videos("JOIN space_videos sv ON sv.video_id = v.id WHERE sv.space_id = ? "
                         "ORDER BY sv.added_at DESC, v.id",
                         {space_id}, false);
}

// The user's own videos plus those in spaces the user can see. Testing with IN rather than joining
// space_videos keeps a video single even when it is in several of those spaces. ?1 stands twice
// for the one bound argument. full is true, so transcripts come along, unlike in the other lists,
// and the result can be large.
std::vector<Video> Store::visible_videos(const std::string &user_id)
{
    std::lock_guard lock(mutex_);
    return select_videos("WHERE v.owner_id = ?1 OR v.id IN (SELECT sv.video_id FROM space_videos sv "
                         "JOIN spaces s ON s.id = sv.space_id WHERE s.kind = 'all_company' OR EXISTS "
                         "(SELECT 1 FROM space_members m WHERE m.space_id = s.id AND m.user_id = ?1)) "
                         "ORDER BY v.created_at DESC, v.id",
                         {user_id}, true);
}

// The space half of the rule in visible_videos, for a single video. Ownership is not considered:
// for an owner whose video is in no space this is false.
bool Store::in_space_of(const std::string &user_id, const std::string &video_id)
{
    std::lock_guard lock(mutex_);
    Stmt s(db_,
           "SELECT 1 FROM space_videos sv JOIN spaces s ON s.id = sv.space_id WHERE sv.video_id = ? AND "
           "(s.kind = 'all_company' OR EXISTS (SELECT 1 FROM space_members m WHERE m.space_id = s.id AND "
           "m.user_id = ?))");
    s.binds(video_id, user_id);
    return s.step();
}

std::vector<Comment> Store::comments(const std::string &video_id)
{
    std::lock_guard lock(mutex_);
    // created_at has millisecond steps, so two comments can share a value; rowid then keeps them
    // in the order of insertion. The random ids could not do that.
    Stmt s(db_, "SELECT id, parent_id, author_name, body, created_at FROM comments WHERE video_id = ? "
                "ORDER BY created_at, rowid");
    s.binds(video_id);
    std::vector<Comment> out;
    while (s.step()) {
        out.push_back(Comment{s.text(0), s.opt_text(1), s.text(2), s.text(3), s.i64(4)});
    }
    return out;
}

// parent_id is stored as given. No foreign key guards it, so the caller must make sure that it
// names a comment on the same video.
Comment Store::add_comment(const std::string &video_id, const std::optional<std::string> &parent_id,
                           const std::string &author_name, const std::string &body)
{
    std::lock_guard lock(mutex_);
    Comment c{new_id("c_"), parent_id, author_name, body, clock_()};
    Stmt(db_, "INSERT INTO comments (id, video_id, parent_id, author_name, body, created_at) VALUES (?, ?, "
              "?, ?, ?, ?)")
        .binds(c.id, video_id, c.parent_id, c.author_name, c.body, c.created_at)
        .run();
    return c;
}

std::vector<Reaction> Store::reactions(const std::string &video_id)
{
    std::lock_guard lock(mutex_);
    Stmt s(
        db_,
        "SELECT id, emoji, at_ms, created_at FROM reactions WHERE video_id = ? ORDER BY created_at, rowid");
    s.binds(video_id);
    std::vector<Reaction> out;
    while (s.step()) {
        out.push_back(Reaction{s.text(0), s.text(1), s.i64(2), s.i64(3)});
    }
    return out;
}

// anon_key goes into the row but is not part of the returned Reaction, nor of those from
// reactions().
Reaction Store::add_reaction(const std::string &video_id, const std::string &emoji, int64_t at_ms,
                             const std::string &anon_key)
{
    std::lock_guard lock(mutex_);
    Reaction r{new_id("r_"), emoji, at_ms, clock_()};
    Stmt(db_,
         "INSERT INTO reactions (id, video_id, emoji, at_ms, anon_key, created_at) VALUES (?, ?, ?, ?, ?, ?)")
        .binds(r.id, video_id, r.emoji, r.at_ms, anon_key, r.created_at)
        .run();
    return r;
}

// Stores one view and returns the video's new total, this view included; insert and count share
// one lock. The time comes from clock_, so a created_at set in the given View is ignored.
int64_t Store::add_view(const std::string &video_id, const View &view)
{
    std::lock_guard lock(mutex_);
    Stmt(db_, "INSERT INTO views (id, video_id, viewer_key, viewer_name, identified, watched_ms, percent, "
              "created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?)")
        .binds(new_id("w_"), video_id, view.viewer_key, view.viewer_name, view.identified, view.watched_ms,
               view.percent, clock_())
        .run();
    Stmt s(db_, "SELECT COUNT(*) FROM views WHERE video_id = ?");
    s.binds(video_id);
    s.step();
    return s.i64(0);
}

std::vector<View> Store::views(const std::string &video_id)
{
    std::lock_guard lock(mutex_);
    Stmt s(db_, "SELECT viewer_key, viewer_name, identified, watched_ms, percent, created_at FROM views "
                "WHERE video_id = ? ORDER BY created_at, rowid");
    s.binds(video_id);
    std::vector<View> out;
    while (s.step()) {
        // The order of the values must follow the order of the fields in View, as for the other
        // structs filled this way.
        out.push_back(View{s.text(0), s.text(1), s.i64(2) != 0, s.i64(3), s.i64(4), s.i64(5)});
    }
    return out;
}

std::vector<Task> Store::tasks(const std::string &video_id)
{
    std::lock_guard lock(mutex_);
    Stmt s(
        db_,
        "SELECT id, body, done, at_ms, created_at FROM tasks WHERE video_id = ? ORDER BY created_at, rowid");
    s.binds(video_id);
    std::vector<Task> out;
    while (s.step()) {
        out.push_back(Task{s.text(0), s.text(1), s.i64(2) != 0, s.opt_i64(3), s.i64(4)});
    }
    return out;
}

// A new task starts as not done. source is stored but is not returned here or by tasks().
Task Store::add_task(const std::string &video_id, const std::string &body, std::optional<int64_t> at_ms,
                     const std::string &source)
{
    std::lock_guard lock(mutex_);
    Task t{new_id("t_"), body, false, at_ms, clock_()};
    Stmt(db_, "INSERT INTO tasks (id, video_id, body, done, at_ms, source, created_at) VALUES (?, ?, ?, 0, "
              "?, ?, ?)")
        .binds(t.id, video_id, t.body, t.at_ms, source, t.created_at)
        .run();
    return t;
}

// video_id in the condition keeps a task id from being used through another video: such a pair
// matches nothing and gives nullopt, just like an unknown id. RETURNING delivers the values after
// the update.
std::optional<Task> Store::set_task_done(const std::string &video_id, const std::string &task_id, bool done)
{
    std::lock_guard lock(mutex_);
    Stmt s(db_, "UPDATE tasks SET done = ? WHERE id = ? AND video_id = ? RETURNING id, body, done, at_ms, "
                "created_at");
    s.binds(done, task_id, video_id);
    if (!s.step()) {
        return std::nullopt;
    }
    Task t{s.text(0), s.text(1), s.i64(2) != 0, s.opt_i64(3), s.i64(4)};
    // Finishes the statement, and with it the implicit commit, so that a failure there throws;
    // finalizing alone would drop the error. The row is copied into t first because stepping on
    // invalidates its columns.
    s.run();
    return t;
}

// Collects where a video is referred to: spaces that hold it, published playlists that contain it,
// and comments elsewhere that link to it. The three groups follow one another and are not merged
// by date. public_url is put in front of the paths, so it must not end in a slash.
Json Store::references_of(const Video &video, const std::string &public_url)
{
    std::lock_guard lock(mutex_);
    Json out = Json::array();
    {
        Stmt s(db_,
               "SELECT s.name, s.kind, sv.added_at FROM space_videos sv JOIN spaces s ON s.id = sv.space_id "
               "WHERE sv.video_id = ? ORDER BY sv.added_at DESC");
        s.binds(video.id);
        while (s.step()) {
            Json r = Json::object();
            r.set("source_app", "zorva")
                .set("type", "zorva.space_shared")
                .set("title", "Space: " + s.text(0));
            r.set("created_at", iso_utc(s.i64(2)));
            out.push(std::move(r));
        }
    }
    {
        // Unpublished playlists are left out; they may have no slug to build a link from.
        Stmt s(db_, "SELECT p.name, p.slug, p.created_at FROM playlist_videos pv JOIN playlists p "
                    "ON p.id = pv.playlist_id WHERE pv.video_id = ? AND p.visibility = 'link'");
        s.binds(video.id);
        while (s.step()) {
            Json r = Json::object();
            r.set("source_app", "zorva")
                .set("type", "zorva.playlist_item")
                .set("title", "Playlist: " + s.text(0));
            r.set("url", public_url + "/p/" + s.text(1)).set("created_at", iso_utc(s.i64(2)));
            out.push(std::move(r));
        }
    }
    {
        // A comment on another video that carries this video's share link (or "/s/" + slug).
        Stmt s(
            db_,
            "SELECT v.title, v.share_slug, c.created_at FROM comments c JOIN videos v ON v.id = c.video_id "
            "WHERE c.video_id <> ? AND instr(c.body, ?) > 0 ORDER BY c.created_at DESC LIMIT 20");
        // A plain, case-sensitive substring search, so the link is found whatever host stands
        // before it. Comments on the video itself are excluded, and the 20 newest matches are
        // returned.
        s.binds(video.id, "/s/" + video.share_slug);
        while (s.step()) {
            Json r = Json::object();
            r.set("source_app", "zorva")
                .set("type", "zorva.comment_mention")
                .set("title", "Comment on " + s.text(0));
            r.set("url", public_url + "/s/" + s.text(1)).set("created_at", iso_utc(s.i64(2)));
            out.push(std::move(r));
        }
    }
    return out;
}

// The id and the creation time are made here, and the notification starts out unread with read_at
// NULL.
void Store::notify(const std::string &user_id, const Notification &n)
{
    std::lock_guard lock(mutex_);
    Stmt(db_,
         "INSERT INTO notifications (id, user_id, kind, actor_name, body, video_id, created_at, read_at) "
         "VALUES (?, ?, ?, ?, ?, ?, ?, NULL)")
        .binds(new_id("n_"), user_id, n.kind, n.actor_name, n.body, n.video_id, clock_())
        .run();
}

Json Store::notifications(const std::string &user_id, int limit)
{
    std::lock_guard lock(mutex_);
    // Newest first, with rowid deciding between entries of the same millisecond. In SQLite a
    // negative limit means no limit, so callers should pass a positive number.
    Stmt s(db_, "SELECT id, kind, actor_name, body, video_id, created_at, read_at FROM notifications "
                "WHERE user_id = ? ORDER BY created_at DESC, rowid DESC LIMIT ?");
    s.binds(user_id, limit);
    Json out = Json::array();
    while (s.step()) {
        Json n = Json::object();
        n.set("id", s.text(0)).set("kind", s.text(1)).set("actor_name", s.text(2)).set("body", s.text(3));
        // For NULL a default-constructed Json is set, so the key is present in either case;
        // read_at below works the same way.
        n.set("video_id", s.null(4) ? Json() : Json(s.text(4)));
        n.set("created_at", iso_utc(s.i64(5)));
        n.set("read_at", s.null(6) ? Json() : Json(iso_utc(s.i64(6))));
        out.push(std::move(n));
    }
    return out;
}

int64_t Store::unread_count(const std::string &user_id)
{
    std::lock_guard lock(mutex_);
    Stmt s(db_, "SELECT COUNT(*) FROM notifications WHERE user_id = ? AND read_at IS NULL");
    s.binds(user_id);
    s.step();
    return s.i64(0);
}

// The read_at IS NULL condition leaves notifications that were read earlier with their original
// time.
void Store::mark_all_read(const std::string &user_id)
{
    std::lock_guard lock(mutex_);
    Stmt(db_, "UPDATE notifications SET read_at = ? WHERE user_id = ? AND read_at IS NULL")
        .binds(clock_(), user_id)
        .run();
}

// Records that a visitor has passed a video's gate and returns the token in plain form; the row
// keeps its hash. email is stored as NULL when there is none.
std::string Store::create_grant(const std::string &video_id, const std::optional<std::string> &email)
{
    std::lock_guard lock(mutex_);
    std::string token = auth::new_access_token();
    Stmt(db_, "INSERT INTO link_grants (token_hash, video_id, email, created_at) VALUES (?, ?, ?, ?)")
        .binds(auth::secret_hash(token), video_id, email, clock_())
        .run();
    return token;
}

// Three outcomes: nullopt when the token gives no access to this video, an empty string for a
// grant without an email, otherwise the address. Callers must therefore test whether there is a
// value, not whether the text is empty. Matching video_id as well ties a token to the one video it
// was issued for.
std::optional<std::string> Store::grant_email(const std::string &video_id, const std::string &token)
{
    std::lock_guard lock(mutex_);
    Stmt s(db_, "SELECT COALESCE(email, '') FROM link_grants WHERE token_hash = ? AND video_id = ?");
    s.binds(auth::secret_hash(token), video_id);
    return s.step() ? std::optional<std::string>(s.text(0)) : std::nullopt;
}

// The same deletion as in set_password_hash, for cases where the password itself does not change.
void Store::drop_grants(const std::string &video_id)
{
    std::lock_guard lock(mutex_);
    Stmt(db_, "DELETE FROM link_grants WHERE video_id = ?").binds(video_id).run();
}

// The three queries run under one lock, so writes through this Store cannot change the figures
// between them.
Json Store::workspace_analytics()
{
    std::lock_guard lock(mutex_);
    Json out = Json::object();
    {
        // Without GROUP BY the query yields one row even when there are no views, and COALESCE
        // turns the NULL sum and average into 0. MIN with two arguments caps each view at 100
        // before averaging: views of 50 and 150 percent count as 50 and 100, average 75, and
        // avg_completion becomes 0.75.
        Stmt s(db_, "SELECT (SELECT COUNT(*) FROM videos), COUNT(*), COALESCE(SUM(watched_ms), 0), "
                    "COUNT(DISTINCT viewer_key), COALESCE(AVG(MIN(percent, 100)), 0) FROM views");
        s.step();
        out.set("total_videos", s.i64(0)).set("total_views", s.i64(1)).set("total_watch_ms", s.i64(2));
        out.set("active_viewers", s.i64(3)).set("avg_completion", s.dbl(4) / 100.0);
    }
    {
        // The inner join leaves out videos without views, so fewer than five entries can come
        // back. Equal counts are ordered newest video first.
        Stmt s(db_, "SELECT v.id, v.title, v.share_slug, COUNT(w.id) AS n FROM videos v JOIN views w "
                    "ON w.video_id = v.id GROUP BY v.id ORDER BY n DESC, v.created_at DESC LIMIT 5");
        Json top = Json::array();
        while (s.step()) {
            Json t = Json::object();
            t.set("id", s.text(0))
                .set("title", s.text(1))
                .set("share_slug", s.text(2))
                .set("views", s.i64(3));
            top.push(std::move(t));
        }
        out.set("top_videos", std::move(top));
    }
    {
        // Two separate subqueries keep the counts independent and list members who have neither
        // videos nor views. Joining users, videos and views in one query would repeat a video for
        // each of its views: one video with 3 views would count as 3 videos.
        Stmt s(db_,
               "SELECT u.id, u.display_name, (SELECT COUNT(*) FROM videos v WHERE v.owner_id = u.id), "
               "(SELECT COUNT(*) FROM views w JOIN videos v ON v.id = w.video_id WHERE v.owner_id = u.id) "
               "FROM users u ORDER BY u.created_at, u.id");
        Json members = Json::array();
        while (s.step()) {
            Json m = Json::object();
            m.set("user_id", s.text(0)).set("user", s.text(1)).set("videos", s.i64(2)).set("views", s.i64(3));
            members.push(std::move(m));
        }
        out.set("per_member", std::move(members));
    }
    return out;
}

} // namespace zorva
