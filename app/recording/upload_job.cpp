/*
 * Carries one recording through three steps: create the video, upload the file, complete the
 * video. attempt() walks them in order and stores each success both in memory and, through
 * persist(), in the state file, so a later try or a later start goes on from the first step not
 * yet done. A failed step ends in fail(), which either plans another run() after a growing pause
 * or gives up until run() is called again. jobs() keeps one job per recording folder, and
 * listeners follow it through changed() and videoCreated().
 */
#include "upload_job.h"

#include "app/service/quarn_api.h"
#include "app/shell/helpers.h"

#include <QCoroFuture>
#include <QFileInfo>
#include <QHash>
#include <QLoggingCategory>
#include <QPointer>

Q_LOGGING_CATEGORY(lcUploadJob, "zorva.upload.job", QtWarningMsg)

namespace zorva {

using namespace std::chrono_literals;

namespace {

std::chrono::milliseconds &firstDelay()
{
    static std::chrono::milliseconds delay = 5s;
    return delay;
}

// Weak pointers: an entry turns null when its job is deleted, and of() then fills it with a new
// one.
QHash<QString, QPointer<UploadJob>> &jobs()
{
    static QHash<QString, QPointer<UploadJob>> byFolder;
    return byFolder;
}

// An empty path means the step needs no file, so the failure counts as passing.
UploadFailure transportFailure(const ApiError &e, const QString &path)
{
    // A file that is gone does not come back by waiting.
    const bool fileThere = path.isEmpty() || QFileInfo::exists(path);
    return {QStringLiteral("Upload failed: %1.").arg(QString::fromUtf8(e.what())), fileThere};
}

struct Created
{
    std::optional<QJsonObject> video;
    UploadFailure failure;
};

// The text parameters of these coroutines are taken by value: they live in the coroutine's own
// frame and outlast the caller's variables while it is suspended.
QCoro::Task<Created> createVideoFor(QString title)
{
    Created c;
    int status = 0;
    try {
        c.video = co_await api().createVideo(title, &status);
    } catch (const ApiError &e) {
        qCWarning(lcUploadJob) << "creating the video failed:" << e.what();
        c.failure.mayPass = true;
    }
    if (!c.video) {
        // Reached after an exception as well as after a refusal. An exception has already set
        // mayPass and keeps it; a refusal is judged by its status.
        c.failure.message = QStringLiteral("Could not create the video (is the backend up?).");
        c.failure.mayPass = c.failure.mayPass || statusMayPass(status);
    }
    co_return c;
}

QCoro::Task<std::optional<UploadFailure>> uploadFile(QString videoId, QString path)
{
    int status = 0;
    try {
        // The file streams from disk (one request with its length): a long recording never sits
        // in memory whole.
        const bool uploaded = co_await api().uploadSource(videoId, path, &status);
        if (!uploaded)
            co_return UploadFailure{QStringLiteral("Upload was rejected by the server."),
                                    statusMayPass(status)};
    } catch (const ApiError &e) {
        co_return transportFailure(e, path);
    }
    co_return std::nullopt;
}

QCoro::Task<std::optional<UploadFailure>> completeVideoOf(QString videoId, RecordingResult result)
{
    int status = 0;
    try {
        const bool completed =
            co_await api().completeVideo(videoId, result.durationMs, result.width, result.height, &status);
        if (!completed)
            co_return UploadFailure{QStringLiteral("Upload landed but the video could not be finalized."),
                                    statusMayPass(status)};
    } catch (const ApiError &e) {
        co_return transportFailure(e, QString());
    }
    co_return std::nullopt;
}

} // namespace

// Doubles the pause with each failure up to the cap. Starting from 5 s the first failure waits 5
// s, the second 10 s, the sixth 160 s, and the seventh would be 320 s but gets 300 s. The loop
// stops once the cap is reached, so a large count cannot overflow.
std::chrono::milliseconds retryDelay(int failures, std::chrono::milliseconds first)
{
    const std::chrono::milliseconds cap = 5min;
    std::chrono::milliseconds delay = first;
    for (int i = 1; i < failures && delay < cap; ++i)
        delay *= 2;
    return std::min(delay, cap);
}

// 0 is the value the callers start with, so it means no status was reported. Timeouts (408), rate
// limits (429) and server errors may pass with time; other refusals, such as 403, would only
// repeat.
bool statusMayPass(int status)
{
    return status == 0 || status == 408 || status == 429 || status >= 500;
}

// Two callers asking for the same folder share one job, so a recording is not uploaded twice at
// once. When the job exists, the state passed in is ignored and the job's own stays in force.
UploadJob *UploadJob::of(const RecordingState &state)
{
    QPointer<UploadJob> &job = jobs()[state.folder];
    if (!job)
        job = new UploadJob(state, &api());
    return job;
}

void UploadJob::setFirstRetryDelay(std::chrono::milliseconds delay)
{
    firstDelay() = delay;
}

UploadJob::UploadJob(RecordingState state, QObject *parent) : QObject(parent), m_state(std::move(state))
{
    // A job for a completed recording starts out done, so run() does nothing for it.
    if (m_state.completed)
        m_phase = Phase::done;
    m_retry.setSingleShot(true);
    // A coarse timer may fire up to 5 % early: a pause is never shorter than the one announced.
    m_retry.setTimerType(Qt::PreciseTimer);
    connect(&m_retry, &QTimer::timeout, this, &UploadJob::run);
    // Emits changed() once a second during a pause, so a listener can read secondsToRetry()
    // afresh.
    m_tick.setInterval(1000);
    connect(&m_tick, &QTimer::timeout, this, &UploadJob::changed);
}

qint64 UploadJob::secondsToRetry() const
{
    if (m_phase != Phase::waiting)
        return 0;
    // Rounded up, so the last second still shows as 1: 4001 ms give 5, 1 ms gives 1, and 0 gives
    // 0.
    return (m_retryAt.remainingTime() + 999) / 1000;
}

void UploadJob::adoptVideo(const QString &id, const QString &slug, const QString &url)
{
    m_state.videoId = id;
    m_state.shareSlug = slug;
    m_state.shareUrl = url;
    persist([id, slug, url](RecordingState &s) {
        s.videoId = id;
        s.shareSlug = slug;
        s.shareUrl = url;
    });
}

void UploadJob::creationFailed(UploadFailure failure)
{
    fail(std::move(failure));
}

// Serves both the retry timer and a retry by hand. Stopping the timers first keeps the planned try
// from firing on top of this one. A QCoro task starts at once, so the phase is already running
// when attempt() first suspends, and a second call returns early.
void UploadJob::run()
{
    if (m_phase == Phase::running || m_phase == Phase::done)
        return;
    m_retry.stop();
    m_tick.stop();
    attempt();
}

void UploadJob::abandon()
{
    m_retry.stop();
    m_tick.stop();
    // Taken out of the map at once, because deleteLater() acts only later and of() must not return
    // this job in between.
    jobs().remove(m_state.folder);
    deleteLater();
}

void UploadJob::fail(UploadFailure failure)
{
    // Counts failures in a row over all steps; only completion resets it, so getting one step
    // further does not shorten the next pause.
    ++m_failures;
    m_failure = std::move(failure);
    qCWarning(lcUploadJob) << "try" << m_failures << "for" << m_state.folder
                           << "failed:" << m_failure.message;
    if (m_failure.mayPass) {
        const auto delay = retryDelay(m_failures, firstDelay());
        m_phase = Phase::waiting;
        m_retryAt = QDeadlineTimer(delay);
        m_retry.start(delay);
        m_tick.start();
    } else {
        m_phase = Phase::failed;
    }
    emit changed();
}

void UploadJob::persist(std::function<void(RecordingState &)> change)
{
    // The folder is copied, so the queued work does not depend on the job, which may be gone by
    // the time it runs.
    const QString folder = m_state.folder;
    // Ordered with every other write of the store; a state that cannot be written is logged there.
    onStoreThread<bool>([folder, change = std::move(change)] { return updateState(folder, change); });
}

QCoro::Task<> UploadJob::attempt()
{
    // The job can be deleted while a request is under way, so this is checked after each co_await
    // before a member is touched.
    QPointer<UploadJob> alive(this);
    m_phase = Phase::running;
    m_failure = {};
    emit changed();

    if (m_state.videoId.isEmpty()) {
        // Named after when it was recorded: a later try must not make it look newer.
        const QString title =
            QStringLiteral("Native recording ") +
            m_state.created.toLocalTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
        const Created created = co_await createVideoFor(title);
        if (!alive)
            co_return;
        if (!created.video) {
            fail(created.failure);
            co_return;
        }
        QString url = _textOf(*created.video, "share_url");
        const QString slug = _textOf(*created.video, "share_slug");
        // A reply without an address gets one built from the service's base address and the slug.
        if (url.isEmpty())
            url = api().baseUrl() + QStringLiteral("/s/") + slug;
        // Adopted before the signal, so listeners find the id and the address already in the
        // state.
        adoptVideo(_textOf(*created.video, "id"), slug, url);
        emit videoCreated();
    }

    const QString videoId = m_state.videoId;
    const qint64 bytes = m_state.bytes;
    // Skipped when an earlier try uploaded the file at its present size. Zero means not uploaded,
    // so it never counts as a match, even for a recording of 0 bytes.
    if (m_state.uploadedBytes <= 0 || m_state.uploadedBytes != bytes) {
        const QString path = m_state.filePath();
        const std::optional<UploadFailure> failed = co_await uploadFile(videoId, path);
        if (!alive)
            co_return;
        if (failed) {
            fail(*failed);
            co_return;
        }
        m_state.uploadedBytes = bytes;
        persist([bytes](RecordingState &s) { s.uploadedBytes = bytes; });
    }

    const RecordingResult result = m_state.result();
    const std::optional<UploadFailure> failed = co_await completeVideoOf(videoId, result);
    if (!alive)
        co_return;
    if (failed) {
        fail(*failed);
        co_return;
    }
    const QDateTime now = QDateTime::currentDateTimeUtc();
    m_state.completed = now;
    // This time starts the grace period after which scanRecordings deletes the folder, so it is
    // written only once the service has confirmed completion.
    persist([now](RecordingState &s) { s.completed = now; });
    m_failures = 0;
    m_phase = Phase::done;
    emit changed();
}

} // namespace zorva
