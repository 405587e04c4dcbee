/*
 * Runs a recording from the first probe of the devices to the result card, as one widget whose
 * visible page follows _phase. Handlers and coroutines change the members and then call redraw(),
 * which copies that state into the child widgets. The normal path is idle, countdown, recording,
 * processing; a failure to start or stop returns to idle with _error set. The coroutines take a
 * ScreenGuard first and test it after a wait before using members, because the widget may be
 * destroyed meanwhile. A recording's folder is made before the recorder starts, and is discarded
 * after a failed start or settled after the stop.
 */
#include "recorder_screen.h"

#include "app/shell/camera_bubble.h"
#include "app/shell/helpers.h"
#include "app/shell/icons.h"
#include "app/shell/navigator.h"
#include "app/shell/pill_button.h"
#include "app/shell/plain_text.h"
#include "app/shell/routes.h"
#include "app/shell/spinner.h"
#include "app/shell/toggle_switch.h"
#include "done_card.h"
#include "recording_core.h"
#include "upload_job.h"

#include <QCoroFuture>
#include <QCoroTimer>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QLoggingCategory>
#include <QPainter>
#include <QPointer>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace zorva {

using namespace std::chrono_literals;

Q_LOGGING_CATEGORY(lcRecorderScreen, "zorva.recorder.screen", QtWarningMsg)

namespace {

const QColor kLightGrey(0xC9, 0xCB, 0xD1);
const QColor kDimGrey(0x8A, 0x8D, 0x96);

QLabel *label(const QString &text, int pixelSize, const QColor &color, QWidget *parent, bool bold = false)
{
    auto *l = new PlainLabel(text, parent);
    QFont f = l->font();
    f.setPixelSize(pixelSize);
    f.setBold(bold);
    l->setFont(f);
    l->setAlignment(Qt::AlignCenter);
    l->setWordWrap(true);
    // The transparent background lets the dark fill from paintEvent show behind the text.
    l->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(color.name()));
    return l;
}

void setColor(QLabel *l, const QColor &color)
{
    // Setting a style sheet replaces the old one whole, so the background has to be repeated along
    // with the new colour.
    l->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(color.name()));
}

// A centred column at most 560 wide.
QWidget *column(QWidget *parent, QVBoxLayout **layout)
{
    // The layout handed back already begins with a stretch. The caller adds its widgets and then a
    // closing stretch, and the two together centre the content vertically.
    auto *page = new QWidget(parent);
    auto *outer = new QHBoxLayout(page);
    outer->addStretch();
    auto *inner = new QWidget(page);
    inner->setMaximumWidth(560);
    inner->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    *layout = new QVBoxLayout(inner);
    (*layout)->setSpacing(16);
    (*layout)->addStretch();
    // With stretch factor 1 against 0 for the spacers, the column takes the width first. Once it
    // reaches its maximum, the spacers share the rest: a page 1000 wide leaves about 220 on each
    // side.
    outer->addWidget(inner, 1);
    outer->addStretch();
    return page;
}

// What became of a recording once its recorder answered "stop": its numbers go into its state
// file, and this process stops holding it. Without a result (the stop failed) the state still
// says "recording", so the next start finalises the file and offers it.
void settleRecording(const QString &folder, std::optional<RecordingResult> result)
{
    // The folder and the result are captured by value, because the work may run after the caller
    // and its screen are gone. Nothing waits for it, so callers must not rely on the state file
    // being updated when this returns.
    onStoreThread<bool>([folder, result] {
        if (result)
            noteStopped(folder, *result);
        else
            releaseRecording(folder);
        return true;
    });
}

// A folder made for a recording that never started holds nothing worth keeping.
void discardUnused(const QString &folder)
{
    // The root is taken from the folder itself, its direct parent, so this also works without any
    // screen state.
    const QString root = QFileInfo(folder).absolutePath();
    onStoreThread<bool>([root, folder] { return removeRecording(root, folder); });
}

// Stops a recording whose screen has gone: a recording nothing could stop would run (and its file
// grow) until the app ends. The file stays where it was written and is offered at the next start.
QCoro::Task<> stopLeftRecording(QString folder)
{
    // This coroutine uses its own recorder and a folder passed by value, since the screen and its
    // members may be destroyed before the reply comes. Nobody awaits it, so failures are logged
    // here and not passed on.
    NativeRecorder recorder;
    try {
        const RecordingResult result = co_await recorder.stop();
        qCInfo(lcRecorderScreen) << "recording stopped on leaving the screen; kept at" << result.path;
        settleRecording(folder, result);
    } catch (const PlatformException &e) {
        qCWarning(lcRecorderScreen) << "stopping the recording on leaving failed:" << e.code;
        settleRecording(folder, std::nullopt);
    }
}

} // namespace

