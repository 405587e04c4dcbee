#include "http_common.h"

#include "auth.h"
#include "util.h"

namespace zorva::http {

void send_json(httplib::Response &res, int status, const Json &body)
{
    res.status = status;
    res.set_header("Cache-Control", "no-store");
    // Moved in rather than copied: a list of a thousand videos is half a megabyte.
    res.body = body.dump();
    res.set_header("Content-Type", "application/json");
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
    res.set_header(
        "Content-Security-Policy",
        "default-src 'self'; style-src 'unsafe-inline'; script-src 'unsafe-inline'; media-src 'self'");
    res.set_content(html, "text/html; charset=utf-8");
}

std::optional<Json> object_body(const httplib::Request &req, httplib::Response &res)
{
    std::string error;
    auto body = Json::parse(req.body, &error);
    if (!body) {
        send_error(res, 400, "bad_json", "The body is not valid JSON: " + error + ".");
        return std::nullopt;
    }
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
    std::string text = value ? collapse_spaces(*value) : std::string();
    if (text.empty() || utf8_length(text) > max_cp) {
        send_error(res, 400, "bad_request",
                   std::string("\"") + key + "\" must be a text of 1 to " + std::to_string(max_cp) +
                       " characters.");
        return std::nullopt;
    }
    return text;
}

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
    if (!ctx.store.user_can_see_video(user.id, *video)) {
        send_error(res, 403, "forbidden", "This video is not shared with you.");
        return std::nullopt;
    }
    return video;
}

Json video_json(const Video &v, const Context &ctx)
{
    Json j = Json::object();
    j.set("id", v.id).set("title", v.title).set("description", v.description).set("share_slug", v.share_slug);
    j.set("share_url", ctx.share_url(v.share_slug))
        .set("owner_id", v.owner_id)
        .set("owner_name", v.owner_name);
    j.set("folder_id", v.folder_id ? Json(*v.folder_id) : Json()).set("status", v.status);
    j.set("visibility", v.visibility).set("capture_mode", v.capture_mode).set("view_count", v.view_count);
    j.set("duration_ms", v.duration_ms).set("width", v.width).set("height", v.height);
    j.set("size_bytes", v.size_bytes).set("has_thumbnail", v.thumb_file.has_value());
    j.set("has_password", v.password_hash.has_value());
    j.set("expires_at", v.expires_at ? Json(iso_utc(*v.expires_at)) : Json()).set("email_gate", v.email_gate);
    j.set("created_at", iso_utc(v.created_at)).set("updated_at", iso_utc(v.updated_at));
    return j;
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
        size_t eq = p.find('=');
        if (eq != std::string::npos && p.substr(0, eq) == name) {
            return p.substr(eq + 1);
        }
    }
    return std::nullopt;
}

std::string grant_cookie_name(const std::string &slug)
{
    return "zv_" + slug;
}

LinkAccess check_link(const httplib::Request &req, Context &ctx, const Video &video, LinkViewer &viewer)
{
    viewer.user = bearer_user(req, ctx);
    if (viewer.user && viewer.user->id == video.owner_id) {
        viewer.owner = true;
        viewer.email = viewer.user->email;
        return LinkAccess::Ok;
    }
    if (video.expires_at && ctx.clock() >= *video.expires_at) {
        return LinkAccess::Expired;
    }
    if (auto token = cookie(req, grant_cookie_name(video.share_slug))) {
        if (auto email = ctx.store.grant_email(video.id, *token)) {
            viewer.has_grant = true;
            viewer.email = *email;
        }
    }
    if (video.password_hash && !viewer.has_grant) {
        return LinkAccess::NeedPassword;
    }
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
    case LinkAccess::Ok:
        break;
    }
}

} // namespace zorva::http
