// The library: videos, folders, playlists, spaces, search, notifications and workspace analytics.
#include "auth.h"
#include "http_common.h"
#include "rules.h"

namespace zorva::http {

namespace {

using httplib::Request;
using httplib::Response;

// Wraps a list in an object with one key, so that a route can add more fields beside it, as search
// does with "query" and notifications with "unread_count".
Json list_reply(const char *key, Json items)
{
    Json reply = Json::object();
    reply.set(key, std::move(items));
    return reply;
}

// {"videos": [...]} written straight as text.
std::string video_list_text(const std::vector<Video> &videos, const Context &ctx)
{
    std::string out;
    // The opening and closing text takes 13 characters, which the 16 covers; 600 per video is an
    // estimate. Three videos reserve 1816 characters, and a longer text still fits because the
    // string grows.
    out.reserve(16 + videos.size() * 600);
    out += R"({"videos":[)";
    for (size_t i = 0; i < videos.size(); ++i) {
        if (i > 0) {
            out.push_back(',');
        }
        append_video_json(out, videos[i], ctx);
    }
    out += "]}";
    return out;
}

// The user's library, made once for each state of the database and then served as it is: the list is
// the client's most frequent request and does not change between its writes.
std::shared_ptr<const std::string> library_of(Context &ctx, const std::string &user_id)
{
    // A hit needs the same user and the current generation, so after a write to the store the
    // first request misses and makes the text again.
    if (auto kept = ctx.video_lists.find(user_id, ctx.store.generation())) {
        return kept;
    }
    uint64_t generation = 0;
    // The text must be filed under the generation that videos_of reports with the list. Asking the
    // store for it afterwards could return a newer number if a write came in between, and the old
    // list would then be served as current.
    auto videos = ctx.store.videos_of(user_id, &generation);
    auto text = std::make_shared<const std::string>(video_list_text(videos, ctx));
    ctx.video_lists.put(user_id, generation, text);
    return text;
}

// GET path lists the user's items under key; POST path with {"name"} creates one and answers 201.
void install_named_collection(httplib::Server &svr, Context &ctx, const std::string &path, const char *key,
                              Json (Store::*list)(const std::string &),
                              Json (Store::*create)(const std::string &, const std::string &))
{
    // The handler keeps the key as a bare pointer, so it must outlive the server; the calls below
    // pass string literals. The list and create members are called on ctx.store through their
    // pointers.
    svr.Get(path, signed_in(ctx, [&ctx, key, list](const Request &, Response &res, const User &user) {
                send_json(res, 200, list_reply(key, (ctx.store.*list)(user.id)));
            }));
    svr.Post(path, signed_in(ctx, [&ctx, create](const Request &req, Response &res, const User &user) {
                 auto body = object_body(req, res);
                 // A missing body skips required_text, and a missing name skips the creation. In
                 // both cases the handler sends nothing itself, because the helper that failed has
                 // to have written the error reply.
                 auto name = body ? required_text(*body, "name", 200, res) : std::nullopt;
                 if (name) {
                     send_json(res, 201, (ctx.store.*create)(user.id, *name));
                 }
             }));
}

} // namespace

// Installs the routes of the library on the server. The handlers keep ctx by reference, so it must
// outlive them. They follow one pattern: a helper returns an empty value once it has answered with
// an error, and the handler then returns at once, so that a request gets a single reply.
void install_library_routes(httplib::Server &svr, Context &ctx)
{
    svr.Get("/api/videos", signed_in(ctx, [&ctx](const Request &req, Response &res, const User &user) {
                send_json_shared(req, res, library_of(ctx, user.id));
            }));

    svr.Post("/api/videos", signed_in(ctx, [&ctx](const Request &req, Response &res, const User &user) {
                 auto body = object_body(req, res);
                 if (!body) {
                     return;
                 }
                 // A title that is missing or has nothing left after collapsing becomes
                 // "Untitled". The limit of 500 is tested on the collapsed text, and in characters
                 // rather than bytes.
                 std::string title = collapse_spaces(body->get_string("title").value_or(""));
                 if (title.empty()) {
                     title = "Untitled";
                 }
                 if (utf8_length(title) > 500) {
                     send_error(res, 400, "bad_request", "\"title\" is longer than 500 characters.");
                     return;
                 }
                 // The default stands in for an absent value only; an empty text is not one of the
                 // three words and is refused.
                 std::string visibility = body->get_string("visibility").value_or("link");
                 if (visibility != "link" && visibility != "workspace" && visibility != "private") {
                     send_error(res, 400, "bad_request",
                                "\"visibility\" must be link, workspace or private.");
                     return;
                 }
                 std::string mode = body->get_string("capture_mode").value_or("screen");
                 // This limit counts bytes, unlike the one for the title: 14 characters of three
                 // bytes each make 42 and are refused.
                 if (mode.empty() || mode.size() > 40) {
                     send_error(res, 400, "bad_request", "\"capture_mode\" must be a short text.");
                     return;
                 }
                 Video v = ctx.store.create_video(user.id, title, mode, visibility);
                 send_json_text(res, 201, video_text(v, ctx));
             }));

    svr.Get(std::string("/api/videos/") + kId,
            signed_in(ctx, [&ctx](const Request &req, Response &res, const User &user) {
                // This route asks for visible_video, where the changing routes below ask for
                // owned_video.
                if (auto v = visible_video(req, res, ctx, user)) {
                    send_json_text(res, 200, video_text(*v, ctx));
                }
            }));

    svr.Patch(std::string("/api/videos/") + kId,
              signed_in(ctx, [&ctx](const Request &req, Response &res, const User &user) {
                  auto v = owned_video(req, res, ctx, user);
                  // The body is read only when the video passed its check, so the test that
                  // follows covers both failures and neither is answered twice.
                  auto body = v ? object_body(req, res) : std::nullopt;
                  if (!body) {
                      return;
                  }
                  // A field that is absent from the body is left as it is, so a client can change
                  // the title or the description alone. An empty object changes nothing and gets
                  // the current record back.
                  if (body->find("title")) {
                      auto title = required_text(*body, "title", 500, res);
                      if (!title) {
                          return;
                      }
                      ctx.store.set_title(v->id, *title);
                  }
                  // Unlike the title, the description may be empty, which is how a client clears
                  // it. The 5000 characters are counted before trimming, so blanks at the ends
                  // count too.
                  if (const Json *d = body->find("description")) {
                      if (!d->is_string() || utf8_length(d->as_string()) > 5000) {
                          send_error(res, 400, "bad_request",
                                     "\"description\" must be a text of at most 5000 "
                                     "characters.");
                          return;
                      }
                      ctx.store.set_description(v->id, trim(d->as_string()));
                  }
                  // The record is read again for the reply, because v was loaded before the
                  // changes and still holds the old texts.
                  send_json_text(res, 200, video_text(*ctx.store.video_by_id(v->id), ctx));
              }));

    svr.Post(std::string("/api/videos/") + kId + "/move",
             signed_in(ctx, [&ctx](const Request &req, Response &res, const User &user) {
                 auto v = owned_video(req, res, ctx, user);
                 auto body = v ? object_body(req, res) : std::nullopt;
                 if (!body) {
                     return;
                 }
                 const Json *folder = body->find("folder_id");
                 // The key has to be present: null takes the video out of its folder, while
                 // leaving the key out is an error. The null pointer test must come first, since
                 // the other tests read through the pointer.
                 if (folder == nullptr || !(folder->is_null() || folder->is_string())) {
                     send_error(res, 400, "bad_request", "\"folder_id\" must be a folder's id or null.");
                     return;
                 }
                 std::optional<std::string> folder_id;
                 if (folder->is_string()) {
                     // The folder needs a check of its own, as owning the video says nothing about
                     // the folder. An unknown folder answers 404 and one of another user 403.
                     auto owner = ctx.store.folder_owner(folder->as_string());
                     if (!owner) {
                         send_error(res, 404, "not_found", "No such folder.");
                         return;
                     }
                     if (*owner != user.id) {
                         send_error(res, 403, "forbidden", "That folder belongs to someone else.");
                         return;
                     }
                     folder_id = folder->as_string();
                 }
                 // With a null in the request folder_id is still empty here, and the reply then
                 // carries a null as well.
                 ctx.store.set_folder(v->id, folder_id);
                 Json reply = Json::object();
                 reply.set("ok", true).set("folder_id", folder_id ? Json(*folder_id) : Json());
                 send_json(res, 200, reply);
             }));

    // Folders, playlists and spaces share the same pair of routes and differ only in the path, the
    // key of the list and the two store methods.
    install_named_collection(svr, ctx, "/api/folders", "folders", &Store::folders_of, &Store::create_folder);
    install_named_collection(svr, ctx, "/api/playlists", "playlists", &Store::playlists_of,
                             &Store::create_playlist);
    install_named_collection(svr, ctx, "/api/spaces", "spaces", &Store::spaces_for, &Store::create_space);

    // Returns the playlist's id, or nothing once an error has been sent. The id is the first group
    // captured by the route's pattern, so this fits only routes where the playlist's id comes
    // first. Handlers capture the helper by value, because the local variable is gone when this
    // function returns, long before a request arrives.
    auto owned_playlist = [&ctx](const Request &req, Response &res,
                                 const User &user) -> std::optional<std::string> {
        std::string id = req.matches[1];
        auto owner = ctx.store.playlist_owner(id);
        if (!owner) {
            send_error(res, 404, "not_found", "No such playlist.");
            return std::nullopt;
        }
        if (*owner != user.id) {
            send_error(res, 403, "forbidden", "Only the playlist's owner may do this.");
            return std::nullopt;
        }
        return id;
    };

    svr.Post(std::string("/api/playlists/") + kId + "/publish",
             signed_in(ctx, [&ctx, owned_playlist](const Request &req, Response &res, const User &user) {
                 auto id = owned_playlist(req, res, user);
                 // No field of the body is read, but it must still be a JSON object, or the
                 // playlist is not published.
                 if (!id || !object_body(req, res)) {
                     return;
                 }
                 std::string slug = ctx.store.publish_playlist(*id);
                 Json reply = Json::object();
                 reply.set("id", *id).set("visibility", "link").set("slug", slug);
                 // The address is the service's public URL followed by "/p/" and the slug that
                 // publish_playlist returned.
                 reply.set("url", ctx.public_url() + "/p/" + slug);
                 send_json(res, 200, reply);
             }));

    svr.Post(std::string("/api/playlists/") + kId + "/videos",
             signed_in(ctx, [&ctx, owned_playlist](const Request &req, Response &res, const User &user) {
                 auto id = owned_playlist(req, res, user);
                 auto body = id ? object_body(req, res) : std::nullopt;
                 if (!body) {
                     return;
                 }
                 auto video_id = body->get_string("video_id");
                 // A body without a usable "video_id" is treated like an unknown id and gets the
                 // same 404.
                 auto video = video_id ? ctx.store.video_by_id(*video_id) : std::nullopt;
                 if (!video) {
                     send_error(res, 404, "not_found", "No such video.");
                     return;
                 }
                 // The user needs to own the playlist but not the video; being allowed to view the
                 // video is enough. Sharing to a space, further below, asks for ownership.
                 if (!may_view(req, res, ctx, user, *video)) {
                     return;
                 }
                 // Nothing added is not an error: the answer is the same but for its status, 200
                 // instead of 201.
                 bool added = ctx.store.add_to_playlist(*id, video->id);
                 Json reply = Json::object();
                 reply.set("ok", true);
                 send_json(res, added ? 201 : 200, reply);
             }));

    // Works like owned_playlist, but asks whether the user can see the space and not who owns it.
    // The existence test comes first, so that an unknown space answers 404 and not 403.
    auto visible_space = [&ctx](const Request &req, Response &res,
                                const User &user) -> std::optional<std::string> {
        std::string id = req.matches[1];
        if (!ctx.store.space_exists(id)) {
            send_error(res, 404, "not_found", "No such space.");
            return std::nullopt;
        }
        if (!ctx.store.can_see_space(id, user.id)) {
            send_error(res, 403, "forbidden", "You are not a member of this space.");
            return std::nullopt;
        }
        return id;
    };

    svr.Post(std::string("/api/spaces/") + kId + "/members",
             signed_in(ctx, [&ctx, visible_space](const Request &req, Response &res, const User &user) {
                 auto id = visible_space(req, res, user);
                 auto body = id ? object_body(req, res) : std::nullopt;
                 if (!body) {
                     return;
                 }
                 // A missing address is passed on as an empty text, so that absent and malformed
                 // input go through one check and get one message.
                 auto email = auth::normalize_email(body->get_string("email").value_or(""));
                 if (!email) {
                     send_error(res, 400, "bad_request", "\"email\" must be an e-mail address.");
                     return;
                 }
                 // Adding someone who has never signed in creates their account, as the sign-in page would.
                 User member = ctx.store.sign_in(*email, std::nullopt);
                 // The reply carries the member's id whether or not anything was added, so the
                 // client learns which account the address belongs to.
                 bool added = ctx.store.add_space_member(*id, member.id);
                 Json reply = Json::object();
                 reply.set("ok", true).set("user_id", member.id);
                 send_json(res, added ? 201 : 200, reply);
             }));

    svr.Get(std::string("/api/spaces/") + kId + "/videos",
            signed_in(ctx, [&ctx, visible_space](const Request &req, Response &res, const User &user) {
                if (auto id = visible_space(req, res, user)) {
                    // This list is read and written anew for each request; the kept texts of
                    // library_of are filed by user and hold only a user's own library.
                    send_json_text(res, 200, video_list_text(ctx.store.space_videos(*id), ctx));
                }
            }));

    svr.Post(std::string("/api/spaces/") + kId + "/videos",
             signed_in(ctx, [&ctx, visible_space](const Request &req, Response &res, const User &user) {
                 auto id = visible_space(req, res, user);
                 auto body = id ? object_body(req, res) : std::nullopt;
                 if (!body) {
                     return;
                 }
                 auto video_id = body->get_string("video_id");
                 auto video = video_id ? ctx.store.video_by_id(*video_id) : std::nullopt;
                 if (!video) {
                     send_error(res, 404, "not_found", "No such video.");
                     return;
                 }
                 // Seeing the space is not enough here, nor is being allowed to view the video:
                 // the user must own what is shared.
                 if (video->owner_id != user.id) {
                     send_error(res, 403, "forbidden", "Only the video's owner may share it to a space.");
                     return;
                 }
                 bool added = ctx.store.add_space_video(*id, video->id, user.id);
                 Json reply = Json::object();
                 reply.set("ok", true).set("space_id", *id).set("video_id", video->id);
                 send_json(res, added ? 201 : 200, reply);
             }));

    svr.Get(
        "/api/search", signed_in(ctx, [&ctx](const Request &req, Response &res, const User &user) {
            std::string q = req.get_param_value("q");
            // The limit applies to the query as typed, with its blanks, and is counted in
            // characters.
            if (utf8_length(q) > 200) {
                send_error(res, 400, "bad_request", "The query is longer than 200 characters.");
                return;
            }
            Json hits = Json::array();
            // A blank query is answered with 200 and an empty list, without reading any videos.
            if (!trim(q).empty()) {
                // Only videos visible to the user are searched, so a hit cannot reveal a title the
                // user may not see. The hits keep the order of visible_videos.
                for (const auto &v : ctx.store.visible_videos(user.id)) {
                    if (auto hit = rules::search_video(v, q)) {
                        Json h = Json::object();
                        h.set("id", v.id).set("title", v.title).set("share_slug", v.share_slug);
                        h.set("match", hit->match).set("snippet", hit->snippet).set("owner_id", v.owner_id);
                        hits.push(std::move(h));
                    }
                }
            }
            Json reply = list_reply("hits", std::move(hits));
            // The query goes back exactly as it was typed, not trimmed.
            reply.set("query", q);
            send_json(res, 200, reply);
        }));

    svr.Get("/api/me/notifications", signed_in(ctx, [&ctx](const Request &, Response &res, const User &user) {
                Json reply = list_reply("notifications", ctx.store.notifications(user.id, 50));
                // The unread count is asked of the store separately and not counted from the list
                // above, which is requested with a limit of 50.
                reply.set("unread_count", ctx.store.unread_count(user.id));
                send_json(res, 200, reply);
            }));

    svr.Post("/api/me/notifications/read",
             signed_in(ctx, [&ctx](const Request &req, Response &res, const User &user) {
                 auto body = object_body(req, res);
                 if (!body) {
                     return;
                 }
                 // Comparing the optional with true refuses a missing value as well as false, so
                 // nothing is marked by accident.
                 if (body->get_bool("all") != true) {
                     send_error(res, 400, "bad_request", "Only {\"all\": true} is supported.");
                     return;
                 }
                 ctx.store.mark_all_read(user.id);
                 Json reply = Json::object();
                 // The 0 is a fixed value and not a new count.
                 reply.set("ok", true).set("unread_count", 0);
                 send_json(res, 200, reply);
             }));

    svr.Get("/api/admin/analytics", signed_in(ctx, [&ctx](const Request &, Response &res, const User &user) {
                // Being signed in is not enough: is_admin lets the roles "owner" and "admin"
                // through, and a member gets 403 before any figures are computed.
                if (!user.is_admin()) {
                    send_error(res, 403, "forbidden", "Workspace analytics are for owners and admins.");
                    return;
                }
                send_json(res, 200, ctx.store.workspace_analytics());
            }));
}

} // namespace zorva::http
