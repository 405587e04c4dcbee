// Brings one kept recording onto the service: creates its video when it has none yet, uploads the
// file, completes the video, and notes each step in the recording's state file, so a later try
// (or a later start of the app) goes on with the same video and link.
//
// A failure that may pass (no connection, a time limit, a 5xx or 408/429 answer, a reply that
// cannot be read) is tried again after a pause that doubles with each failure in a row; a refusal
// (another 4xx, a file that is gone) waits for the user. Nothing here needs a screen: the recorder's
// done card and the library's banner only watch a job, and leaving them does not stop it.
#pragma once

#include "recording_store.h"

#include <QCoroTask>
#include <QDeadlineTimer>
#include <QObject>
#include <QTimer>

#include <chrono>

namespace zorva {

// The pause before try number failures + 1: 5 s after the first failure, doubling, at most 5 min.
std::chrono::milliseconds retryDelay(int failures, std::chrono::milliseconds first = std::chrono::seconds(5));

// Why a step failed, and whether trying again later may help.
struct UploadFailure
{
    QString message;
    bool mayPass = false;
};

// A failed call's status is worth waiting out: none came, or the service said it is unwell.
bool statusMayPass(int status);

class UploadJob : public QObject
{
    Q_OBJECT
public:
    enum class Phase { idle, running, waiting, failed, done };

    // The one job of the recording in state.folder, made on first use. Jobs belong to the service
    // client they talk to and go with it.
    static UploadJob *of(const RecordingState &state);
    // Tests shorten the first pause.
    static void setFirstRetryDelay(std::chrono::milliseconds delay);

    const RecordingState &state() const { return m_state; }
    Phase phase() const { return m_phase; }
    // The last failure; empty message when there was none.
    const UploadFailure &failure() const { return m_failure; }
    int failures() const { return m_failures; }
    // Whole seconds (rounded up) until the next try, while waiting.
    qint64 secondsToRetry() const;

    // The video the recorder screen created itself before handing the recording over.
    void adoptVideo(const QString &id, const QString &slug, const QString &url);
    // The creation the recorder screen tried failed: the job waits as after its own failure.
    void creationFailed(UploadFailure failure);
    // Tries now: the first time, or again at once after a failure. Ignored while a try runs and
    // once the video is complete.
    void run();
    // The recording is being discarded: no further try, and the job goes.
    void abandon();

signals:
    // The recording's video now exists: its id and link are in state().
    void videoCreated();
    // The phase, the failure or the seconds to the next try changed.
    void changed();

private:
    explicit UploadJob(RecordingState state, QObject *parent);
    QCoro::Task<> attempt();
    void fail(UploadFailure failure);
    void persist(std::function<void(RecordingState &)> change);

    RecordingState m_state;
    Phase m_phase = Phase::idle;
    UploadFailure m_failure;
    int m_failures = 0;
    QTimer m_retry; // the next try
    QTimer m_tick;  // once a second while waiting, for the countdown shown
    QDeadlineTimer m_retryAt;
};

} // namespace zorva
