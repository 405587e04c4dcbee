// The one client of the service: its address, the signed-in session, and every endpoint call.
// Calls give data or their fixed failure value; only the calls marked strict let transport and
// decode errors reach the caller, as ApiError.
#pragma once

#include "api_call.h"
#include "json_records.h"

#include <QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QNetworkAccessManager>
#include <QObject>
#include <QPair>
#include <QStringList>

#include <memory>
#include <optional>

namespace zorva {

using Headers = QList<QPair<QByteArray, QByteArray>>;

// A reaction timeline and the names of its "totals" in the order of the reply (QJsonObject sorts).
struct ReactionTimeline
{
    QJsonObject object;
    QStringList totalsOrder;
};

class QuarnApi : public QObject
{
    Q_OBJECT
public:
    explicit QuarnApi(QString baseUrl, QObject *parent = nullptr);
    ~QuarnApi() override;

    const QString &baseUrl() const { return m_baseUrl; }
    const QString &accessToken() const { return m_accessToken; }
    const QString &userId() const { return m_userId; }
    const QString &role() const { return m_role; }
    const QString &displayName() const { return m_displayName; }
    bool displayNameAuto() const { return m_displayNameAuto; }

    // Authorization: "Bearer " + token (also while the token is empty).
    Headers authHeaders() const;
    // authHeaders plus Content-Type: application/json.
    Headers jsonAuthHeaders() const;

    // Exchanges a one-time code for a session. Nothing on success, else the message to show.
    QCoro::Task<std::optional<QString>> ssoExchange(QString code);
    // Saves an already normalised display name. Nothing on success, else the message to show.
    // A 200 reply that is not a JSON object with a text name throws ApiError.
    QCoro::Task<std::optional<QString>> updateDisplayName(QString name);

    // Library and workspace. Lists are the service's order unless said otherwise.
    // listVideos lets transport errors and malformed replies through as ApiError.
    QCoro::Task<QList<QJsonObject>> listVideos();
    // The same list, each video parsed only when asked for (the library's grid).
    QCoro::Task<JsonRecords> listVideoRecords();
    QCoro::Task<QList<QJsonObject>> listFolders();
    QCoro::Task<std::optional<QJsonObject>> createFolder(QString name);
    // folderId nothing: out of every folder (sent as JSON null).
    QCoro::Task<bool> moveVideo(QString videoId, std::optional<QString> folderId);
    QCoro::Task<QList<QJsonObject>> listPlaylists();
    QCoro::Task<std::optional<QJsonObject>> createPlaylist(QString name);
    QCoro::Task<std::optional<QJsonObject>> publishPlaylist(QString playlistId);
    // The company-wide space first, then by name without regard to case.
    QCoro::Task<QList<QJsonObject>> listSpaces();
    QCoro::Task<QList<QJsonObject>> listSpaceVideos(QString spaceId);
    QCoro::Task<bool> shareVideoToSpace(QString spaceId, QString videoId);
    QCoro::Task<QList<QJsonObject>> searchVideos(QString query);
    // The whole reply; {"notifications": [], "unread_count": 0} on failure.
    QCoro::Task<QJsonObject> listNotifications();
    QCoro::Task<bool> markAllNotificationsRead();
    QCoro::Task<std::optional<QJsonObject>> getWorkspaceAnalytics();
    QCoro::Task<std::optional<QJsonObject>> aiSuggest(QString videoId);
    QCoro::Task<bool> aiApply(QString videoId, QString title);

    // Recording upload. All three let transport errors (and an unreadable file, or a creation
    // reply that is no object) through as ApiError. status, when given, receives the reply's HTTP
    // status (0 when none came), so a caller can tell a refusal from a service that is unwell.
    QCoro::Task<std::optional<QJsonObject>> createVideo(QString title, int *status = nullptr);
    // Streams the file from disk as the one request body, with its length.
    QCoro::Task<bool> uploadSource(QString videoId, QString filePath, int *status = nullptr);
    QCoro::Task<bool> completeVideo(QString videoId, qint64 durationMs, qint64 width, qint64 height,
                                    int *status = nullptr);

