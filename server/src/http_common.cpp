/*
 * Holds the replies and access checks that request handlers share. A handler wrapped by signed_in
 * runs once its user is known, and can then get the video named in the route through owned_video
 * or visible_video; the latter asks may_view, which turns to check_link for videos shared by link.
 * A function here that takes the response and returns an optional or a bool has already written
 * the error when it comes back empty or false, so its caller just returns. check_link itself
 * writes nothing and leaves the reply to send_link_refusal.
 */
#include "http_common.h"

#include "auth.h"
#include "http_front.h"
#include "util.h"

namespace zorva::http {

void send_json(httplib::Response &res, int status, const Json &body)
{
    send_json_text(res, status, body.dump());
}

void send_json_text(httplib::Response &res, int status, std::string text)
{
    res.status = status;
    res.set_header("Cache-Control", "no-store");
    // Moved in rather than copied: a list of a thousand videos is half a megabyte.
    res.body = std::move(text);
    res.set_header("Content-Type", "application/json");
}

// Sends the text without copying it: the provider keeps a share of the string for as long as the
// library holds it, so the caller may drop its own pointer at once. The pointer must not be null.
void send_json_shared(const httplib::Request &req, httplib::Response &res,
                      std::shared_ptr<const std::string> text)
{
    // The library would cut a content provider's reply to a Range header; a JSON reply goes out whole.
    // (The handler gets the request as const, but the object is the library's own mutable request.)
    const_cast<httplib::Request &>(req).ranges.clear();
    res.status = 200;
    res.set_header("Cache-Control", "no-store");
    // Read before the capture below moves the pointer out of text.
    const size_t size = text->size();
    res.set_content_provider(size, "application/json",
                             [text = std::move(text)](size_t offset, size_t length, httplib::DataSink &sink) {
                                 return sink.write(text->data() + offset, length);
                             });
}

void send_error(httplib::Response &res, int status, const std::string &code, const std::string &message)
{
    Json body = Json::object();
    body.set("error", code).set("message", message);
    send_json(res, status, body);
}

void send_html(httplib::Response &res, int status, const std::string &html)
{
    res.status = status;
    res.set_header("Cache-Control", "no-store");
    res.set_header("X-Frame-Options", "DENY");
    // Sources not listed fall back to the page's own host. Script and style list inline code
    // alone, so a script or style file would be blocked even from that host.
    res.set_header(
        "Content-Security-Policy",
        "default-src 'self'; style-src 'unsafe-inline'; script-src 'unsafe-inline'; media-src 'self'");
    res.set_content(html, "text/html; charset=utf-8");
}

void send_too_many_attempts(httplib::Response &res, int64_t retry_after_s)
{
    send_error(res, 429, "too_many_attempts",
               "Too many failed attempts; try again in " + std::to_string(retry_after_s) + " s.");
    res.set_header("Retry-After", std::to_string(retry_after_s));
}

std::string client_of(const httplib::Request &req)
{
    return client_key(req.remote_addr);
}

std::optional<Json> object_body(const httplib::Request &req, httplib::Response &res)
{
    std::string error;
    auto body = Json::parse(req.body, &error);
    if (!body) {
        send_error(res, 400, "bad_json", "The body is not valid JSON: " + error + ".");
        return std::nullopt;
    }
    // Valid JSON can also be a list or a bare number; stopping those here lets handlers read
    // members by key.
    if (!body->is_object()) {
        send_error(res, 400, "bad_json", "The body must be a JSON object.");
        return std::nullopt;
    }
    return body;
}

std::optional<std::string> required_text(const Json &body, const char *key, size_t max_cp,
                                         httplib::Response &res)
{
    auto value = body.get_string(key);
    // A missing key becomes an empty text and gets the same 400 as one of blanks alone. The length
    // is checked after collapsing, in code points.
    std::string text = value ? collapse_spaces(*value) : std::string();
    if (text.empty() || utf8_length(text) > max_cp) {
        send_error(res, 400, "bad_request",
                   std::string("\"") + key + "\" must be a text of 1 to " + std::to_string(max_cp) +
                       " characters.");
        return std::nullopt;
    }
    return text;
}

// Unlike require_user it sends no reply when there is no valid token, which check_link relies on,
// since a link may be opened without signing in.
std::optional<User> bearer_user(const httplib::Request &req, Context &ctx)
{
    auto token = auth::bearer_token(req.get_header_value("Authorization"));
    if (!token) {
        return std::nullopt;
    }
    return ctx.store.user_by_token(*token);
}

std::optional<User> require_user(const httplib::Request &req, httplib::Response &res, Context &ctx)
{
    auto user = bearer_user(req, ctx);
    if (!user) {
        res.set_header("WWW-Authenticate", "Bearer");
        send_error(res, 401, "unauthorized", "A valid bearer token is required.");
    }
    return user;
}

httplib::Server::Handler signed_in(Context &ctx, UserHandler handler)
{
    // ctx is captured by reference and must outlive the server that holds this handler; the
    // handler itself is moved in.
    return [&ctx, handler = std::move(handler)](const httplib::Request &req, httplib::Response &res) {
        auto user = require_user(req, res, ctx);
        if (user) {
            handler(req, res, *user);
        }
    };
}

std::optional<Video> owned_video(const httplib::Request &req, httplib::Response &res, Context &ctx,
                                 const User &user)
{
    // matches[1] is the first group of the route's pattern, so a route using this function must
    // capture the video id there.
    auto video = ctx.store.video_by_id(req.matches[1]);
    if (!video) {
        send_error(res, 404, "not_found", "No such video.");
        return std::nullopt;
    }
    if (video->owner_id != user.id) {
        send_error(res, 403, "forbidden", "Only the video's owner may do this.");
        return std::nullopt;
    }
    return video;
}

std::optional<Video> visible_video(const httplib::Request &req, httplib::Response &res, Context &ctx,
                                   const User &user)
{
    auto video = ctx.store.video_by_id(req.matches[1]);
    if (!video) {
        send_error(res, 404, "not_found", "No such video.");
        return std::nullopt;
    }
    if (!may_view(req, res, ctx, user, *video)) {
        return std::nullopt;
    }
    return video;
}

bool may_view(const httplib::Request &req, httplib::Response &res, Context &ctx, const User &user,
              const Video &video)
{
    // These viewers pass before the link's rules are looked at, so an expiry date, a password or
    // an e-mail gate does not hold them up.
    if (video.owner_id == user.id || video.visibility == "workspace" ||
        ctx.store.in_space_of(user.id, video.id)) {
        return true;
    }
    if (video.visibility != "link") {
        send_error(res, 403, "forbidden", "This video is not shared with you.");
        return false;
    }
    // Filled by check_link but not used further; only the verdict counts here.
    LinkViewer viewer;
    LinkAccess access = check_link(req, ctx, video, viewer);
    if (access != LinkAccess::Ok) {
        send_link_refusal(res, access);
        return false;
    }
    return true;
}

// Appends to out instead of returning a value, so many videos can be written into one text without
// a Json object for each.
void append_video_json(std::string &out, const Video &v, const Context &ctx)
{
    JsonWriter w(out);
    w.begin_object();
    w.key("id").value(v.id).key("title").value(v.title).key("description").value(v.description);
    w.key("share_slug").value(v.share_slug).key("share_url").value(ctx.share_url(v.share_slug));
    w.key("owner_id").value(v.owner_id).key("owner_name").value(v.owner_name);
    w.key("folder_id").value(v.folder_id).key("status").value(v.status);
    w.key("visibility").value(v.visibility).key("capture_mode").value(v.capture_mode);
    w.key("view_count").value(v.view_count).key("duration_ms").value(v.duration_ms);
    w.key("width").value(v.width).key("height").value(v.height).key("size_bytes").value(v.size_bytes);
    // Tells only that a thumbnail and a password exist; the file name and the hash are not sent.
    w.key("has_thumbnail").value(v.thumb_file.has_value());
    w.key("has_password").value(v.password_hash.has_value());
    // The key is written in both cases, with null for a video that does not expire.
    w.key("expires_at");
    if (v.expires_at) {
        w.value(iso_utc(*v.expires_at));
    } else {
        w.null();
    }
    w.key("email_gate").value(v.email_gate);
    w.key("created_at").value(iso_utc(v.created_at)).key("updated_at").value(iso_utc(v.updated_at));
    w.end_object();
}

std::string video_text(const Video &v, const Context &ctx)
{
    std::string out;
    append_video_json(out, v, ctx);
    return out;
}

Json comment_json(const Comment &c)
{
    Json j = Json::object();
    j.set("id", c.id).set("parent_id", c.parent_id ? Json(*c.parent_id) : Json());
    j.set("author_name", c.author_name).set("body", c.body).set("created_at", iso_utc(c.created_at));
    return j;
}

Json task_json(const Task &t)
{
    Json j = Json::object();
    j.set("id", t.id).set("body", t.body).set("done", t.done);
    // Without a time the key is left out, unlike the null parent_id in comment_json.
    if (t.at_ms) {
        j.set("at_ms", *t.at_ms);
    }
    j.set("created_at", iso_utc(t.created_at));
    return j;
}

std::optional<std::string> cookie(const httplib::Request &req, const std::string &name)
{
    std::string header = req.get_header_value("Cookie");
    for (const auto &part : split(header, ';')) {
        std::string p = trim(part);
        // Only the first "=" separates name and value, so "a=x=y" gives "x=y" for the name "a".
        // The first cookie of that name wins.
        size_t eq = p.find('=');
        if (eq != std::string::npos && p.substr(0, eq) == name) {
            return p.substr(eq + 1);
        }
    }
    return std::nullopt;
}

// With the slug in the name, a browser can hold grants for several videos side by side.
std::string grant_cookie_name(const std::string &slug)
{
    return "zv_" + slug;
}

// The order decides the answer: the owner passes even after expiry, and expiry comes before
// password and e-mail. With a password and a required address, a visitor without a grant gets
// NeedPassword, one whose grant has no address NeedEmail, and one whose grant has an address Ok.
// viewer must come in fresh, as its flags are set here but not cleared.
LinkAccess check_link(const httplib::Request &req, Context &ctx, const Video &video, LinkViewer &viewer)
{
    viewer.user = bearer_user(req, ctx);
    if (viewer.user && viewer.user->id == video.owner_id) {
        viewer.owner = true;
        viewer.email = viewer.user->email;
        return LinkAccess::Ok;
    }
    // The link is already closed at the very moment of expires_at.
    if (video.expires_at && ctx.clock() >= *video.expires_at) {
        return LinkAccess::Expired;
    }
    if (auto token = cookie(req, grant_cookie_name(video.share_slug))) {
        // A grant counts as the password having been given, even when its address is empty.
        if (auto email = ctx.store.grant_email(video.id, *token)) {
            viewer.has_grant = true;
            viewer.email = *email;
        }
    }
    if (video.password_hash && !viewer.has_grant) {
        return LinkAccess::NeedPassword;
    }
    // The grant's address comes first; a signed-in user's own address fills in when there is none,
    // and so meets the e-mail gate too.
    if (viewer.email.empty() && viewer.user) {
        viewer.email = viewer.user->email;
    }
    if (video.email_gate == "require" && viewer.email.empty()) {
        return LinkAccess::NeedEmail;
    }
    return LinkAccess::Ok;
}

void send_link_refusal(httplib::Response &res, LinkAccess access)
{
    switch (access) {
    case LinkAccess::Expired:
        send_error(res, 410, "expired", "This link has expired.");
        break;
    case LinkAccess::NeedPassword:
        send_error(res, 401, "password_required", "This link needs a password; open it in a browser.");
        break;
    case LinkAccess::NeedEmail:
        send_error(res, 403, "email_required", "This link asks for an e-mail address; open it in a browser.");
        break;
    // Leaves the response untouched.
    case LinkAccess::Ok:
        break;
    }
}

} // namespace zorva::http
