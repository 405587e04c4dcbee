// Shared pieces of the HTTP routes: JSON replies and bodies, the bearer check, ownership and the checks
// of a video link (expiry, password, e-mail gate).
#pragma once

#include "json.h"
#include "model.h"
#include "service.h"

#include <httplib.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace zorva::http {

// Path pattern of a server-made id or slug.
inline constexpr const char *kId = "([A-Za-z0-9_-]{1,64})";

// Largest moment or watch time a request may carry (about 115 days), so sums of them cannot overflow.
inline constexpr int64_t kMaxMs = 10'000'000'000;

// Largest JSON body a route accepts; uploads have their own limit.
inline constexpr size_t kMaxJsonBody = 1 << 20;

void send_json(httplib::Response &res, int status, const Json &body);
// Sends JSON text that is already written.
void send_json_text(httplib::Response &res, int status, std::string text);
// Sends shared JSON text with status 200 without copying it into the response.
void send_json_shared(const httplib::Request &req, httplib::Response &res,
                      std::shared_ptr<const std::string> text);
void send_error(httplib::Response &res, int status, const std::string &code, const std::string &message);
void send_html(httplib::Response &res, int status, const std::string &html);
// 429 with Retry-After (seconds) after too many failed attempts.
void send_too_many_attempts(httplib::Response &res, int64_t retry_after_s);

// The key under which the request's client is counted (its address, or its IPv6 /64 network).
std::string client_of(const httplib::Request &req);

// The request's body as a JSON object; otherwise answers 400 and gives nullopt.
std::optional<Json> object_body(const httplib::Request &req, httplib::Response &res);

// A required text key with blanks collapsed, 1 to max_cp code points; answers 400 otherwise.
std::optional<std::string> required_text(const Json &body, const char *key, size_t max_cp,
                                         httplib::Response &res);

// The signed-in user of a valid bearer token, if any (no reply is sent).
std::optional<User> bearer_user(const httplib::Request &req, Context &ctx);
// As above, but answers 401 without one.
std::optional<User> require_user(const httplib::Request &req, httplib::Response &res, Context &ctx);

using UserHandler = std::function<void(const httplib::Request &, httplib::Response &, const User &)>;
// Wraps a handler of a private route: it runs only for a valid bearer token.
httplib::Server::Handler signed_in(Context &ctx, UserHandler handler);

// The video of the path's first capture when the user owns it; answers 404 or 403 otherwise.
std::optional<Video> owned_video(const httplib::Request &req, httplib::Response &res, Context &ctx,
                                 const User &user);
// Whether the user may see the video: as its owner, as a member (visibility "workspace" or a space of
// theirs), or through its link, whose rules (expiry, password, e-mail gate) then apply as on the public
// routes. Answers 403 or the link's refusal when not.
bool may_view(const httplib::Request &req, httplib::Response &res, Context &ctx, const User &user,
              const Video &video);
// The video of the path's first capture when may_view allows it; answers 404 or the refusal otherwise.
std::optional<Video> visible_video(const httplib::Request &req, httplib::Response &res, Context &ctx,
                                   const User &user);

// The video as the client reads it, written straight as JSON text (lists hold a thousand of them).
void append_video_json(std::string &out, const Video &v, const Context &ctx);
std::string video_text(const Video &v, const Context &ctx);
Json comment_json(const Comment &c);
Json task_json(const Task &t);

std::optional<std::string> cookie(const httplib::Request &req, const std::string &name);
std::string grant_cookie_name(const std::string &slug);

// Who is looking at a shared video, once the link's rules have let them in.
struct LinkViewer
{
    std::optional<User> user; // signed in with a bearer token
    bool owner = false;       // the video's owner: no link rule applies
    std::string email;        // given through the e-mail gate (or the user's own), may be empty
    bool has_grant = false;   // the share page's cookie is valid for this video
};

enum class LinkAccess { Ok, Expired, NeedPassword, NeedEmail };
LinkAccess check_link(const httplib::Request &req, Context &ctx, const Video &video, LinkViewer &viewer);
// Answers the JSON error of a refused link: 410, 401 or 403.
void send_link_refusal(httplib::Response &res, LinkAccess access);

void install_auth_routes(httplib::Server &svr, Context &ctx);
void install_library_routes(httplib::Server &svr, Context &ctx);
void install_video_routes(httplib::Server &svr, Context &ctx);
void install_public_routes(httplib::Server &svr, Context &ctx);

} // namespace zorva::http