    // One video. The public calls take the share slug and send no Authorization; the others take
    // the video id. publicVideo and postView let transport errors (and a reply that cannot be read
    // as required) through as ApiError; every other call gives its failure value.
    // The address the player opens; not a request.
    QString streamUrl(const QString &slug) const;
    QCoro::Task<std::optional<QJsonObject>> publicVideo(QString slug);
    // Reports a watch of 6000 ms at 100 percent; the view count the service answers with (0 when
    // the reply has none), nothing on another status.
    QCoro::Task<std::optional<qint64>> postView(QString slug, QString anonKey);
    // Always as the author "You"; parentId (a reply) is sent only when it is not empty.
    QCoro::Task<std::optional<QJsonObject>> addComment(QString slug, QString body, QString parentId = {});
    QCoro::Task<std::optional<QJsonObject>> addReaction(QString slug, QString emoji, qint64 atMs,
                                                        QString anonKey);
    // The owner's timeline by videoId when it is not empty, else the public one by slug.
    QCoro::Task<std::optional<QJsonObject>> reactionsTimeline(QString slug, QString videoId);
    // The same with the names of its "totals" in the order the service sent them.
    QCoro::Task<std::optional<ReactionTimeline>> orderedReactionsTimeline(QString slug, QString videoId);
    QCoro::Task<std::optional<QJsonObject>> getTranscript(QString videoId);
    QCoro::Task<std::optional<QJsonObject>> generateTranscript(QString videoId);
    QCoro::Task<std::optional<QJsonObject>> getSummary(QString videoId);
    QCoro::Task<std::optional<QJsonObject>> generateSummary(QString videoId);
    QCoro::Task<QList<QJsonObject>> getHighlights(QString videoId);
    // Nothing (not the empty list) on failure.
    QCoro::Task<std::optional<QList<QJsonObject>>> generateHighlights(QString videoId);
    QCoro::Task<QList<QJsonObject>> listTasks(QString videoId);
    // atMs is sent only when it is above 0.
    QCoro::Task<std::optional<QJsonObject>> addTask(QString videoId, QString body, qint64 atMs);
    QCoro::Task<bool> setTaskDone(QString videoId, QString taskId, bool done);
    // The new items; nothing (not the empty list) on failure.
    QCoro::Task<std::optional<QList<QJsonObject>>> aiTasks(QString videoId);
    QCoro::Task<std::optional<QJsonObject>> getDiscussion(QString videoId);
    QCoro::Task<QList<QJsonObject>> getReferences(QString videoId);
    QCoro::Task<std::optional<QJsonObject>> getEngagement(QString videoId);
    QCoro::Task<std::optional<QJsonObject>> getRetentionGraph(QString videoId);
    QCoro::Task<QList<QJsonObject>> getViewers(QString videoId);
    QCoro::Task<QList<QJsonObject>> getWatchers(QString videoId);
    QCoro::Task<bool> trimVideo(QString videoId, qint64 startMs, qint64 endMs);
    QCoro::Task<bool> removeSilence(QString videoId);
    // The empty text removes the password.
    QCoro::Task<bool> setPassword(QString videoId, QString password);
    // An ISO-8601 UTC time text; nothing removes the expiry (sent as JSON null).
    QCoro::Task<bool> setExpiration(QString videoId, std::optional<QString> expiresAt);
    // "none", "ask" or "require".
    QCoro::Task<bool> setEmailGate(QString videoId, QString mode);

    // The request path every endpoint goes through.
    QCoro::Task<HttpResult> send(ApiCall call);
    // A list under key of the reply object; empty list on failure. A missing or null key is an
    // empty list; a key that is not a list is a failure.
    QCoro::Task<QList<QJsonObject>> fetchList(ApiCall call, QString key);
    // The same list as it came, each record parsed when asked for.
    QCoro::Task<JsonRecords> fetchRecords(ApiCall call, QString key);
    // The reply object; nothing on failure. status, when given, receives the reply's status.
    QCoro::Task<std::optional<QJsonObject>> fetchObject(ApiCall call, int *status = nullptr);
    // True when the status is accepted.
    QCoro::Task<bool> fetchOk(ApiCall call);
    // The same, but a transport error throws ApiError.
    QCoro::Task<bool> fetchOkStrict(ApiCall call, int *status = nullptr);

    // Tests shrink every time limit by this factor to check which calls have one.
    // Scales every call's own time limit.
    void setTimeLimitScaleForTesting(double scale) { m_limitScale = scale; }
    // Replaces the idle limit (kIdleLimit).
    void setIdleLimitForTesting(std::chrono::milliseconds limit) { m_idleLimit = limit; }

private:
    QNetworkAccessManager m_network;
    double m_limitScale = 1.0;
    std::chrono::milliseconds m_idleLimit = kIdleLimit;
    QString m_baseUrl;
    QString m_accessToken;
    QString m_userId;
    QString m_role;
    QString m_displayName;
    bool m_displayNameAuto = false;
};

// The process-wide client, created on first use with the base address of the settings.
QuarnApi &api();
// Replaces the process-wide client (tests point it at their own server).
void installApi(std::unique_ptr<QuarnApi> client);

} // namespace zorva
