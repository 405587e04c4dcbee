// Per-video endpoints: the public page data, views, comments and reactions by share slug, and the
// owner's and analytics calls by video id. Each is a declaration on the one request path; the few
// that reshape a reply await it in a coroutine whose call is built by a plain function.
#include "quarn_api.h"

#include "app/shell/helpers.h"

#include <QJsonArray>

namespace zorva {

using namespace std::chrono_literals;

namespace {

// Gives a braced list of pairs a concrete type, so that a call can build its body inline. Fields
// are inserted in order, so a repeated key keeps its last value.
QJsonObject object(std::initializer_list<QPair<QString, QJsonValue>> fields)
{
    return QJsonObject(fields);
}

// rest must bring its own leading slash: slug "ab" with rest "/view" gives
// /api/public/videos/ab/view, and without a rest the path ends at the slug.
QString publicPath(const QString &slug, const QString &rest = {})
{
    return QStringLiteral("/api/public/videos/") + slug + rest;
}

// The owner's counterpart of publicPath, by video id: "7" with "/tasks/" + "3" gives
// /api/videos/7/tasks/3.
QString videoPath(const QString &videoId, const QString &rest)
{
    return QStringLiteral("/api/videos/") + videoId + rest;
}

// A POST that gives data: accepted on 200 and 201.
ApiCall creation(const QString &path, const QJsonObject &body, HeaderKind headers = HeaderKind::JsonAuth)
{
    // Both codes are accepted because a creating call may answer with either. Callers on a public
    // path pass JsonOnly in place of the default JsonAuth.
    return ApiCall::post(path, body, headers).accept({200, 201});
}

ApiCall postViewCall(const QString &slug, const QString &anonKey)
{
    // The watched time and percentage are constants, so two views differ only in slug and anonKey.
    return ApiCall::post(publicPath(slug, QStringLiteral("/view")),
                         object({{"watched_ms", 6000}, {"percent", 100}, {"anon_key", anonKey}}),
                         HeaderKind::JsonOnly)
        .strict();
}

// The list under key of a reply object: a missing or null key is the empty list, any other value
// that is not a list is nothing. Items are handed on as they are.
std::optional<QList<QJsonObject>> listUnder(const std::optional<QJsonObject> &reply, const QString &key)
{
    // A failed request stays nothing, so a caller can tell it from a reply whose list is empty.
    if (!reply)
        return std::nullopt;
    // value() gives an undefined value for a missing key, so the test below covers missing and
    // null without a separate contains().
    const QJsonValue value = reply->value(key);
    if (!(value.isUndefined() || value.isNull() || value.isArray()))
        return std::nullopt;
    return _records(value);
}

} // namespace

QString QuarnApi::streamUrl(const QString &slug) const
{
    // Only builds a string and sends nothing. The base address is put in front here because the
    // result is used outside the request path, whereas the calls below pass bare paths.
    return m_baseUrl + publicPath(slug, QStringLiteral("/stream"));
}

QCoro::Task<std::optional<QJsonObject>> QuarnApi::publicVideo(QString slug)
{
    return fetchObject(ApiCall::get(publicPath(slug), HeaderKind::None).strict());
}

// Turns the reply into the new view count. slug and anonKey are taken by value, so the coroutine's
// frame holds its own copies while it is suspended.
QCoro::Task<std::optional<qint64>> QuarnApi::postView(QString slug, QString anonKey)
{
    const ApiCall call = postViewCall(slug, anonKey);
    const auto reply = co_await fetchObject(call);
    if (!reply)
        co_return std::nullopt;
    co_return _asInt(reply->value(QStringLiteral("view_count")));
}

QCoro::Task<std::optional<QJsonObject>> QuarnApi::addComment(QString slug, QString body, QString parentId)
{
    QJsonObject fields = object({{"body", body}, {"author_name", QStringLiteral("You")}});
    // A top-level comment leaves the key out altogether instead of sending an empty parent id.
    if (!parentId.isEmpty())
        fields.insert(QStringLiteral("parent_id"), parentId);
    return fetchObject(creation(publicPath(slug, QStringLiteral("/comments")), fields, HeaderKind::JsonOnly));
}

QCoro::Task<std::optional<QJsonObject>> QuarnApi::addReaction(QString slug, QString emoji, qint64 atMs,
                                                              QString anonKey)
{
    // at_ms is sent even when it is 0, so a reaction on the first frame keeps its time; addTask
    // treats 0 differently.
    const QJsonObject fields = object({{"emoji", emoji}, {"at_ms", atMs}, {"anon_key", anonKey}});
    return fetchObject(
        creation(publicPath(slug, QStringLiteral("/reactions")), fields, HeaderKind::JsonOnly));
}

QCoro::Task<std::optional<QJsonObject>> QuarnApi::reactionsTimeline(QString slug, QString videoId)
{
    const QString rest = QStringLiteral("/reactions/timeline");
    // An empty videoId chooses the public timeline by slug, with no headers. Otherwise the video's
    // own path is used with get()'s default headers, and slug plays no part.
    ApiCall call = videoId.isEmpty() ? ApiCall::get(publicPath(slug, rest), HeaderKind::None)
                                     : ApiCall::get(videoPath(videoId, rest));
    return fetchObject(call.within(10s));
}

QCoro::Task<std::optional<QJsonObject>> QuarnApi::getTranscript(QString videoId)
{
    return fetchObject(ApiCall::get(videoPath(videoId, QStringLiteral("/transcript"))));
}

QCoro::Task<std::optional<QJsonObject>> QuarnApi::generateTranscript(QString videoId)
{
    // The body is an empty object, as the id in the path says everything. Generating gets 60
    // seconds, where most plain reads here that set a limit get 10.
    return fetchObject(creation(videoPath(videoId, QStringLiteral("/transcript/generate")), {}).within(60s));
}

QCoro::Task<std::optional<QJsonObject>> QuarnApi::getSummary(QString videoId)
{
    return fetchObject(ApiCall::get(videoPath(videoId, QStringLiteral("/summary"))).within(10s));
}

QCoro::Task<std::optional<QJsonObject>> QuarnApi::generateSummary(QString videoId)
{
    return fetchObject(creation(videoPath(videoId, QStringLiteral("/ai/summary")), {}).within(60s));
}

QCoro::Task<QList<QJsonObject>> QuarnApi::getHighlights(QString videoId)
{
    return fetchList(ApiCall::get(videoPath(videoId, QStringLiteral("/highlights"))).within(10s),
                     QStringLiteral("highlights"));
}

// Returns an optional list, unlike getHighlights: nothing means the request failed or the reply
// held something other than a list, while an empty list means that no highlights came back.
QCoro::Task<std::optional<QList<QJsonObject>>> QuarnApi::generateHighlights(QString videoId)
{
    // The call is a local of the coroutine, so it stays alive in the frame until the reply is in.
    const ApiCall call = creation(videoPath(videoId, QStringLiteral("/ai/highlights")), {}).within(60s);
    const auto reply = co_await fetchObject(call);
    co_return listUnder(reply, QStringLiteral("highlights"));
}

QCoro::Task<QList<QJsonObject>> QuarnApi::listTasks(QString videoId)
{
    return fetchList(ApiCall::get(videoPath(videoId, QStringLiteral("/tasks"))), QStringLiteral("tasks"));
}

QCoro::Task<std::optional<QJsonObject>> QuarnApi::addTask(QString videoId, QString body, qint64 atMs)
{
    QJsonObject fields = object({{"body", body}});
    // Zero and negative times mean a task without a position: atMs 0 sends only the body, atMs
    // 1500 adds at_ms 1500.
    if (atMs > 0)
        fields.insert(QStringLiteral("at_ms"), atMs);
    return fetchObject(creation(videoPath(videoId, QStringLiteral("/tasks")), fields));
}

// One call serves both directions: done is the state wanted, not a toggle, so repeating it asks
// for the same state again.
QCoro::Task<bool> QuarnApi::setTaskDone(QString videoId, QString taskId, bool done)
{
    return fetchOk(
        ApiCall::patch(videoPath(videoId, QStringLiteral("/tasks/") + taskId), object({{"done", done}})));
}

QCoro::Task<std::optional<QList<QJsonObject>>> QuarnApi::aiTasks(QString videoId)
{
    const ApiCall call = creation(videoPath(videoId, QStringLiteral("/ai/tasks")), {}).within(45s);
    // Same shape as generateHighlights: await the reply, then let listUnder separate a failure
    // from an empty list.
    const auto reply = co_await fetchObject(call);
    co_return listUnder(reply, QStringLiteral("tasks"));
}

QCoro::Task<std::optional<QJsonObject>> QuarnApi::getDiscussion(QString videoId)
{
    // A read like the others, but on an /ai/ path, and it is given 45 seconds instead of 10.
    return fetchObject(ApiCall::get(videoPath(videoId, QStringLiteral("/ai/discussion"))).within(45s));
}

QCoro::Task<QList<QJsonObject>> QuarnApi::getReferences(QString videoId)
{
    return fetchList(ApiCall::get(videoPath(videoId, QStringLiteral("/references"))).within(10s),
                     QStringLiteral("references"));
}

QCoro::Task<std::optional<QJsonObject>> QuarnApi::getEngagement(QString videoId)
{
    return fetchObject(ApiCall::get(videoPath(videoId, QStringLiteral("/engagement"))).within(10s));
}

QCoro::Task<std::optional<QJsonObject>> QuarnApi::getRetentionGraph(QString videoId)
{
    return fetchObject(ApiCall::get(videoPath(videoId, QStringLiteral("/engagement/graph"))).within(10s));
}

QCoro::Task<QList<QJsonObject>> QuarnApi::getViewers(QString videoId)
{
    return fetchList(ApiCall::get(videoPath(videoId, QStringLiteral("/viewers"))).within(10s),
                     QStringLiteral("viewers"));
}

QCoro::Task<QList<QJsonObject>> QuarnApi::getWatchers(QString videoId)
{
    return fetchList(ApiCall::get(videoPath(videoId, QStringLiteral("/watchers"))).within(10s),
                     QStringLiteral("watchers"));
}

QCoro::Task<bool> QuarnApi::trimVideo(QString videoId, qint64 startMs, qint64 endMs)
{
    // Both ends are milliseconds and go out as given; no ordering or range is applied here.
    const QJsonObject fields = object({{"start_ms", startMs}, {"end_ms", endMs}});
    return fetchOk(ApiCall::post(videoPath(videoId, QStringLiteral("/trim")), fields).within(60s));
}

QCoro::Task<bool> QuarnApi::removeSilence(QString videoId)
{
    return fetchOk(ApiCall::post(videoPath(videoId, QStringLiteral("/remove-silence")), {}).within(60s));
}

QCoro::Task<bool> QuarnApi::setPassword(QString videoId, QString password)
{
    return fetchOk(
        ApiCall::post(videoPath(videoId, QStringLiteral("/password")), object({{"password", password}})));
}

QCoro::Task<bool> QuarnApi::setExpiration(QString videoId, std::optional<QString> expiresAt)
{
    // No expiry is sent as an explicit null, not by leaving the key out, so the request always
    // carries expires_at. Both branches are spelled as QJsonValue because the conditional needs
    // one common type.
    const QJsonValue when = expiresAt ? QJsonValue(*expiresAt) : QJsonValue(QJsonValue::Null);
    return fetchOk(
        ApiCall::post(videoPath(videoId, QStringLiteral("/expiration")), object({{"expires_at", when}})));
}

QCoro::Task<bool> QuarnApi::setEmailGate(QString videoId, QString mode)
{
    return fetchOk(
        ApiCall::post(videoPath(videoId, QStringLiteral("/email-gate")), object({{"mode", mode}})));
}

} // namespace zorva