RecorderScreen::RecorderScreen(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("recorderScreen"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(buildAppBar());
    m_pages = new QStackedWidget(this);
    // redraw() selects a page by int(_phase), so the pages must be added in the order of the
    // RecPhase values. Inserting or moving one here without changing the enum shows the wrong
    // page.
    m_pages->addWidget(buildIdle());
    m_pages->addWidget(buildCountdown());
    m_pages->addWidget(buildRecording());
    m_pages->addWidget(buildProcessing());
    QVBoxLayout *doneColumn;
    QWidget *donePage = column(m_pages, &doneColumn);
    m_doneCard = new DoneCard(donePage);
    doneColumn->addWidget(m_doneCard);
    doneColumn->addStretch();
    connect(m_doneCard, &DoneCard::copyRequested, this, &RecorderScreen::_copy);
    connect(m_doneCard, &DoneCard::openInBrowserRequested, this, [this] { _openInBrowser(); });
    connect(m_doneCard, &DoneCard::autoTitleRequested, this, [this] { _autoTitle(); });
    // The slug and the id are members read at the moment of the click, so the card can be wired up
    // before any upload has set them.
    connect(m_doneCard, &DoneCard::openViewerRequested, this,
            [this] { openViewer(this, _shareSlug, _videoId, true); });
    connect(m_doneCard, &DoneCard::retryRequested, this, &RecorderScreen::_retryUpload);
    m_pages->addWidget(donePage);
    layout->addWidget(m_pages, 1);

    _clock.setInterval(1000);
    // _elapsed counts ticks for the display only; the duration that is stored comes from the
    // recorder's result.
    connect(&_clock, &QTimer::timeout, this, [this] {
        ++_elapsed;
        redraw();
    });
    // The first redraw must come after every page is built, because it writes to widgets of all of
    // them. The probe starts last and redraws again when its answer is in.
    redraw();
    _loadProbe();
}

RecorderScreen::~RecorderScreen()
{
    // Leaving stops a running recording (its file is kept) and the clock; requests already sent go on.
    markScreenGone(this);
    _clock.stop();
    // Only the recording phase needs a stop from here. While start is still pending,
    // _startRecording finds the screen gone and stops the recording itself; in the processing
    // phase _stop has already sent the request. Stopping in those phases too would send a second
    // stop for the same recording.
    if (_phase == RecPhase::recording && m_recording)
        stopLeftRecording(m_recording->folder);
}

QWidget *RecorderScreen::buildAppBar()
{
    auto *bar = new QWidget(this);
    bar->setFixedHeight(56);
    auto *row = new QHBoxLayout(bar);
    row->setContentsMargins(8, 0, 16, 0);
    auto *back = new QToolButton(bar);
    back->setObjectName(QStringLiteral("recorderBack"));
    back->setToolTip(QStringLiteral("Back"));
    back->setAccessibleName(QStringLiteral("Back"));
    back->setShortcut(QKeySequence::Back); // Alt+Left, and the Back key of mice and keyboards
    back->setIcon(materialIcon(QStringLiteral("arrow_back"), Qt::white, 24));
    back->setIconSize(QSize(24, 24));
    back->setCursor(Qt::PointingHandCursor);
    connect(back, &QToolButton::clicked, this, [this] {
        // Without a navigator above this widget the click does nothing.
        if (auto *nav = Navigator::of(this))
            nav->pop();
    });
    row->addWidget(back);
    auto *title = label(QStringLiteral("New recording"), 18, Qt::white, bar, true);
    title->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    row->addWidget(title, 1);
    return bar;
}

QWidget *RecorderScreen::buildIdle()
{
    QVBoxLayout *c;
    QWidget *page = column(this, &c);
    c->addWidget(_cameraBubble(140, Qt::white, page), 0, Qt::AlignHCenter);
    m_captureStatus = label(QString(), 15, kLightGrey, page);
    m_captureStatus->setObjectName(QStringLiteral("captureStatus"));
    c->addWidget(m_captureStatus);

    auto *switchRow = new QWidget(page);
    switchRow->setObjectName(QStringLiteral("systemAudioRow"));
    switchRow->setFixedWidth(420); // at most 420: the body is wider
    auto *row = new QHBoxLayout(switchRow);
    auto *texts = new QVBoxLayout;
    auto *title = label(QStringLiteral("Record computer audio"), 15, Qt::white, switchRow);
    title->setAlignment(Qt::AlignLeft);
    texts->addWidget(title);
    m_systemAudioStatus = label(QString(), 12, kDimGrey, switchRow);
    m_systemAudioStatus->setObjectName(QStringLiteral("systemAudioStatus"));
    m_systemAudioStatus->setAlignment(Qt::AlignLeft);
    texts->addWidget(m_systemAudioStatus);
    row->addLayout(texts, 1);
    m_systemAudioSwitch = new ToggleSwitch(switchRow, accent);
    m_systemAudioSwitch->setObjectName(QStringLiteral("systemAudioToggle"));
    m_systemAudioSwitch->setAccessibleName(QStringLiteral("Record computer audio"));
    // The initial state is set before the signal is connected. Otherwise a change here would call
    // redraw() while the widgets of the later pages do not exist yet.
    m_systemAudioSwitch->setChecked(_systemAudio);
    connect(m_systemAudioSwitch, &QAbstractButton::toggled, this, [this](bool on) {
        _systemAudio = on;
        redraw();
    });
    row->addWidget(m_systemAudioSwitch);
    c->addWidget(switchRow, 0, Qt::AlignHCenter);

    m_recordButton = new PillButton(QStringLiteral("Record"), page, errorRed);
    m_recordButton->setObjectName(QStringLiteral("recordBtn"));
    m_recordButton->setIconName(QStringLiteral("fiber_manual_record"));
    // The lambda drops the returned task. A QCoro task starts running at once and goes on after
    // its handle is gone, so the coroutine has to handle its own errors and the loss of the
    // screen.
    connect(m_recordButton, &QPushButton::clicked, this, [this] { _startRecording(); });
    c->addWidget(m_recordButton, 0, Qt::AlignHCenter);

    m_error = label(QString(), 13, errorRed, page);
    m_error->setObjectName(QStringLiteral("recError"));
    c->addWidget(m_error);
    c->addStretch();
    return page;
}

QWidget *RecorderScreen::buildCountdown()
{
    QVBoxLayout *c;
    QWidget *page = column(this, &c);
    c->addWidget(_cameraBubble(140, Qt::white, page), 0, Qt::AlignHCenter);
    m_countdown = label(QString(), 96, Qt::white, page, true);
    m_countdown->setObjectName(QStringLiteral("countdown"));
    c->addWidget(m_countdown);
    c->addWidget(label(QStringLiteral("Get ready..."), 15, kLightGrey, page));
    c->addStretch();
    return page;
}

QWidget *RecorderScreen::buildRecording()
{
    QVBoxLayout *c;
    QWidget *page = column(this, &c);
    c->addWidget(_cameraBubble(140, errorRed, page), 0, Qt::AlignHCenter);
    auto *clockRow = new QHBoxLayout;
    clockRow->addStretch();
    auto *dot = new QWidget(page);
    dot->setFixedSize(12, 12);
    dot->setStyleSheet(QStringLiteral("background: %1; border-radius: 6px;").arg(errorRed.name()));
    clockRow->addWidget(dot);
    m_clockLabel = label(QString(), 20, Qt::white, page, true);
    m_clockLabel->setObjectName(QStringLiteral("recClock"));
    // Roboto's digits are all one width by default, so the clock does not wobble as it runs.
    clockRow->addWidget(m_clockLabel);
    clockRow->addStretch();
    c->addLayout(clockRow);
    // The text is chosen in redraw(), which shows this note only while no sound is being recorded.
    m_screenOnlyNote = label(QString(), 13, warningAmber, page);
    m_screenOnlyNote->setObjectName(QStringLiteral("screenOnlyNote"));
    c->addWidget(m_screenOnlyNote);
    auto *stop = new PillButton(QStringLiteral("Stop"), page, Qt::white, studioDark);
    stop->setObjectName(QStringLiteral("stopBtn"));
    stop->setIconName(QStringLiteral("stop"));
    connect(stop, &QPushButton::clicked, this, [this] { _stop(); });
    c->addWidget(stop, 0, Qt::AlignHCenter);
    c->addStretch();
    return page;
}

QWidget *RecorderScreen::buildProcessing()
{
    QVBoxLayout *c;
    QWidget *page = column(this, &c);
    c->addWidget(new Spinner(36, 3, accent, page), 0, Qt::AlignHCenter);
    m_processingStatus = label(QString(), 14, kLightGrey, page);
    m_processingStatus->setObjectName(QStringLiteral("processingStatus"));
    c->addWidget(m_processingStatus);
    c->addStretch();
    return page;
}

void RecorderScreen::paintEvent(QPaintEvent *)
{
    QPainter(this).fillRect(rect(), studioDark); // dark in both theme modes
}

void RecorderScreen::redraw()
{
    // The widgets of hidden pages are updated as well, so a page is already current when _phase
    // switches to it.
    m_pages->setCurrentIndex(int(_phase));

    m_captureStatus->setText(captureStatusLine(_probe));
    // Amber marks a working screen without a microphone. Before the probe answers, the line stays
    // grey, since nothing is known to be lacking yet.
    const bool screenOnly = _probe && _probe->screenAvailable && !_probe->micName;
    setColor(m_captureStatus, screenOnly ? warningAmber : kLightGrey);
    m_systemAudioStatus->setText(computerAudioStatusLine(_probe));
    setColor(m_systemAudioStatus, !_probe || _probe->systemAudioAvailable ? kDimGrey : warningAmber);
    // Until the probe answers, the switch can be used, so a choice made early is kept; afterwards
    // it is enabled only when computer audio is available.
    m_systemAudioSwitch->setEnabled(!_probe || _probe->systemAudioAvailable);
    // Qt emits toggled only when the state really changes. The switch's handler stores the new
    // value before it calls redraw(), so this call changes nothing then and the two do not call
    // each other endlessly.
    m_systemAudioSwitch->setChecked(_systemAudio);
    // Recording needs a probe that found a screen; a missing microphone or computer audio does not
    // prevent it.
    m_recordButton->setEnabled(_probe && _probe->screenAvailable);
    m_error->setText(_error);
    m_error->setVisible(!_error.isEmpty());

    m_countdown->setText(QString::number(_countdown));
    m_clockLabel->setText(QStringLiteral("REC  ") + _mmss(_elapsed));
    m_screenOnlyNote->setText(_systemAudio ? QStringLiteral("Screen only -- no computer audio")
                                           : QStringLiteral("Screen only -- no microphone audio"));
    // _audioActive comes from the recorder's answer to start, not from the probe, so the note
    // reflects what is actually being recorded.
    m_screenOnlyNote->setVisible(!_audioActive);
    m_processingStatus->setText(_status);
    // Retry is offered only for a job that is waiting or has failed; without a job there is
    // nothing to retry.
    const bool retry =
        m_job && (m_job->phase() == UploadJob::Phase::waiting || m_job->phase() == UploadJob::Phase::failed);
    m_doneCard->setContent(_shareUrl, _status, _uploadFailed, _titling, _uploaded || !_shareSlug.isEmpty(),
                           retry);
}

QCoro::Task<> RecorderScreen::_loadProbe()
{
    ScreenGuard alive(this);
    // The reply goes into a local first, because _probe may no longer exist when it arrives. No
    // try block is needed for channel errors, since probe() turns them into a record that explains
    // them.
    CaptureProbe probe = co_await _recorder.probe();
    if (!alive)
        co_return;
    _probe = std::move(probe);
    redraw();
}

QCoro::Task<> RecorderScreen::_startRecording()
{
    ScreenGuard alive(this);
    // Changing the phase before the first wait takes the Record button off the screen, so a second
    // click cannot begin another countdown.
    _phase = RecPhase::countdown;
    _countdown = 3;
    _error.clear();
    redraw();
    // Each number is shown and then held for one step, so 3, 2, 1 takes three steps. The guard is
    // tested at the top for the wait before it, and once more after the loop for the last wait.
    for (int n = 3; n >= 1; --n) {
        if (!alive)
            co_return; // nothing was started
        _countdown = n;
        redraw();
        // The step is read anew in each round and copied, so the wait does not depend on a member
        // of a screen that may go away.
        const std::chrono::milliseconds step = m_countdownStep;
        co_await QCoro::sleepFor(step);
    }
    if (!alive)
        co_return;

    // The recording's own folder under the recordings folder, with its state file, made on the
    // store's thread.
    const QString root = recordingsRoot();
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // The lambda captures copies of the root and the time, as it runs on another thread while this
    // coroutine is suspended.
    QFuture<NewRecording> making =
        onStoreThread<NewRecording>([root, now] { return createRecording(root, now); });
    const NewRecording made = co_await making;
    if (!alive) {
        // The folder may have been made although the screen has gone. The recorder was not started
        // yet, so the folder is removed rather than stopped.
        if (made.state)
            discardUnused(made.state->folder);
        co_return;
    }
    if (!made.state) {
        _phase = RecPhase::idle;
        _error = recorderErrorMessage(QStringLiteral("start_failed"),
                                      QStringLiteral("cannot create a recording folder: ") + made.error);
        redraw();
        co_return;
    }
    // Local copies are taken because the folder and the path are still needed after the next wait,
    // when the members may be gone.
    const QString folder = made.state->folder;
    const QString path = made.state->filePath();
    m_recording = made.state;
    m_recordingPath = path;
    const bool systemAudio = _systemAudio;
    StartResult started;
    try {
        started = co_await _recorder.start(path, systemAudio);
    } catch (const PlatformException &e) {
        // The wait may also end in an exception after the screen has gone, so the members are
        // touched only if it is still there. The folder is discarded in both cases.
        if (alive) {
            _phase = RecPhase::idle;
            _error = recorderErrorMessage(e.code, e.message);
            redraw();
        }
        discardUnused(folder); // a failed start leaves nothing to keep
        co_return;
    }
    if (!alive) {
        // The destructor left this recording alone because _phase was still countdown, so it has
        // to be stopped here or nothing would stop it.
        stopLeftRecording(folder); // the screen went while the recording started
        co_return;
    }
    // A start without sound is not a failure: the recording goes on with the screen only, and the
    // user is told which source is lacking.
    _audioActive = started.audio;
    if (!_audioActive) {
        const QString subject =
            _systemAudio ? QStringLiteral("Computer audio") : QStringLiteral("Microphone");
        // The reason given by start is preferred, as it describes this attempt; the earlier
        // probe's reason fills in when there is none. A microphone reason "in use" reads
        // "Microphone unavailable (in use) -- recording screen only."
        std::optional<QString> reason = _systemAudio ? started.systemAudioError : started.micError;
        if (!reason && _probe)
            reason = _systemAudio ? _probe->systemAudioError : _probe->micError;
        _toast(this,
               reason ? QStringLiteral("%1 unavailable (%2) -- recording screen only.").arg(subject, *reason)
                      : subject + QStringLiteral(" unavailable -- recording screen only."),
               errorRed);
    }
    // The phase changes only after the recorder has confirmed the start, since the destructor
    // takes this phase as the sign that a recording is running and must be stopped.
    _phase = RecPhase::recording;
    _elapsed = 0;
    redraw();
    _clock.start();
}

QCoro::Task<> RecorderScreen::_stop()
{
    ScreenGuard alive(this);
    _clock.stop();
    // Leaving the recording phase before the wait hides the Stop button and keeps the destructor
    // from sending a second stop while this one is pending.
    _phase = RecPhase::processing;
    _status = QStringLiteral("Finishing your recording...");
    redraw();
    // The state is copied before the wait, because the folder must be settled even if the screen,
    // and m_recording with it, is gone by then.
    const std::optional<RecordingState> recording = m_recording;
    const QString folder = recording ? recording->folder : QString();
    RecordingResult result;
    std::optional<QString> failure;
    try {
        result = co_await _recorder.stop();
    } catch (const PlatformException &e) {
        if (!alive) {
            // Without the screen there is nobody to show an error to, so the recording is only
            // released and the members are left alone.
            settleRecording(folder, std::nullopt);
            co_return;
        }
        failure = recorderErrorMessage(e.code, e.message);
        // A full disk or a lost folder still leaves what was written: the user is told where.
        if (e.partialFile)
            *failure += u' ' + partialFileSentence(*e.partialFile);
    }
    if (!alive) {
        // The file stays in its folder, offered at the next start; nothing is created on the service.
        if (!failure)
            settleRecording(folder, result);
        co_return;
    }
    // The state is settled before the result is validated, so the numbers are stored even for a
    // recording that validation then rejects. After a failed stop no numbers are passed, because
    // result holds only its defaults.
    settleRecording(folder, failure ? std::nullopt : std::optional<RecordingResult>(result));
    if (!failure)
        failure = validateRecording(result);
    // No upload begins after a failure or without a known recording. The idle page then shows the
    // reason, or no error text if there is none.
    if (failure || !recording) {
        _phase = RecPhase::idle;
        _error = failure.value_or(QString());
        redraw();
        co_return;
    }
    // A source that ended before the stop does not make the recording fail: the user gets a notice
    // and the pipeline still runs.
    if (const std::optional<QString> notice = endedEarlyNotice(result))
        _toast(this, *notice, errorRed);
    m_lastRecording = result;
    // The pipeline gets its own copy of the state with the final numbers filled in. The update of
    // the state file was only queued above and may not be done yet, so the values are taken from
    // the result and not read back.
    RecordingState stopped = *recording;
    stopped.stopped = true;
    stopped.durationMs = result.durationMs;
    stopped.width = result.width;
    stopped.height = result.height;
    stopped.frames = result.frames;
    stopped.bytes = result.bytes;
    co_await runPipeline(std::move(stopped));
}

} // namespace zorva
