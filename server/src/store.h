// The service's storage: one SQLite database in WAL mode, every statement prepared with bound parameters.
// Each public call takes the store's lock, so the HTTP worker threads can share one connection.
#pragma once

#include "json.h"
#include "model.h"
#include "util.h"

#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

struct sqlite3;

namespace zorva {

class StoreError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

struct SignedIn
{
    std::string access_token; // given to the client once; only its hash is stored
    User user;
};

struct Notification
{
    std::string kind;
    std::string actor_name;
    std::string body;
    std::optional<std::string> video_id;
};

class Store
{
public:
    static constexpr int kSchemaVersion = 1;

    Store(const std::string &path, Clock clock);
    ~Store();
    Store(const Store &) = delete;
    Store &operator=(const Store &) = delete;

    int schema_version();
    int64_t now() const { return clock_(); }
    // Grows with every row the service inserts, changes or deletes: text made from the database at one
    // generation is still true while the generation stays the same.
    uint64_t generation();

    // Accounts and sessions.
    // Finds the account of an address or creates it ("owner" for the first one, "member" after).
    // A blank name derives one from the address and marks it as guessed.
    User sign_in(const std::string &email, const std::optional<std::string> &name);
    std::optional<User> user_by_id(const std::string &id);
    std::optional<User> user_by_token(const std::string &token);
    // Stores a fresh code for the user (only its hash) and gives the code.
    std::string issue_code(const std::string &user_id, int64_t ttl_ms);
    // Uses up a code: nullopt when it is unknown, used or expired.
    std::optional<SignedIn> exchange_code(const std::string &code);
    User set_display_name(const std::string &user_id, const std::string &name);
    void set_role(const std::string &user_id, const std::string &role);

    // Videos.
    Video create_video(const std::string &owner_id, const std::string &title, const std::string &capture_mode,
                       const std::string &visibility);
    std::optional<Video> video_by_id(const std::string &id);
    std::optional<Video> video_by_slug(const std::string &slug);
    // The owner's videos, newest first; generation (if given) receives the generation they were read at.
    std::vector<Video> videos_of(const std::string &owner_id, uint64_t *generation = nullptr);
    void set_media(const std::string &id, const std::string &media_file, int64_t size_bytes);

    // What an upload replaces, kept to be put back should the upload fail.
    struct MediaState
    {
        std::string status;
        int64_t duration_ms = 0, width = 0, height = 0;
        std::optional<std::string> media_file;
    };
    // A new upload is on its way: the video says "uploading", without duration or picture size, until
    // it is completed. Gives the state before.
    MediaState begin_upload(const std::string &id);
    // Stores the uploaded file; the video stays "uploading" until it is completed.
    void set_uploaded_media(const std::string &id, const std::string &media_file, int64_t size_bytes);
    // Puts back the state from before a failed upload, unless something changed the video since.
    void restore_after_failed_upload(const std::string &id, const MediaState &before);
    void set_ready(const std::string &id, int64_t duration_ms, int64_t width, int64_t height,
                   int64_t size_bytes, const std::optional<std::string> &thumb_file);
    void set_status(const std::string &id, const std::string &status);
    void set_folder(const std::string &id, const std::optional<std::string> &folder_id);
    void set_title(const std::string &id, const std::string &title);
    void set_description(const std::string &id, const std::string &description);
    void set_password_hash(const std::string &id, const std::optional<std::string> &hash);
    void set_expiry(const std::string &id, const std::optional<int64_t> &expires_at);
    void set_email_gate(const std::string &id, const std::string &mode);
    void set_transcript(const std::string &id, const std::optional<std::string> &vtt);
    void set_summary(const std::string &id, const std::string &summary);
    void set_highlights(const std::string &id, const std::string &highlights_json);

    // Folders, playlists and spaces (lists come back as the JSON items the client reads).
    Json folders_of(const std::string &owner_id);
    Json create_folder(const std::string &owner_id, const std::string &name);
    std::optional<std::string> folder_owner(const std::string &folder_id);
    Json playlists_of(const std::string &owner_id);
    Json create_playlist(const std::string &owner_id, const std::string &name);
    std::optional<std::string> playlist_owner(const std::string &playlist_id);
    // Marks the playlist as visible by link and gives its slug (made on first publishing).
    std::string publish_playlist(const std::string &playlist_id);
    bool add_to_playlist(const std::string &playlist_id, const std::string &video_id);
    // Name and videos of a published playlist.
    std::optional<std::pair<std::string, std::vector<Video>>> published_playlist(const std::string &slug);
    Json spaces_for(const std::string &user_id);
    bool can_see_space(const std::string &space_id, const std::string &user_id);
    bool space_exists(const std::string &space_id);
    Json create_space(const std::string &user_id, const std::string &name);
    bool add_space_member(const std::string &space_id, const std::string &user_id);
    // True when the video was added, false when it was already there.
    bool add_space_video(const std::string &space_id, const std::string &video_id,
                         const std::string &user_id);
    std::vector<Video> space_videos(const std::string &space_id);
    // Videos the user may find: their own and those in spaces they can see.
    std::vector<Video> visible_videos(const std::string &user_id);
    // True when the video is in a space the user can see (the company space, or a group of theirs).
    bool in_space_of(const std::string &user_id, const std::string &video_id);

    // Comments, reactions, views and tasks of a video.
    std::vector<Comment> comments(const std::string &video_id);
    Comment add_comment(const std::string &video_id, const std::optional<std::string> &parent_id,
                        const std::string &author_name, const std::string &body);
    std::vector<Reaction> reactions(const std::string &video_id);
    Reaction add_reaction(const std::string &video_id, const std::string &emoji, int64_t at_ms,
                          const std::string &anon_key);
    // Records a view and gives the video's new view count.
    int64_t add_view(const std::string &video_id, const View &view);
    std::vector<View> views(const std::string &video_id);
    std::vector<Task> tasks(const std::string &video_id);
    Task add_task(const std::string &video_id, const std::string &body, std::optional<int64_t> at_ms,
                  const std::string &source);
    std::optional<Task> set_task_done(const std::string &video_id, const std::string &task_id, bool done);

    // Places that point at a video: spaces and published playlists holding it, comments elsewhere naming
    // its link. Items in the shape the client reads for references.
    Json references_of(const Video &video, const std::string &public_url);

    // Notifications.
    void notify(const std::string &user_id, const Notification &n);
    Json notifications(const std::string &user_id, int limit);
    int64_t unread_count(const std::string &user_id);
    void mark_all_read(const std::string &user_id);

    // Access grants that the share page hands out (as a cookie) after a password or an address.
    std::string create_grant(const std::string &video_id, const std::optional<std::string> &email);
    // nullopt when the token is not a grant of this video; otherwise the address it carries (may be empty).
    std::optional<std::string> grant_email(const std::string &video_id, const std::string &token);
    void drop_grants(const std::string &video_id);

    // Figures for the whole workspace.
    Json workspace_analytics();

private:
    sqlite3 *db_ = nullptr;
    Clock clock_;
    std::mutex mutex_;

    void exec(const char *sql);
    void migrate();
    std::string new_id(const char *prefix);
    std::vector<Video> select_videos(const std::string &where, const std::vector<std::string> &args,
                                     bool full);
    std::optional<User> select_user(const char *where, const std::string &arg);
};

} // namespace zorva
