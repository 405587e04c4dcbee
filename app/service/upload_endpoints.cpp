// Recording upload endpoints: create the video (the link exists at once), upload the file, complete.
#include "quarn_api.h"

namespace zorva {

// Replies with 200 or 201 both count as created, and the whole reply object is handed back, so the
// caller picks the id and link out of it itself.
QCoro::Task<std::optional<QJsonObject>> QuarnApi::createVideo(QString title, int *status)
{
    const QJsonObject body{{"title", title}, {"capture_mode", "screen_camera"}, {"visibility", "link"}};
    return fetchObject(ApiCall::post(QStringLiteral("/api/videos"), body).accept({200, 201}).strict(),
                       status);
}

QCoro::Task<bool> QuarnApi::uploadSource(QString videoId, QString filePath, int *status)
{
    ApiCall call =
        ApiCall::post(QStringLiteral("/api/videos/%1/upload").arg(videoId), {}, HeaderKind::UploadVideo);
    // post() was handed an empty object as its body; the reset takes it away, so that the call
    // describes the file alone and not JSON beside it.
    call.body.reset();
    call.uploadFile = filePath;
    return fetchOkStrict(call.strict(), status);
}

QCoro::Task<bool> QuarnApi::completeVideo(QString videoId, qint64 durationMs, qint64 width, qint64 height,
                                          int *status)
{
    // Duration is in milliseconds; all three values are sent as given.
    const QJsonObject body{{"duration_ms", durationMs}, {"width", width}, {"height", height}};
    return fetchOkStrict(ApiCall::post(QStringLiteral("/api/videos/%1/complete").arg(videoId), body).strict(),
                         status);
}

} // namespace zorva
