// From a stopped recording to an instant link: create the video, show and copy its link at once,
// then upload and complete it behind the done card.
#include "recorder_screen.h"

#include "app/service/quarn_api.h"
#include "app/shell/helpers.h"
#include "app/shell/navigator.h"
#include "app/shell/plugins.h"
#include "app/shell/toast_host.h"

#include <QClipboard>
#include <QDateTime>
#include <QGuiApplication>
#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcUpload, "zorva.upload", QtWarningMsg)

namespace zorva {

namespace {

void copyLink(QWidget *context, const QString &link)
{
    QGuiApplication::clipboard()->setText(link);
    _toast(context, QStringLiteral("Link copied!"));
}

// Uploads the recording behind an existing video and completes it; the problem to show, or nothing.
// It needs no screen: leaving the recorder while it runs does not stop it.
QCoro::Task<std::optional<QString>> uploadAndComplete(QString videoId, RecordingResult result)
{
    try {
        // The file streams from disk (one request with its length): a long recording never sits in
        // memory whole.
        const bool uploaded = co_await api().uploadSource(videoId, result.path);
        if (!uploaded)
            co_return QStringLiteral("Upload was rejected by the server.");
        const bool completed =
            co_await api().completeVideo(videoId, result.durationMs, result.width, result.height);
        if (!completed)
            co_return QStringLiteral("Upload landed but the video could not be finalized.");
    } catch (const ApiError &e) {
        co_return QStringLiteral("Upload failed: %1.").arg(QString::fromUtf8(e.what()));
    }
    co_return std::nullopt;
}

} // namespace

QCoro::Task<> RecorderScreen::runPipeline(RecordingResult result)
{
    ScreenGuard alive(this);
    _status = QStringLiteral("Creating your instant link...");
    redraw();

    // Local time without a zone; Qt keeps milliseconds, so no microsecond digits follow.
    const QString title = QStringLiteral("Native recording ") +
                          QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
    std::optional<QJsonObject> video;
    try {
        video = co_await api().createVideo(title);
    } catch (const ApiError &e) {
        qCWarning(lcUpload) << "creating the video failed:" << e.what();
    }
    if (!alive)
        co_return; // nothing uploaded, nothing copied: the recording stays in its folder
    if (!video) {
        _phase = RecPhase::idle;
        _error =
            QStringLiteral("Could not create the video (is the backend up?). The recording is safe at %1.")
                .arg(result.path);
        redraw();
        co_return;
    }
    _videoId = _textOf(*video, "id");
    _shareSlug = _textOf(*video, "share_slug");
    _shareUrl = _textOf(*video, "share_url");
    if (_shareUrl.isEmpty())
        _shareUrl = api().baseUrl() + QStringLiteral("/s/") + _shareSlug;

    _phase = RecPhase::done;
    _status = QStringLiteral("Uploading in the background...");
    redraw();
    copyLink(this, _shareUrl);

    const QString videoId = _videoId;
    const std::optional<QString> problem = co_await uploadAndComplete(videoId, result);
    if (!alive)
        co_return; // the upload and the completion ran to their end all the same
    _uploaded = !problem;
    _uploadFailed = problem.has_value();
    _status = problem
                  ? *problem + QStringLiteral(" Your link has no media yet -- the recording is safe at %1.")
                                   .arg(result.path)
                  : QStringLiteral("Ready to watch.");
    redraw();
    emit uploadFinished();
}

void RecorderScreen::_copy()
{
    copyLink(this, _shareUrl);
}

QCoro::Task<> RecorderScreen::_openInBrowser()
{
    const QUrl link(_shareUrl);
    co_await launchUrl(link); // nothing happens when it cannot be opened
}

QCoro::Task<> RecorderScreen::_autoTitle()
{
    if (_videoId.isEmpty() || _titling)
        co_return;
    ScreenGuard alive(this);
    _titling = true;
    redraw();
    const QString videoId = _videoId;
    const auto reply = co_await api().aiSuggest(videoId);
    if (!alive)
        co_return;
    const QString title = suggestedTitle(reply);
    if (reply && !title.isEmpty()) {
        const bool applied = co_await api().aiApply(videoId, title);
        if (!alive)
            co_return;
        _titling = false;
        redraw();
        _toast(this,
               applied ? QStringLiteral("Title updated: ") + title : QStringLiteral("AI not available yet"));
        co_return;
    }
    _titling = false;
    redraw();
    _toast(this, QStringLiteral("AI not available yet"));
}

} // namespace zorva
