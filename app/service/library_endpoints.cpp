// Library and workspace endpoints: each a declaration on the one request path. Most are plain
// functions returning the request path's task (no coroutine of their own), so their bodies are
// built outside any coroutine frame.
#include "quarn_api.h"

#include <QJsonArray>

#include <algorithm>

namespace zorva {

using namespace std::chrono_literals;

namespace {

// Lets an endpoint write its JSON body as a braced list inside the call: {{"name", name}} becomes
// an object with the one member "name".
QJsonObject object(std::initializer_list<QPair<QString, QJsonValue>> fields)
{
    return QJsonObject(fields);
}

} // namespace

QCoro::Task<QList<QJsonObject>> QuarnApi::listVideos()
{
    // Being strict, the call makes fetchRecords throw ApiError where other lists come back empty,
    // so the caller can tell a failed read from a library without videos.
    return fetchList(ApiCall::get(QStringLiteral("/api/videos")).upTo(kVideoListReplyLimit).strict(),
                     QStringLiteral("videos"));
}

QCoro::Task<JsonRecords> QuarnApi::listVideoRecords()
{
    return fetchRecords(ApiCall::get(QStringLiteral("/api/videos")).upTo(kVideoListReplyLimit).strict(),
                        QStringLiteral("videos"));
}

QCoro::Task<QList<QJsonObject>> QuarnApi::listFolders()
{
    // Not strict: no answer, a refused status and a malformed reply all give the empty list, just
    // as an account without folders does.
    return fetchList(ApiCall::get(QStringLiteral("/api/folders")), QStringLiteral("folders"));
}

QCoro::Task<std::optional<QJsonObject>> QuarnApi::createFolder(QString name)
{
    const ApiCall call =
        ApiCall::post(QStringLiteral("/api/folders"), object({{"name", name}})).accept({200, 201});
    // fetchObject takes the call by value and keeps its own copy, so the local may go out of scope
    // while the request is still open.
    return fetchObject(call);
}

QCoro::Task<bool> QuarnApi::moveVideo(QString videoId, std::optional<QString> folderId)
{
    // Null has to be sent as a value: QJsonObject drops a member whose value is undefined, and the
    // service would then see no folder_id at all. An empty text that is present is sent as "", not
    // as null.
    const QJsonValue folder = folderId ? QJsonValue(*folderId) : QJsonValue(QJsonValue::Null);
    return fetchOk(
        ApiCall::post(QStringLiteral("/api/videos/%1/move").arg(videoId), object({{"folder_id", folder}})));
}

QCoro::Task<QList<QJsonObject>> QuarnApi::listPlaylists()
{
    return fetchList(ApiCall::get(QStringLiteral("/api/playlists")).within(10s), QStringLiteral("playlists"));
}

QCoro::Task<std::optional<QJsonObject>> QuarnApi::createPlaylist(QString name)
{
    const ApiCall call =
        ApiCall::post(QStringLiteral("/api/playlists"), object({{"name", name}})).accept({200, 201});
    return fetchObject(call);
}

QCoro::Task<std::optional<QJsonObject>> QuarnApi::publishPlaylist(QString playlistId)
{
    const ApiCall call =
        ApiCall::post(QStringLiteral("/api/playlists/%1/publish").arg(playlistId), {}).accept({200, 201});
    return fetchObject(call);
}

// A coroutine of its own, because the order is made here after the reply has come. A failed fetch
// gives an empty list, which passes through the sort unchanged.
QCoro::Task<QList<QJsonObject>> QuarnApi::listSpaces()
{
    const ApiCall call = ApiCall::get(QStringLiteral("/api/spaces"));
    const QString key = QStringLiteral("spaces");
    QList<QJsonObject> spaces = co_await fetchList(call, key);
    const auto companyWide = [](const QJsonObject &s) {
        return s.value(QStringLiteral("kind")).toString() == QLatin1String("all_company");
    };
    const auto name = [](const QJsonObject &s) {
        const QJsonValue v = s.value(QStringLiteral("name"));
        // A name that is not text still gets a sort key: the number 42 sorts as "42", while a
        // missing or null name sorts as the empty text and so comes first in its group.
        return (v.isString()                    ? v.toString()
                : v.isUndefined() || v.isNull() ? QString()
                                                : v.toVariant().toString())
            .toLower();
    };
    // Spaces with equal keys keep the order of the reply, as the sort is stable. For example
    // "Beta", the company-wide "Zeta" and "alpha" come out as "Zeta", "alpha", "Beta".
    std::stable_sort(spaces.begin(), spaces.end(), [&](const QJsonObject &a, const QJsonObject &b) {
        if (companyWide(a) != companyWide(b))
            return companyWide(a);
        // No locale is used, so "über" comes after "zoo": the code of ü is higher than that of z.
        return name(a) < name(b); // plain character-code order
    });
    co_return spaces;
}

QCoro::Task<QList<QJsonObject>> QuarnApi::listSpaceVideos(QString spaceId)
{
    return fetchList(
        ApiCall::get(QStringLiteral("/api/spaces/%1/videos").arg(spaceId)).upTo(kVideoListReplyLimit),
        QStringLiteral("videos"));
}

QCoro::Task<bool> QuarnApi::shareVideoToSpace(QString spaceId, QString videoId)
{
    const ApiCall call =
        ApiCall::post(QStringLiteral("/api/spaces/%1/videos").arg(spaceId), object({{"video_id", videoId}}))
            .accept({200, 201});
    return fetchOk(call);
}

QCoro::Task<QList<QJsonObject>> QuarnApi::searchVideos(QString query)
{
    // QUrlQuery leaves a plus as it stands, and servers commonly read that as a space, so the text
    // is encoded before it is set. The search "a+b & c" is set as q=a%2Bb%20%26%20c.
    ApiCall call = ApiCall::get(QStringLiteral("/api/search")).within(10s).upTo(kVideoListReplyLimit);
    // Every reserved character of the text is percent-encoded, "+" and "&" included.
    call.query.setQuery(QStringLiteral("q=") + QString::fromLatin1(QUrl::toPercentEncoding(query)));
    return fetchList(call, QStringLiteral("hits"));
}

QCoro::Task<QJsonObject> QuarnApi::listNotifications()
{
    const ApiCall call = ApiCall::get(QStringLiteral("/api/me/notifications")).within(10s);
    auto reply = co_await fetchObject(call);
    if (reply)
        co_return *reply;
    // The fallback has the members a caller reads from a real reply, so a failure shows as no
    // notifications and needs no check of its own.
    co_return object({{"notifications", QJsonArray()}, {"unread_count", 0}});
}

QCoro::Task<bool> QuarnApi::markAllNotificationsRead()
{
    return fetchOk(ApiCall::post(QStringLiteral("/api/me/notifications/read"), object({{"all", true}})));
}

QCoro::Task<std::optional<QJsonObject>> QuarnApi::getWorkspaceAnalytics()
{
    return fetchObject(ApiCall::get(QStringLiteral("/api/admin/analytics")).within(10s));
}

QCoro::Task<std::optional<QJsonObject>> QuarnApi::aiSuggest(QString videoId)
{
    const ApiCall call = ApiCall::post(QStringLiteral("/api/videos/%1/ai/suggest").arg(videoId), {})
                             .accept({200, 201})
                             .within(12s);
    return fetchObject(call);
}

QCoro::Task<bool> QuarnApi::aiApply(QString videoId, QString title)
{
    const ApiCall call =
        ApiCall::post(QStringLiteral("/api/videos/%1/ai/apply").arg(videoId), object({{"title", title}}))
            .accept({200, 201})
            .within(12s);
    // Only the status decides the result; fetchOk does not read the reply's body.
    return fetchOk(call);
}

} // namespace zorva
