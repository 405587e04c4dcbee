// From a stopped recording to an instant link: create the video, show and copy its link at once,
// then upload and complete it behind the done card.
#include "recorder_screen.h"
#include "upload_job.h"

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

} // namespace

QCoro::Task<> RecorderScreen::runPipeline(RecordingState recording)
{
    ScreenGuard alive(this);
    _status = QStringLiteral("Creating your instant link...");
    redraw();

    // Local time without a zone; Qt keeps milliseconds, so no microsecond digits follow.
    const QString title = QStringLiteral("Native recording ") +
                          QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
    std::optional<QJsonObject> video;
    int status = 0;
    try {
        video = co_await api().createVideo(title, &status);
    } catch (const ApiError &e) {
        qCWarning(lcUpload) << "creating the video failed:" << e.what();
    }
    if (!alive) {
        // Nothing uploaded, nothing copied: the recording stays in its folder and is offered at the
        // next start, which goes on with this video when it was created.
        if (video)
            UploadJob::of(recording)->adoptVideo(_textOf(*video, "id"), _textOf(*video, "share_slug"),
                                                 _textOf(*video, "share_url"));
        co_return;
    }
    UploadJob *job = UploadJob::of(recording);
    watch(job);
    _phase = RecPhase::done;
    if (!video) {
        // The card says so and tries again; the link comes when the video exists.
        job->creationFailed(
            {QStringLiteral("Could not create the video (is the backend up?)."), statusMayPass(status)});
        co_return;
    }
    _videoId = _textOf(*video, "id");
    _shareSlug = _textOf(*video, "share_slug");
    _shareUrl = _textOf(*video, "share_url");
    if (_shareUrl.isEmpty())
        _shareUrl = api().baseUrl() + QStringLiteral("/s/") + _shareSlug;
    job->adoptVideo(_videoId, _shareSlug, _shareUrl);

    _status = QStringLiteral("Uploading in the background...");
    redraw();
    copyLink(this, _shareUrl);
    // The upload and the completion run in the job: leaving the screen does not stop them.
    job->run();
}

void RecorderScreen::watch(UploadJob *job)
{
    m_job = job;
    m_jobSettled = false;
    connect(job, &UploadJob::changed, this, &RecorderScreen::showJob);
    connect(job, &UploadJob::videoCreated, this, &RecorderScreen::showCreatedVideo);
}

void RecorderScreen::showCreatedVideo()
{
    const RecordingState &s = m_job->state();
    _videoId = s.videoId;
    _shareSlug = s.shareSlug;
    _shareUrl = s.shareUrl;
    redraw();
    copyLink(this, _shareUrl);
}

void RecorderScreen::showJob()
{
    const QString path = m_job->state().filePath();
    switch (m_job->phase()) {
    case UploadJob::Phase::idle:
    case UploadJob::Phase::running:
        m_jobSettled = false;
        _uploaded = false;
        _uploadFailed = false;
        _status = m_job->state().videoId.isEmpty() ? QStringLiteral("Creating your instant link...")
                                                   : QStringLiteral("Uploading in the background...");
        break;
    case UploadJob::Phase::waiting:
    case UploadJob::Phase::failed:
        _uploaded = false;
        _uploadFailed = true;
        _status =
            m_job->failure().message +
            (m_job->state().videoId.isEmpty()
                 ? QStringLiteral(" The recording is safe at %1.").arg(path)
                 : QStringLiteral(" Your link has no media yet -- the recording is safe at %1.").arg(path));
        if (m_job->phase() == UploadJob::Phase::waiting)
            _status += QStringLiteral(" Trying again in %1 s.").arg(m_job->secondsToRetry());
        break;
    case UploadJob::Phase::done:
        _uploaded = true;
        _uploadFailed = false;
        _status = QStringLiteral("Ready to watch.");
        break;
    }
    redraw();
    if (!m_jobSettled && m_job->phase() != UploadJob::Phase::running &&
        m_job->phase() != UploadJob::Phase::idle) {
        m_jobSettled = true;
        emit uploadFinished();
    }
}

void RecorderScreen::_retryUpload()
{
    if (m_job)
        m_job->run();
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
