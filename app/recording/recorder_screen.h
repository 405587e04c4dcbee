// The screen on which a new video is recorded: probe, countdown, recording with a clock, then the
// instant link and the upload behind it. Dark in both theme modes.
#pragma once

#include "native_recorder.h"
#include "recording_store.h"

#include <QCoroTask>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <optional>

class QLabel;
class QStackedWidget;

namespace zorva {

class CameraBubble;
class DoneCard;
class PillButton;
class ToggleSwitch;
class UploadJob;

enum class RecPhase { idle, countdown, recording, processing, done };

class RecorderScreen : public QWidget
{
    Q_OBJECT
public:
    explicit RecorderScreen(QWidget *parent = nullptr);
    ~RecorderScreen() override;

    QCoro::Task<> _loadProbe();
    QCoro::Task<> _startRecording();
    QCoro::Task<> _stop();
    void _copy();
    QCoro::Task<> _openInBrowser();
    QCoro::Task<> _autoTitle();
    // "Retry upload" on the done card: the recording's job tries again at once.
    void _retryUpload();

    RecPhase phase() const { return _phase; }
    const QString &status() const { return _status; }
    const QString &error() const { return _error; }
    const QString &shareUrl() const { return _shareUrl; }
    const QString &recordingPath() const { return m_recordingPath; }
    bool uploaded() const { return _uploaded; }
    bool uploadFailed() const { return _uploadFailed; }
    qint64 elapsed() const { return _elapsed; }
    // How long each number of the countdown shows (a second; tests that are not about the countdown
    // shorten it).
    void setCountdownStep(std::chrono::milliseconds step) { m_countdownStep = step; }
    // The stop reply of the last usable recording.
    const std::optional<RecordingResult> &lastRecording() const { return m_lastRecording; }

signals:
    // A try of the upload pipeline reached its end, completed or failed (tests and benchmarks
    // wait on it).
    void uploadFinished();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QWidget *buildAppBar();
    QWidget *buildIdle();
    QWidget *buildCountdown();
    QWidget *buildRecording();
    QWidget *buildProcessing();
    void redraw();
    QCoro::Task<> runPipeline(RecordingState recording);
    void watch(UploadJob *job);
    void showJob();
    void showCreatedVideo();

    RecPhase _phase = RecPhase::idle;
    int _countdown = 3;
    std::chrono::milliseconds m_countdownStep{1000};
    qint64 _elapsed = 0;
    QString _status;
    QString _error;
    QString _shareUrl, _shareSlug, _videoId;
    bool _uploaded = false;
    bool _uploadFailed = false;
    bool _titling = false;
    std::optional<CaptureProbe> _probe;
    bool _audioActive = false;
    bool _systemAudio = true;
    NativeRecorder _recorder;
    QTimer _clock;
    QString m_recordingPath;
    std::optional<RecordingState> m_recording; // the one being recorded or uploaded
    std::optional<RecordingResult> m_lastRecording;
    QPointer<UploadJob> m_job;
    bool m_jobSettled = true; // the job's last try has been reported

    QStackedWidget *m_pages = nullptr;
    QLabel *m_captureStatus = nullptr;
    ToggleSwitch *m_systemAudioSwitch = nullptr;
    QLabel *m_systemAudioStatus = nullptr;
    PillButton *m_recordButton = nullptr;
    QLabel *m_error = nullptr;
    QLabel *m_countdown = nullptr;
    QLabel *m_clockLabel = nullptr;
    QLabel *m_screenOnlyNote = nullptr;
    QLabel *m_processingStatus = nullptr;
    DoneCard *m_doneCard = nullptr;
};

} // namespace zorva
