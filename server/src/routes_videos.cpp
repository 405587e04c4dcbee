// Per-video routes of the signed-in user: upload and completion, thumbnail, transcript, summary,
// highlights, action items, discussion, references, analytics, owner tools and share settings.
#include "auth.h"
#include "http_common.h"
#include "media.h"
#include "rules.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>

namespace zorva::http {

namespace {

using httplib::Request;
using httplib::Response;
namespace fs = std::filesystem;

// Reads and drops a body the route will not use, so the client can read the answer; gives up after
// 64 MiB and lets the connection close instead.
void drain(const httplib::ContentReader &reader)
{
    size_t seen = 0;
    reader([&seen](const char *, size_t len) {
        seen += len;
        // Returning false makes httplib stop reading. The sum is compared after the chunk is
        // counted, so the first chunk that lifts it above 64 << 20 = 67108864 bytes ends the
        // reading.
        return seen <= (64u << 20);
    });
}

// Builds the httplib pattern of a per-video route by putting kId between the fixed prefix and the
// route. A route that holds kId itself, like the one for a single task, gets a second match behind
// that of the video.
std::string p(const std::string &route)
{
    return std::string("/api/videos/") + kId + route;
}

// Builds the body and leaves the sending to the caller: the transcript, summary and title routes
// send it with status 501 when the video has no text they can work from.
Json not_available(const std::string &what)
{
    Json body = Json::object();
    body.set("error", "not_available").set("message", what);
    return body;
}

// Gives a fresh name for each stored file: the video id, a dash, six random bytes as twelve hex
// digits, then the extension. A new version therefore gets its own file and can be written in full
// while the old one stays in place; the old one is removed once the store names the new one.
std::string new_file_name(const std::string &video_id, const char *ext)
{
    return video_id + "-" + to_hex(random_bytes(6)) + ext;
}

// Clean-up that cannot fail the request: the error code is dropped, so a file that is already gone
// or cannot be deleted is passed over.
void remove_file(const std::string &dir, const std::optional<std::string> &name)
{
    // An empty name must not get through: joined to dir it would name the directory itself, and
    // fs::remove deletes an empty directory.
    if (name && !name->empty()) {
        std::error_code ec;
        fs::remove(fs::path(dir) / *name, ec);
    }
}

// Makes the thumbnail of a stored video file; gives nullopt (and logs why) when none can be made.
std::optional<std::string> thumbnail_for(Context &ctx, const std::string &video_id,
                                         const std::string &media_path)
{
    std::string name = new_file_name(video_id, ".jpg");
    try {
        media::make_thumbnail(media_path, (fs::path(ctx.thumbs_dir) / name).string());
        // Gives the bare file name, not the path. The store keeps names, and the readers put
        // thumbs_dir in front of them.
        return name;
    } catch (const media::MediaError &e) {
        std::cerr << "thumbnail of " << video_id << " failed: " << e.what() << "\n";
        return std::nullopt;
    }
}

// A fragmented upload (what the recorder writes) is stored as a progressive copy, so that players
// streaming it know its whole length from the start. Gives the path of the media now stored; the
// upload stays when the copy fails.
std::string progressive_copy(Context &ctx, const Video &v, const std::string &path)
{
    if (!media::is_fragmented(path)) {
        return path;
    }
    // Callers hold media_mutex from before they read v until they are done with the path, so no
    // other request swaps or deletes the file while it is copied.
    std::string name = new_file_name(v.id, ".mp4");
    std::string out_path = (fs::path(ctx.media_dir) / name).string();
    try {
        media::make_progressive(path, out_path);
    } catch (const media::MediaError &e) {
        std::cerr << "progressive copy of " << v.id << " failed: " << e.what() << "\n";
        // A failed run can leave a partly written file. It is removed here, and the record still
        // names the upload, so the caller goes on with the old path.
        std::error_code ignored;
        fs::remove(out_path, ignored);
        return path;
    }
    // The store is switched to the copy before the upload is deleted. In the other order a reader
    // could find a record whose file is gone. v still holds the old name at this point, which is
    // why it can be used for the removal.
    ctx.store.set_media(v.id, name, static_cast<int64_t>(fs::file_size(out_path)));
    remove_file(ctx.media_dir, v.media_file);
    return out_path;
}

// Replaces the stored media of a video with what make(in, out) writes, then probes it, makes a new
// thumbnail and answers the request with extra plus the new duration and size.
void replace_media(Context &ctx, const Video &v, Response &res, Json extra,
                   const std::function<void(const std::string &, const std::string &)> &make)
{
    // The caller must hold media_mutex and must have passed has_media, because media_file is
    // dereferenced here without a check.
    std::string in_path = (fs::path(ctx.media_dir) / *v.media_file).string();
    std::string name = new_file_name(v.id, ".mp4");
    std::string out_path = (fs::path(ctx.media_dir) / name).string();
    media::MediaInfo info;
    try {
        // make writes to a new file and leaves the input alone, so when it or the probe fails,
        // deleting the output is enough to be back at the state before the request.
        make(in_path, out_path);
        // The new length and frame size are read from the written file rather than worked out from
        // the request, since a cut need not land exactly on the times asked for.
        info = media::probe(out_path);
    } catch (const media::MediaError &e) {
        std::error_code ec;
        fs::remove(out_path, ec);
        send_error(res, 422, "media_error", e.what());
        return;
    }
    auto size = static_cast<int64_t>(fs::file_size(out_path));
    auto thumb = thumbnail_for(ctx, v.id, out_path);
    // The record gets the new name first and its measured facts second; the old files go last,
    // when the record has moved on from them.
    ctx.store.set_media(v.id, name, size);
    ctx.store.set_ready(v.id, info.duration_ms, info.width, info.height, size, thumb);
    remove_file(ctx.media_dir, v.media_file);
    remove_file(ctx.thumbs_dir, v.thumb_file);
    // extra may already hold keys of the calling route, such as removed_ms; the common keys are
    // added to them, so both editing routes answer in the same shape.
    extra.set("ok", true).set("duration_ms", info.duration_ms).set("size_bytes", size);
    send_json(res, 200, extra);
}

// Guard for the editing routes: on false the 409 answer is already written and the caller must
// just return.
bool has_media(const Video &v, Response &res)
{
    // A stored file alone is not enough. /complete marks an unplayable upload as failed but leaves
    // its file in place, and such a file must not be edited.
    if (!v.media_file || v.status != "ready") {
        send_error(res, 409, "no_media", "The video has no finished upload yet.");
        return false;
    }
    return true;
}

} // namespace

// Registers the handlers; they run later, on httplib's worker threads. They capture ctx by
// reference, so it has to outlive the server. A handler first runs its guards (user, video, body),
// and an empty result from one of them means that the error answer is already written, so the
// handler returns without sending anything. Handlers that change a stored media file hold
// ctx.media_mutex while they do so.
void install_video_routes(httplib::Server &svr, Context &ctx)
{
    // Takes the raw body as a stream, so a large video is not held in memory. It checks the user
    // itself, as its handler has a reader argument that the signed_in handlers here do not have.
    // The stored file is not examined here; /complete does that and makes the video ready.
    svr.Post(p("/upload"), [&ctx](const Request &req, Response &res, const httplib::ContentReader &reader) {
        auto user = require_user(req, res, ctx);
        auto v = user ? owned_video(req, res, ctx, *user) : std::nullopt;
        if (!v) {
            // The guard has already set the answer; the body is still read off so that the client
            // gets to see it.
            drain(reader);
            return;
        }
        std::string type = req.get_header_value("Content-Type");
        // Parameters and letter case do not matter: "Video/MP4; codecs=avc1" becomes "video/mp4".
        // Without a semicolon, find gives npos and the whole value is kept.
        type = ascii_lower(trim(type.substr(0, type.find(';'))));
        if (type != "video/mp4") {
            drain(reader);
            send_error(res, 415, "unsupported_media_type", "The upload must be sent as video/mp4.");
            return;
        }
        const uint64_t limit = ctx.config.max_upload_bytes;
        std::string name = new_file_name(v->id, ".mp4");
        // The body is collected under a .part name in the same directory as the final file, so the
        // later rename stays within one file system and an unfinished upload does not carry a name
        // the store knows.
        fs::path part = fs::path(ctx.media_dir) / (name + ".part");
        std::FILE *f = std::fopen(part.c_str(), "wb");
        if (f == nullptr) {
            drain(reader);
            send_error(res, 500, "storage_error", "The upload cannot be stored.");
            return;
        }
        // This comes after the file was opened, so a storage error up to there leaves the record
        // untouched. The returned state is needed to put the record back if the upload fails.
        const Store::MediaState before = ctx.store.begin_upload(v->id);
        uint64_t total = 0;
        bool too_big = false;
        bool write_failed = false;
        bool ok = reader([&](const char *data, size_t len) {
            total += len;
            // The chunk is counted before it is written, so nothing beyond the limit reaches the
            // disk. With a limit of 1000 and two chunks of 600 bytes, the second makes 1200 and
            // stops the reading with 600 bytes written.
            if (total > limit) {
                too_big = true;
                return false;
            }
            if (std::fwrite(data, 1, len, f) != len) {
                write_failed = true;
                return false;
            }
            return true;
        });
        // fclose writes out what is still buffered, so a full disk may show up only here. It
        // stands on the left of the || because the right-hand order would skip it after a failed
        // write and leave the file open.
        write_failed = (std::fclose(f) != 0) || write_failed;
        // An empty body counts as a failure too. The .part file is dropped and the record restored
        // before the reason is worked out.
        if (!ok || write_failed || total == 0) {
            std::error_code ec;
            fs::remove(part, ec);
            ctx.store.restore_after_failed_upload(v->id, before);
            // The order of these tests matters: stopping the reader from the callback also makes
            // ok false, so the two known causes are asked for before an early end is assumed.
            // Status 413 is what httplib sets when its own payload limit ends the reading.
            if (too_big || res.status == 413) {
                send_error(res, 413, "too_large",
                           "The upload is larger than " + std::to_string(limit) + " bytes.");
            } else if (write_failed) {
                send_error(res, 500, "storage_error", "The upload could not be written.");
            } else if (total == 0 && ok) {
                // Here ok tells a complete but empty body from a connection that broke before the
                // first byte; the latter falls through to incomplete_body.
                send_error(res, 400, "empty_body", "The upload is empty.");
            } else {
                send_error(res, 400, "incomplete_body", "The upload ended early.");
            }
            return;
        }
        {
            // Taken after the body has arrived, so a slow client does not block other work on
            // media files.
            std::lock_guard lock(ctx.media_mutex);
            // The file gets its final name before the store learns of it, so the record does not
            // point to a file that does not exist yet.
            fs::rename(part, fs::path(ctx.media_dir) / name);
            // Read again under the lock, because the v from the start of the request may be old by
            // now: another upload or an edit could have replaced the media while this body was
            // coming in. The file to delete is the one stored now.
            auto current = ctx.store.video_by_id(v->id);
            ctx.store.set_uploaded_media(v->id, name, static_cast<int64_t>(total));
            if (current && current->media_file != name) {
                remove_file(ctx.media_dir, current->media_file);
            }
        }
        Json reply = Json::object();
        reply.set("ok", true).set("id", v->id).set("size_bytes", static_cast<int64_t>(total));
        send_json(res, 200, reply);
    });

    // Second step after /upload: probes the stored file, turns a fragmented one into a progressive
    // copy, makes the thumbnail and marks the video ready. The sizes and duration in the body are
    // optional and serve as a fallback.
    svr.Post(p("/complete"), signed_in(ctx, [&ctx](const Request &req, Response &res, const User &user) {
                 auto v = owned_video(req, res, ctx, user);
                 auto body = v ? object_body(req, res) : std::nullopt;
                 if (!body) {
                     return;
                 }
                 // A missing key is fine. A key that is present must hold a whole number of zero
                 // or more, even if the probe later makes it unnecessary.
                 for (const char *key : {"duration_ms", "width", "height"}) {
                     if (body->find(key) && (!body->get_int(key) || *body->get_int(key) < 0)) {
                         send_error(res, 400, "bad_request",
                                    std::string("\"") + key + "\" must be a whole number.");
                         return;
                     }
                 }
                 // Held until the handler ends, so the file that is probed, copied and measured is
                 // one and the same. The video is read again under the lock, since its media may
                 // have changed since the ownership check.
                 std::lock_guard lock(ctx.media_mutex);
                 v = ctx.store.video_by_id(v->id);
                 if (!v->media_file) {
                     send_error(res, 409, "no_media", "Upload the video before completing it.");
                     return;
                 }
                 std::string path = (fs::path(ctx.media_dir) / *v->media_file).string();
                 media::MediaInfo info;
                 try {
                     info = media::probe(path);
                 } catch (const media::MediaError &e) {
                     // The file stays stored, but with this status has_media refuses to edit it. A
                     // new upload followed by another /complete gets the video out of this state.
                     ctx.store.set_status(v->id, "failed");
                     send_error(res, 422, "media_error",
                                std::string("The upload is not a playable video: ") + e.what());
                     return;
                 }
                 // Must come before the size and the thumbnail are taken, because the path may now
                 // name another file.
                 path = progressive_copy(ctx, *v, path);
                 // The probe wins over the client. If it gives 60000 and the body says 59000,
                 // 60000 is stored; the body's value counts when the probe gives 0, and with
                 // neither the duration is 0.
                 int64_t duration =
                     info.duration_ms > 0 ? info.duration_ms : body->get_int("duration_ms").value_or(0);
                 int64_t width = info.width > 0 ? info.width : body->get_int("width").value_or(0);
                 int64_t height = info.height > 0 ? info.height : body->get_int("height").value_or(0);
                 auto size = static_cast<int64_t>(fs::file_size(path));
                 auto thumb = thumbnail_for(ctx, v->id, path);
                 ctx.store.set_ready(v->id, duration, width, height, size, thumb);
                 // Without a new thumbnail the old file is left on disk.
                 if (thumb) {
                     remove_file(ctx.thumbs_dir, v->thumb_file);
                 }
                 // The video is read once more, because v still has the values from before
                 // set_ready and the progressive copy.
                 send_json_text(res, 200, video_text(*ctx.store.video_by_id(v->id), ctx));
             }));

    svr.Get(p("/thumbnail"), signed_in(ctx, [&ctx](const Request &req, Response &res, const User &user) {
                auto v = visible_video(req, res, ctx, user);
                if (!v) {
                    return;
                }
                // The "-" merely gives the stream a name to try when no thumbnail is recorded; the
                // test below looks at thumb_file itself, so such a file would not be served. The
                // other half of the test catches a recorded file that is missing.
                std::ifstream in(fs::path(ctx.thumbs_dir) / v->thumb_file.value_or("-"), std::ios::binary);
                if (!v->thumb_file || !in) {
                    send_error(res, 404, "not_found", "This video has no thumbnail yet.");
                    return;
                }
                std::ostringstream data;
                data << in.rdbuf();
                // The browser may reuse the picture for a minute, so a new thumbnail can take that
                // long to show. Shared caches must not keep it, because who may see it depends on
                // the user.
                res.set_header("Cache-Control", "private, max-age=60");
                res.set_content(data.str(), "image/jpeg");
            }));

    svr.Get(p("/transcript"), signed_in(ctx, [&ctx](const Request &req, Response &res, const User &user) {
                if (auto v = visible_video(req, res, ctx, user)) {
                    Json reply = Json::object();
                    // A video without a transcript gives an empty text and not an error;
                    // has_transcript lets the client tell the two apart.
                    reply.set("vtt", v->transcript_vtt.value_or(""))
                        .set("has_transcript", v->transcript_vtt.has_value());
                    reply.set("cue_count",
                              static_cast<int64_t>(rules::parse_vtt(v->transcript_vtt.value_or("")).size()));
                    send_json(res, 200, reply);
                }
            }));

    svr.Put(p("/transcript"), signed_in(ctx, [&ctx](const Request &req, Response &res, const User &user) {
                auto v = owned_video(req, res, ctx, user);
                auto body = v ? object_body(req, res) : std::nullopt;
                if (!body) {
                    return;
                }
                const Json *vtt = body->find("vtt");
                // An explicit null removes the transcript, while a missing key is refused below,
                // so a mistyped request cannot delete one. Only the start of the text is checked
                // here; malformed cues are dropped later, when the text is parsed.
                if (vtt != nullptr && vtt->is_null()) {
                    ctx.store.set_transcript(v->id, std::nullopt);
                } else if (vtt == nullptr || !vtt->is_string() || !rules::looks_like_vtt(vtt->as_string())) {
                    send_error(res, 400, "bad_request",
                               "\"vtt\" must be WebVTT text (starting with WEBVTT) or null.");
                    return;
                } else {
                    ctx.store.set_transcript(v->id, vtt->as_string());
                }
                Json reply = Json::object();
                // vtt points into body and cannot be null here, since the missing key has returned
                // above. It is a string exactly when a transcript was stored.
                reply.set("ok", true).set("has_transcript", vtt->is_string());
                send_json(res, 200, reply);
            }));

    // Recognises no speech: it hands back the stored transcript, marked as not generated, or
    // answers 501 when there is none. The body is not used but must still pass object_body.
    svr.Post(p("/transcript/generate"),
             signed_in(ctx, [&ctx](const Request &req, Response &res, const User &user) {
                 auto v = owned_video(req, res, ctx, user);
                 if (!v || !object_body(req, res)) {
                     return;
                 }
                 if (!v->transcript_vtt) {
                     send_json(
                         res, 501,
                         not_available("This server has no speech recognition. A WebVTT transcript can be "
                                       "stored with PUT on the transcript."));
                     return;
                 }
                 Json reply = Json::object();
                 reply.set("vtt", *v->transcript_vtt).set("generated", false).set("source", "stored");
                 send_json(res, 200, reply);
             }));

    svr.Get(p("/summary"), signed_in(ctx, [&ctx](const Request &req, Response &res, const User &user) {
                if (auto v = visible_video(req, res, ctx, user)) {
                    Json reply = Json::object();
                    reply.set("summary", v->summary.value_or("")).set("has_summary", v->summary.has_value());
                    send_json(res, 200, reply);
                }
            }));

    svr.Post(p("/ai/summary"), signed_in(ctx, [&ctx](const Request &req, Response &res, const User &user) {
                 auto v = owned_video(req, res, ctx, user);
                 if (!v || !object_body(req, res)) {
                     return;
                 }
                 auto summary = rules::extractive_summary(*v);
                 if (!summary) {
                     send_json(res, 501,
                               not_available("A summary is made from the transcript, and this video has "
                                             "none."));
                     return;
                 }
                 // Overwrites an earlier summary. It is not renewed when the transcript changes,
                 // so this route has to be called again for that.
                 ctx.store.set_summary(v->id, *summary);
                 Json reply = Json::object();
                 reply.set("summary", *summary).set("has_summary", true).set("method", "extractive");
                 send_json(res, 200, reply);
             }));

    svr.Get(p("/highlights"), signed_in(ctx, [&ctx](const Request &req, Response &res, const User &user) {
                if (auto v = owned_video(req, res, ctx, user)) {
                    // Highlights are kept as JSON text. A missing value, a text that does not
                    // parse and one that is not an array all come out as an empty list.
                    auto stored = Json::parse(v->highlights_json.value_or("[]"));
                    Json reply = Json::object();
                    reply.set("highlights", stored && stored->is_array() ? *stored : Json::array());
                    send_json(res, 200, reply);
                }
            }));

    svr.Post(p("/ai/highlights"), signed_in(ctx, [&ctx](const Request &req, Response &res, const User &user) {
                 auto v = owned_video(req, res, ctx, user);
                 if (!v || !object_body(req, res)) {
                     return;
                 }
                 Json highlights = rules::reaction_highlights(ctx.store.reactions(v->id), v->duration_ms);
                 // Has to run before the move into the reply below, which takes the value out of
                 // highlights. The stored list is a snapshot: later reactions show up after the
                 // next call.
                 ctx.store.set_highlights(v->id, highlights.dump());
                 Json reply = Json::object();
                 reply.set("highlights", std::move(highlights)).set("method", "reaction_clusters");
                 send_json(res, 200, reply);
             }));

    svr.Get(p("/tasks"), signed_in(ctx, [&ctx](const Request &req, Response &res, const User &user) {
                if (auto v = visible_video(req, res, ctx, user)) {
                    Json items = Json::array();
                    for (const auto &t : ctx.store.tasks(v->id)) {
                        items.push(task_json(t));
                    }
                    Json reply = Json::object();
                    reply.set("tasks", std::move(items));
                    send_json(res, 200, reply);
                }
            }));

    svr.Post(p("/tasks"), signed_in(ctx, [&ctx](const Request &req, Response &res, const User &user) {
                 // The guards are chained: each runs when the one before gave a value, so one
                 // error at most is written and a single test on text covers the three.
                 auto v = owned_video(req, res, ctx, user);
                 auto body = v ? object_body(req, res) : std::nullopt;
                 auto text = body ? required_text(*body, "body", 1000, res) : std::nullopt;
                 if (!text) {
                     return;
                 }
                 std::optional<int64_t> at_ms;
                 // A task may be without a time. If the key is there, its value must lie between 0
                 // and kMaxMs, both included.
                 if (body->find("at_ms")) {
                     at_ms = body->get_int("at_ms");
                     if (!at_ms || *at_ms < 0 || *at_ms > kMaxMs) {
                         send_error(res, 400, "bad_request",
                                    "\"at_ms\" must be a whole number of milliseconds.");
                         return;
                     }
                 }
                 // "owner" marks a task typed in by hand; those found by /ai/tasks are stored with
                 // "rule".
                 send_json(res, 201, task_json(ctx.store.add_task(v->id, *text, at_ms, "owner")));
             }));

    svr.Patch(p(std::string("/tasks/") + kId),
              signed_in(ctx, [&ctx](const Request &req, Response &res, const User &user) {
                  auto v = owned_video(req, res, ctx, user);
                  auto body = v ? object_body(req, res) : std::nullopt;
                  if (!body) {
                      return;
                  }
                  auto done = body->get_bool("done");
                  if (!done) {
                      send_error(res, 400, "bad_request", "\"done\" must be true or false.");
                      return;
                  }
                  // The path holds two ids, so matches[2] is that of the task. The video id goes
                  // along with it, tying the change to the video whose ownership was checked.
                  auto task = ctx.store.set_task_done(v->id, req.matches[2], *done);
                  if (!task) {
                      send_error(res, 404, "not_found", "No such action item.");
                      return;
                  }
                  send_json(res, 200, task_json(*task));
              }));

    svr.Post(p("/ai/tasks"), signed_in(ctx, [&ctx](const Request &req, Response &res, const User &user) {
                 auto v = owned_video(req, res, ctx, user);
                 if (!v || !object_body(req, res)) {
                     return;
                 }
                 Json created = Json::array();
                 // The candidates are complete before the first one is stored, so the adding does
                 // not influence the search. The existing tasks are passed in to be left out,
                 // which means a second call without new text adds nothing and answers with an
                 // empty list.
                 for (const auto &c :
                      rules::extract_tasks(*v, ctx.store.comments(v->id), ctx.store.tasks(v->id))) {
                     created.push(task_json(ctx.store.add_task(v->id, c.body, c.at_ms, "rule")));
                 }
                 Json reply = Json::object();
                 reply.set("tasks", std::move(created)).set("method", "marked_lines");
                 send_json(res, 200, reply);
             }));

    svr.Get(p("/ai/discussion"), signed_in(ctx, [&ctx](const Request &req, Response &res, const User &user) {
                if (auto v = owned_video(req, res, ctx, user)) {
                    send_json(res, 200, rules::discussion(ctx.store.comments(v->id)));
                }
            }));

    svr.Get(p("/references"), signed_in(ctx, [&ctx](const Request &req, Response &res, const User &user) {
                if (auto v = owned_video(req, res, ctx, user)) {
                    Json reply = Json::object();
                    reply.set("references", ctx.store.references_of(*v, ctx.public_url()));
                    send_json(res, 200, reply);
                }
            }));

    svr.Get(p("/engagement"), signed_in(ctx, [&ctx](const Request &req, Response &res, const User &user) {
                if (auto v = owned_video(req, res, ctx, user)) {
                    send_json(res, 200, rules::engagement(ctx.store.views(v->id), v->duration_ms));
                }
            }));

    // httplib matches a pattern against the whole path, so this route and /engagement do not catch
    // each other's requests, whatever their order.
    svr.Get(p("/engagement/graph"),
            signed_in(ctx, [&ctx](const Request &req, Response &res, const User &user) {
                if (auto v = owned_video(req, res, ctx, user)) {
                    send_json(res, 200, rules::retention(ctx.store.views(v->id), v->duration_ms));
                }
            }));

    svr.Get(p("/viewers"), signed_in(ctx, [&ctx](const Request &req, Response &res, const User &user) {
                if (auto v = owned_video(req, res, ctx, user)) {
                    Json reply = Json::object();
                    reply.set("viewers", rules::viewers(ctx.store.views(v->id)));
                    send_json(res, 200, reply);
                }
            }));

    // Unlike /viewers, this list leaves out views that were not identified, and it says who got to
    // the end.
    svr.Get(p("/watchers"), signed_in(ctx, [&ctx](const Request &req, Response &res, const User &user) {
                if (auto v = owned_video(req, res, ctx, user)) {
                    Json reply = Json::object();
                    reply.set("watchers", rules::watchers(ctx.store.views(v->id)));
                    send_json(res, 200, reply);
                }
            }));

    svr.Get(p("/reactions/timeline"),
            signed_in(ctx, [&ctx](const Request &req, Response &res, const User &user) {
                if (auto v = visible_video(req, res, ctx, user)) {
                    send_json(res, 200, rules::reaction_timeline(ctx.store.reactions(v->id), v->duration_ms));
                }
            }));

    svr.Post(p("/trim"), signed_in(ctx, [&ctx](const Request &req, Response &res, const User &user) {
                 auto v = owned_video(req, res, ctx, user);
                 auto body = v ? object_body(req, res) : std::nullopt;
                 if (!body) {
                     return;
                 }
                 auto start = body->get_int("start_ms");
                 auto end = body->get_int("end_ms");
                 // An empty range is refused as well, as end must be greater than start. What
                 // depends on the length of the video is tested later, under the lock.
                 if (!start || !end || *start < 0 || *end <= *start) {
                     send_error(res, 400, "bad_request",
                                "\"start_ms\" and \"end_ms\" must be whole numbers with "
                                "0 <= start_ms < end_ms.");
                     return;
                 }
                 std::lock_guard lock(ctx.media_mutex);
                 // The copy from the ownership check may be outdated: an edit that held the lock
                 // before this one can have replaced the file and shortened the video.
                 v = ctx.store.video_by_id(v->id);
                 if (!has_media(*v, res)) {
                     return;
                 }
                 // An end beyond the video is pulled back to its length: for a video of 60000 ms,
                 // 50000 to 90000 becomes 50000 to 60000. A duration of 0 means the length is not
                 // known, and the end is then used as given.
                 int64_t stop = v->duration_ms > 0 ? std::min(*end, v->duration_ms) : *end;
                 // Needed again after the end was pulled back: with the same video, 70000 to 90000
                 // passes the first test but leaves nothing to keep.
                 if (*start >= stop) {
                     send_error(res, 400, "bad_request", "The range starts after the end of the video.");
                     return;
                 }
                 replace_media(ctx, *v, res, Json::object(),
                               [&](const std::string &in, const std::string &out) {
                                   media::cut(in, out, *start, stop);
                               });
             }));

    svr.Post(
        p("/remove-silence"), signed_in(ctx, [&ctx](const Request &req, Response &res, const User &user) {
            auto v = owned_video(req, res, ctx, user);
            if (!v || !object_body(req, res)) {
                return;
            }
            // Taken before the search for silences and held to the end, because the stretches
            // found are valid only for exactly this file.
            std::lock_guard lock(ctx.media_mutex);
            v = ctx.store.video_by_id(v->id);
            if (!has_media(*v, res)) {
                return;
            }
            std::vector<media::Stretch> silences;
            try {
                silences = media::find_silences((fs::path(ctx.media_dir) / *v->media_file).string());
            } catch (const media::MediaError &e) {
                send_error(res, 422, "no_audio", std::string("Silence cannot be found: ") + e.what());
                return;
            }
            auto parts = media::parts_without_silence(silences, v->duration_ms);
            // Adds up what remains. Parts of 0 to 20000 and 30000 to 60000 keep 50000 ms, so a
            // video of 60000 ms reports removed_ms 10000 and parts_kept 2.
            int64_t kept = 0;
            for (const auto &part : parts) {
                kept += part.end_ms - part.start_ms;
            }
            // Less than half a second left counts as silent throughout, and the stored video stays
            // as it is.
            if (kept < 500) {
                send_error(res, 422, "all_silent", "The recording is silent from start to end.");
                return;
            }
            Json extra = Json::object();
            extra.set("removed_ms", v->duration_ms - kept)
                .set("parts_kept", static_cast<int64_t>(parts.size()));
            // Nothing to cut: the file is not rewritten, and the answer gets the same keys that
            // replace_media would add, taken from the record.
            if (kept == v->duration_ms) {
                extra.set("ok", true).set("duration_ms", v->duration_ms).set("size_bytes", v->size_bytes);
                send_json(res, 200, extra);
                return;
            }
            replace_media(ctx, *v, res, extra, [&](const std::string &in, const std::string &out) {
                media::keep_parts(in, out, parts);
            });
        }));

    svr.Post(p("/password"), signed_in(ctx, [&ctx](const Request &req, Response &res, const User &user) {
                 auto v = owned_video(req, res, ctx, user);
                 auto body = v ? object_body(req, res) : std::nullopt;
                 if (!body) {
                     return;
                 }
                 auto password = body->get_string("password");
                 // The limit is in bytes, so a password with non-ASCII letters reaches it with
                 // fewer than 200 characters.
                 if (!password || password->size() > 200) {
                     send_error(res, 400, "bad_request", "\"password\" must be a text of at most 200 bytes.");
                     return;
                 }
                 std::optional<std::string> hash;
                 // An empty password takes the protection away by storing no hash. Otherwise the
                 // hash is stored and not the text, so the password cannot be shown again later.
                 if (!password->empty()) {
                     hash = auth::hash_password(*password);
                 }
                 ctx.store.set_password_hash(v->id, hash);
                 Json reply = Json::object();
                 reply.set("ok", true).set("has_password", hash.has_value());
                 send_json(res, 200, reply);
             }));

    svr.Post(p("/expiration"), signed_in(ctx, [&ctx](const Request &req, Response &res, const User &user) {
                 auto v = owned_video(req, res, ctx, user);
                 auto body = v ? object_body(req, res) : std::nullopt;
                 if (!body) {
                     return;
                 }
                 const Json *at = body->find("expires_at");
                 std::optional<int64_t> expires;
                 if (at != nullptr && at->is_string()) {
                     expires = parse_iso_utc(at->as_string());
                 }
                 // Three cases are told apart: null clears the expiry, a readable time sets it,
                 // and a missing key, another type or an unreadable time is refused. Without the
                 // is_null test a bad time would look like null and clear the expiry.
                 if (at == nullptr || (!at->is_null() && !expires)) {
                     send_error(res, 400, "bad_request",
                                "\"expires_at\" must be an ISO-8601 time with a zone, or "
                                "null.");
                     return;
                 }
                 ctx.store.set_expiry(v->id, expires);
                 Json reply = Json::object();
                 // Answers with the parsed time written out again in UTC, so the client sees the
                 // moment that was stored and not its own spelling.
                 reply.set("ok", true).set("expires_at", expires ? Json(iso_utc(*expires)) : Json());
                 send_json(res, 200, reply);
             }));

    svr.Post(p("/email-gate"), signed_in(ctx, [&ctx](const Request &req, Response &res, const User &user) {
                 auto v = owned_video(req, res, ctx, user);
                 auto body = v ? object_body(req, res) : std::nullopt;
                 if (!body) {
                     return;
                 }
                 auto mode = body->get_string("mode");
                 // The mode is stored as the text given, so this list is what keeps other values
                 // out of the record.
                 if (!mode || (*mode != "none" && *mode != "ask" && *mode != "require")) {
                     send_error(res, 400, "bad_request", "\"mode\" must be none, ask or require.");
                     return;
                 }
                 ctx.store.set_email_gate(v->id, *mode);
                 Json reply = Json::object();
                 reply.set("ok", true).set("mode", *mode);
                 send_json(res, 200, reply);
             }));

    // Proposes a title and stores nothing; the client sends the one it wants to /ai/apply, edited
    // or not.
    svr.Post(p("/ai/suggest"), signed_in(ctx, [&ctx](const Request &req, Response &res, const User &user) {
                 auto v = owned_video(req, res, ctx, user);
                 if (!v || !object_body(req, res)) {
                     return;
                 }
                 auto title = rules::suggest_title(*v);
                 if (!title) {
                     send_json(res, 501,
                               not_available("A title is suggested from the transcript or description, "
                                             "and this video has neither."));
                     return;
                 }
                 Json reply = Json::object();
                 reply.set("title", *title).set("method", "first_sentence");
                 send_json(res, 200, reply);
             }));

    // Stores whatever title the body holds. It need not be one that /ai/suggest proposed, and
    // nothing is compared with it.
    svr.Post(p("/ai/apply"), signed_in(ctx, [&ctx](const Request &req, Response &res, const User &user) {
                 auto v = owned_video(req, res, ctx, user);
                 auto body = v ? object_body(req, res) : std::nullopt;
                 auto title = body ? required_text(*body, "title", 500, res) : std::nullopt;
                 if (!title) {
                     return;
                 }
                 ctx.store.set_title(v->id, *title);
                 Json reply = Json::object();
                 reply.set("ok", true).set("title", *title);
                 send_json(res, 200, reply);
             }));
}

} // namespace zorva::http
