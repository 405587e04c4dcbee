// Routes without an account: the public reads and writes of a shared video, its stream, the share page,
// published playlists and the downloads folder (update manifest and installers).
#include "auth.h"
#include "http_common.h"
#include "pages.h"
#include "rules.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>

namespace zorva::http {

namespace {

using httplib::Request;
using httplib::Response;
namespace fs = std::filesystem;

// Builds a route pattern, not a literal path. kId has to supply the first capture group, because
// the handlers read the slug from req.matches[1]; the suffixes passed here add no group of their
// own.
std::string p(const std::string &route)
{
    return std::string("/api/public/videos/") + kId + route;
}

// The word the desktop shows for a reaction key ("clap" -> "Clap"); any other key as it came.
std::string reaction_word(const std::string &key)
{
    static const std::pair<const char *, const char *> kWords[] = {
        {"thumbsup", "Nice"}, {"heart", "Love"}, {"laugh", "Haha"}, {"party", "Party"}, {"clap", "Clap"}};
    // The comparison is between std::string and a C string, so it compares the text and not
    // pointers. A key that is not in the table, such as an emoji character typed as is, falls
    // through to the last return and appears unchanged in the notification.
    for (const auto &[k, word] : kWords) {
        if (key == k)
            return word;
    }
    return key;
}

// An open file shared by a response's content provider; closed when the response is done.
struct OpenFile
{
    int fd = -1;
    ~OpenFile()
    {
        if (fd >= 0) {
            ::close(fd);
        }
    }
};

// Checks the request's byte ranges against the file size. The HTTP library writes 206 and Content-Range
// from Request::ranges but does not check them, so they are clamped here: one satisfiable range is kept
// (its end cut to the file), several ranges are dropped (the whole file is sent, which HTTP allows), and
// an unsatisfiable one gives false.
bool normalize_ranges(const httplib::Request &req, size_t size)
{
    // The handler gets the request as const, but the object is the library's own mutable request.
    auto &ranges = const_cast<httplib::Request &>(req).ranges;
    // No Range header also lands here: an empty list stays empty and the whole file is sent.
    if (ranges.size() != 1) {
        ranges.clear();
        return true;
    }
    auto [first, last] = ranges.front();
    const auto n = static_cast<ssize_t>(size);
    // The library stores "bytes=-500" as {-1, 500}. For a file of 1000 bytes that becomes {500,
    // 999}; a suffix of 5000 is longer than the file, so the max turns it into {0, 999}.
    if (first < 0) { // suffix range: the last `last` bytes
        if (last <= 0 || n == 0) {
            return false;
        }
        first = std::max<ssize_t>(0, n - last);
        last = n - 1;
    } else {
        // A negative last means an open end, as in "bytes=900-", so it is excluded from the order
        // check. An empty file has n == 0, which makes every start unsatisfiable.
        if (first >= n || (last >= 0 && last < first)) {
            return false;
        }
        // With n = 1000, both "900-" and "900-5000" end up as {900, 999}. The end is inclusive,
        // hence n - 1.
        last = last < 0 ? n - 1 : std::min(last, n - 1);
    }
    ranges.front() = {first, last};
    return true;
}

// Serves a file with Range support (206 and Content-Range come from the content provider).
bool serve_file(const httplib::Request &req, const fs::path &path, const std::string &type, Response &res)
{
    // Shared ownership is needed because the content provider runs after this function and the
    // handler have returned. The lambda's copy keeps the descriptor open until the response drops
    // it, and the early returns below close it through the destructor.
    auto file = std::make_shared<OpenFile>();
    file->fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st
    {};
    // The check is made on the open descriptor, not on the path, so the size belongs to the very
    // file that is read later even if the path is replaced meanwhile. Opening a directory
    // read-only succeeds, which is why S_ISREG is needed. A false result leaves the response
    // without a body, and the caller answers.
    if (file->fd < 0 || ::fstat(file->fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        return false;
    }
    const auto size = static_cast<size_t>(st.st_size);
    res.set_header("Accept-Ranges", "bytes");
    if (!normalize_ranges(req, size)) {
        // The library would otherwise still apply the bad range to the error body.
        const_cast<httplib::Request &>(req).ranges.clear();
        res.set_header("Content-Range", "bytes */" + std::to_string(size));
        send_error(res, 416, "range_not_satisfiable", "The requested range lies outside the file.");
        // True means "answered", not "file sent". Returning false here would make the callers
        // overwrite the 416 with their 404.
        return true;
    }
    // The library calls this repeatedly, moving the offset on by what was written, until the
    // promised length is out. A body of 150000 bytes takes reads of 65536, 65536 and 18928 when no
    // read comes back short. pread takes the offset explicitly, so no file position has to be kept
    // between calls.
    res.set_content_provider(size, type, [file](size_t offset, size_t length, httplib::DataSink &sink) {
        char buf[64 * 1024];
        size_t want = std::min(length, sizeof buf);
        ssize_t got = ::pread(file->fd, buf, want, static_cast<off_t>(offset));
        // Zero means the file became shorter after its size was announced. The promised length can
        // no longer be met, so false aborts the response, just as for a read error.
        if (got <= 0) {
            return false;
        }
        return sink.write(buf, static_cast<size_t>(got));
    });
    return true;
}

// Holds the video by value together with what check_link found out about the visitor, so handlers
// can use both for as long as they keep this object.
struct Shared
{
    Video video;
    LinkViewer viewer;
};

// The video of the path's slug when the link lets this request in; otherwise answers and gives nullopt.
std::optional<Shared> shared_video(const Request &req, Response &res, Context &ctx)
{
    auto video = ctx.store.video_by_slug(req.matches[1]);
    if (!video) {
        send_error(res, 404, "not_found", "No such video.");
        return std::nullopt;
    }
    // The viewer starts out empty and is filled in by check_link through the reference. The
    // handlers later read user, email and owner from it, so the call is needed for more than its
    // result.
    Shared out{*video, {}};
    LinkAccess access = check_link(req, ctx, out.video, out.viewer);
    if (access != LinkAccess::Ok) {
        send_link_refusal(res, access);
        return std::nullopt;
    }
    return out;
}

// The name and key under which a view or reaction is counted.
void identify(const LinkViewer &viewer, const std::string &anon_key, View &view)
{
    // An account wins over an e-mail address, and an address over the anonymous key. The prefixes
    // keep the three kinds apart: an anonymous key sent as "user:7" is stored as "anon:user:7" and
    // cannot coincide with an account's key.
    if (viewer.user) {
        view.viewer_key = "user:" + viewer.user->id;
        view.viewer_name = viewer.user->display_name;
        view.identified = true;
    } else if (!viewer.email.empty()) {
        view.viewer_key = "email:" + viewer.email;
        view.viewer_name = viewer.email;
        view.identified = true;
    } else {
        // Without a key from the client a random one is made for this call, so two such views get
        // different keys.
        view.viewer_key = "anon:" + (anon_key.empty() ? to_hex(random_bytes(8)) : anon_key);
        view.viewer_name = "Anonymous";
    }
}

// Names the visitor in comments and reactions, with the same precedence as identify but "Someone"
// as the fallback. View notifications use identify's name instead, which is "Anonymous" there.
std::string actor_name(const LinkViewer &viewer)
{
    if (viewer.user) {
        return viewer.user->display_name;
    }
    return viewer.email.empty() ? "Someone" : viewer.email;
}

bool valid_key(const std::string &s, size_t max)
{
    // The size is counted in bytes, so an emoji of four UTF-8 bytes uses up 4 of the maximum.
    return !s.empty() && s.size() <= max;
}

} // namespace

// The handlers keep a reference to ctx, so it must outlive the server. Handlers that go through
// shared_video return without a word when it gives nothing, since the refusal has already been
// written.
void install_public_routes(httplib::Server &svr, Context &ctx)
{
    svr.Get(p(""), [&ctx](const Request &req, Response &res) {
        auto shared = shared_video(req, res, ctx);
        if (!shared) {
            return;
        }
        const Video &v = shared->video;
        Json video = Json::object();
        video.set("share_slug", v.share_slug).set("title", v.title).set("description", v.description);
        video.set("owner_name", v.owner_name).set("view_count", v.view_count).set("status", v.status);
        video.set("duration_ms", v.duration_ms).set("width", v.width).set("height", v.height);
        video.set("created_at", iso_utc(v.created_at))
            .set("stream_url", ctx.public_url() + "/api/public/videos/" + v.share_slug + "/stream");
        Json comments = Json::array();
        for (const auto &c : ctx.store.comments(v.id)) {
            comments.push(comment_json(c));
        }
        // Only id, emoji, position and time go out; whatever else the store keeps about a reaction
        // stays out of this public reply.
        Json reactions = Json::array();
        for (const auto &r : ctx.store.reactions(v.id)) {
            Json j = Json::object();
            j.set("id", r.id)
                .set("emoji", r.emoji)
                .set("at_ms", r.at_ms)
                .set("created_at", iso_utc(r.created_at));
            reactions.push(std::move(j));
        }
        Json reply = Json::object();
        reply.set("video", std::move(video))
            .set("comments", std::move(comments))
            .set("reactions", std::move(reactions));
        send_json(res, 200, reply);
    });

    svr.Get(p("/stream"), [&ctx](const Request &req, Response &res) {
        auto shared = shared_video(req, res, ctx);
        if (!shared) {
            return;
        }
        const Video &v = shared->video;
        // The link is checked again on every request, so each range a player fetches passes
        // through shared_video. The order of the test matters: media_file is dereferenced only
        // once it is known to hold a name.
        if (!v.media_file || !serve_file(req, fs::path(ctx.media_dir) / *v.media_file, "video/mp4", res)) {
            send_error(res, 404, "no_media", "This video has no media yet.");
            return;
        }
        res.set_header("Cache-Control", "no-store");
    });

    svr.Get(p("/thumbnail"), [&ctx](const Request &req, Response &res) {
        auto shared = shared_video(req, res, ctx);
        if (!shared) {
            return;
        }
        const Video &v = shared->video;
        if (!v.thumb_file || !serve_file(req, fs::path(ctx.thumbs_dir) / *v.thumb_file, "image/jpeg", res)) {
            send_error(res, 404, "not_found", "This video has no thumbnail yet.");
        }
    });

    svr.Post(p("/view"), [&ctx](const Request &req, Response &res) {
        auto shared = shared_video(req, res, ctx);
        // The conditional keeps object_body from running, and from writing a second reply, after
        // the link was refused. An empty body therefore covers both failures, and shared is known
        // to be set past the check below.
        auto body = shared ? object_body(req, res) : std::nullopt;
        if (!body) {
            return;
        }
        const Video &v = shared->video;
        View view;
        // Odd progress values are bent into range instead of refused: a missing value counts as 0,
        // a percent of 140 becomes 100 and -5 becomes 0.
        view.watched_ms = std::clamp<int64_t>(body->get_int("watched_ms").value_or(0), 0, kMaxMs);
        view.percent = std::clamp<int64_t>(body->get_int("percent").value_or(0), 0, 100);
        std::string anon = body->get_string("anon_key").value_or("");
        if (anon.size() > 128) {
            send_error(res, 400, "bad_request", "\"anon_key\" is too long.");
            return;
        }
        identify(shared->viewer, anon, view);
        int64_t count = ctx.store.add_view(v.id, view);
        // The owner's own view is still handed to the store above; only the notification is left
        // out.
        if (!shared->viewer.owner) {
            ctx.store.notify(v.owner_id,
                             Notification{"view", view.viewer_name,
                                          view.viewer_name + " watched \"" + v.title + "\"", v.id});
        }
        Json reply = Json::object();
        reply.set("ok", true).set("view_count", count);
        send_json(res, 200, reply);
    });

    svr.Post(p("/comments"), [&ctx](const Request &req, Response &res) {
        auto shared = shared_video(req, res, ctx);
        auto body = shared ? object_body(req, res) : std::nullopt;
        // Each step runs only if the one before it succeeded, so at most one error reply is
        // written and a set text implies that shared and body are set too.
        auto text = body ? required_text(*body, "body", 5000, res) : std::nullopt;
        if (!text) {
            return;
        }
        const Video &v = shared->video;
        std::string author = collapse_spaces(body->get_string("author_name").value_or(""));
        if (author.empty()) {
            author = actor_name(shared->viewer);
        }
        // The cut comes after the fallback, so a long display name or e-mail address is limited as
        // well as a typed name.
        author = utf8_truncate(author, 100);
        std::optional<std::string> parent;
        // A missing parent_id, a null and an empty string all mean a comment without a parent; any
        // other type is refused.
        if (const Json *pid = body->find("parent_id"); pid != nullptr && !pid->is_null()) {
            if (!pid->is_string()) {
                send_error(res, 400, "bad_request", "\"parent_id\" must be a comment's id.");
                return;
            }
            if (!pid->as_string().empty()) {
                bool known = false;
                // The parent is searched among this video's comments only, so a reply cannot be
                // attached to a comment of another video.
                for (const auto &c : ctx.store.comments(v.id)) {
                    known = known || c.id == pid->as_string();
                }
                if (!known) {
                    send_error(res, 404, "not_found", "No such comment on this video.");
                    return;
                }
                parent = pid->as_string();
            }
        }
        Comment c = ctx.store.add_comment(v.id, parent, author, *text);
        if (!shared->viewer.owner) {
            // The notification carries a shortened excerpt; the comment itself was stored with its
            // full text.
            ctx.store.notify(v.owner_id, Notification{"comment", author,
                                                      author + " commented on \"" + v.title +
                                                          "\": " + utf8_truncate(*text, 120),
                                                      v.id});
        }
        send_json(res, 201, comment_json(c));
    });

    svr.Post(p("/reactions"), [&ctx](const Request &req, Response &res) {
        auto shared = shared_video(req, res, ctx);
        auto body = shared ? object_body(req, res) : std::nullopt;
        if (!body) {
            return;
        }
        const Video &v = shared->video;
        std::string emoji = trim(body->get_string("emoji").value_or(""));
        if (!valid_key(emoji, 32)) {
            send_error(res, 400, "bad_request", "\"emoji\" must be a short text.");
            return;
        }
        int64_t at = 0;
        // Leaving at_ms out means position 0, but a value that is present and not a usable integer
        // is refused, not silently turned into 0. The upper bound is the general kMaxMs, not this
        // video's duration.
        if (body->find("at_ms")) {
            auto given = body->get_int("at_ms");
            if (!given || *given < 0 || *given > kMaxMs) {
                send_error(res, 400, "bad_request", "\"at_ms\" must be a whole number of milliseconds.");
                return;
            }
            at = *given;
        }
        std::string anon = body->get_string("anon_key").value_or("");
        if (anon.size() > 128) {
            send_error(res, 400, "bad_request", "\"anon_key\" is too long.");
            return;
        }
        Reaction r = ctx.store.add_reaction(v.id, emoji, at, anon);
        if (!shared->viewer.owner) {
            std::string actor = actor_name(shared->viewer);
            ctx.store.notify(v.owner_id, Notification{"reaction", actor,
                                                      actor + " reacted with " + reaction_word(emoji) +
                                                          " to \"" + v.title + "\"",
                                                      v.id});
        }
        Json reply = Json::object();
        // The reply is built from the stored reaction, not from the request, so it shows what the
        // store returned, including its id and time.
        reply.set("id", r.id)
            .set("emoji", r.emoji)
            .set("at_ms", r.at_ms)
            .set("created_at", iso_utc(r.created_at));
        send_json(res, 201, reply);
    });

    svr.Get(p("/reactions/timeline"), [&ctx](const Request &req, Response &res) {
        if (auto shared = shared_video(req, res, ctx)) {
            send_json(
                res, 200,
                rules::reaction_timeline(ctx.store.reactions(shared->video.id), shared->video.duration_ms));
        }
    });

    // The share page. Its form (password and/or e-mail) answers with a cookie that the video element and
    // the public routes accept for this video.
    auto share_page = [&ctx](const Request &req, Response &res) {
        // The lookup and link check are done here and not through shared_video, because a browser
        // needs HTML pages and the gate form where the API sends error replies.
        auto video = ctx.store.video_by_slug(req.matches[1]);
        if (!video) {
            send_html(res, 404, pages::message("Video not found", "This link does not lead to a video."));
            return;
        }
        const Video &v = *video;
        LinkViewer viewer;
        // Runs for the form's POST too, since it fills in viewer: an existing grant, ownership and
        // a known e-mail address decide below what the visitor still has to supply.
        LinkAccess access = check_link(req, ctx, v, viewer);
        std::string cookie_name = grant_cookie_name(v.share_slug);

        // A POST to an expired link skips the form handling and reaches the switch, which answers
        // 410. No grant is created for it.
        if (req.method == "POST" && access != LinkAccess::Expired) {
            // A visitor who already holds a grant, or the owner, need not type the password again,
            // for instance when only an e-mail address is being added.
            bool password_ok = !v.password_hash || viewer.has_grant || viewer.owner;
            std::string typed_password = req.get_param_value("password");
            if (!password_ok && !typed_password.empty()) {
                // Checked before the costly hash: guesses cost the guesser, not the service.
                const std::string client = client_of(req);
                // Zero means no waiting time. Attempts are tracked per client and video, so wrong
                // guesses on one video do not hold up the same client on another.
                if (int64_t wait = ctx.password_attempts.wait_s(client, v.id)) {
                    res.set_header("Retry-After", std::to_string(wait));
                    send_html(res, 429,
                              pages::message("Too many attempts", "Too many wrong passwords. Try again in " +
                                                                      std::to_string(wait) + " seconds."));
                    return;
                }
                // password_hash is known to hold a value here: without one, password_ok would have
                // started out true and this branch would not run.
                password_ok = auth::verify_password(typed_password, *v.password_hash);
                if (!password_ok) {
                    ctx.password_attempts.failed(client, v.id);
                }
            }
            // An empty password field arrives here directly, without a hash being computed or a
            // failed attempt recorded.
            if (!password_ok) {
                send_html(
                    res, 401,
                    pages::share_gate(v.share_slug, true, v.email_gate == "require", "Wrong password."));
                return;
            }
            // An address already known from the link check is kept when the field is left blank; a
            // typed one replaces it.
            std::string email = viewer.email;
            std::string typed_email = req.get_param_value("email");
            if (!trim(typed_email).empty()) {
                auto normalized = auth::normalize_email(typed_email);
                if (!normalized) {
                    send_html(res, 400,
                              pages::share_gate(v.share_slug, false, true, "Enter a valid e-mail address."));
                    return;
                }
                email = *normalized;
            }
            if (v.email_gate == "require" && email.empty()) {
                send_html(res, 403,
                          pages::share_gate(v.share_slug, false, true, "An e-mail address is required."));
                return;
            }
            std::string token = ctx.store.create_grant(
                v.id, email.empty() ? std::nullopt : std::optional<std::string>(email));
            // The path is the root because the cookie must reach both /s/ and /api/public/, where
            // the video element loads the stream. Max-Age is 30 days: 30 * 86400 = 2592000
            // seconds.
            res.set_header("Set-Cookie",
                           cookie_name + "=" + token + "; Path=/; HttpOnly; SameSite=Lax; Max-Age=2592000");
            // Status 303 makes the browser follow with a GET, so reloading the page does not send
            // the form again. That GET brings the new cookie and passes the link check by it.
            res.set_redirect("/s/" + v.share_slug, 303);
            return;
        }
        // Reached by every GET, and by a POST only when the link has expired.
        switch (access) {
        case LinkAccess::Expired:
            send_html(res, 410, pages::message("Link expired", "This video's link has expired."));
            return;
        case LinkAccess::NeedPassword:
            send_html(res, 401, pages::share_gate(v.share_slug, true, v.email_gate == "require", ""));
            return;
        case LinkAccess::NeedEmail:
            send_html(res, 403, pages::share_gate(v.share_slug, false, true, ""));
            return;
        case LinkAccess::Ok:
            break;
        }
        auto comments = ctx.store.comments(v.id);
        // The view only points at v and comments, which are locals here, so the page must be
        // rendered before this handler returns. Loading the page adds no view by itself; it passes
        // on view_url, whose POST route does the counting.
        pages::ShareView view;
        view.video = &v;
        view.comments = &comments;
        // These addresses are relative, unlike the stream_url of the JSON reply, so the browser
        // stays on the host that set the grant cookie and sends it along.
        view.stream_url = "/api/public/videos/" + v.share_slug + "/stream";
        view.poster_url = v.thumb_file ? "/api/public/videos/" + v.share_slug + "/thumbnail" : "";
        view.view_url = "/api/public/videos/" + v.share_slug + "/view";
        // With "ask" the address is optional: the video is shown anyway and the form is merely
        // offered, unless an address is already known.
        view.offer_email = v.email_gate == "ask" && viewer.email.empty();
        send_html(res, 200, pages::share(view));
    };
    // Both methods share one handler, which looks at req.method itself; after a POST that needs no
    // form handling it can answer just as a GET would.
    svr.Get(std::string("/s/") + kId, share_page);
    svr.Post(std::string("/s/") + kId, share_page);

    svr.Get(std::string("/p/") + kId, [&ctx](const Request &req, Response &res) {
        auto playlist = ctx.store.published_playlist(req.matches[1]);
        if (!playlist) {
            send_html(res, 404,
                      pages::message("Playlist not found", "This link does not lead to a playlist."));
            return;
        }
        send_html(res, 200, pages::playlist(playlist->first, playlist->second, ctx.public_url()));
    });

    // Files of the downloads folder: names of letters, digits, '.', '-' and '_' only, no hidden files, and
    // at most one level of sub-folder.
    svr.Get(R"(/downloads/((?:[A-Za-z0-9_-][A-Za-z0-9._-]{0,127}/)?[A-Za-z0-9_-][A-Za-z0-9._-]{0,127}))",
            [&ctx](const Request &req, Response &res) {
                std::string rel = req.matches[1];
                // The pattern bars a dot only at the start of a name, so "setup..exe" would match
                // it. This test turns down two dots in a row anywhere.
                if (rel.find("..") != std::string::npos) {
                    send_error(res, 404, "not_found", "No such file.");
                    return;
                }
                fs::path path = fs::path(ctx.downloads_dir) / rel;
                // Only the last extension counts, and case matters: "setup.exe.sig" is served as a
                // signature, while "SETUP.EXE" gets the general binary type.
                std::string ext = path.extension().string();
                std::string type = ext == ".json"  ? "application/json"
                                   : ext == ".exe" ? "application/vnd.microsoft.portable-executable"
                                   : ext == ".txt" ? "text/plain; charset=utf-8"
                                   : ext == ".sig" ? "application/pgp-signature"
                                                   : "application/octet-stream";
                if (!serve_file(req, path, type, res)) {
                    send_error(res, 404, "not_found", "No such file.");
                    return;
                }
                // The update manifest can change under the same name. With no-cache a stored copy
                // may be kept but has to be checked with the server before it is used again.
                if (ext == ".json") {
                    res.set_header("Cache-Control", "no-cache");
                }
            });

    svr.Get("/", [](const Request &, Response &res) {
        send_html(res, 200,
                  pages::message("ZORVA service",
                                 "This is a ZORVA service. Desktop users sign in at /desktop-auth."));
    });
}

} // namespace zorva::http
