/*
 * Offers to upload, retry or delete recordings that were not uploaded, in a banner that hides
 * itself once none are left. offer sets the list; _upload makes one UploadJob for each recording,
 * and each job's changed signal leads back to refresh. refresh derives the texts, colours and
 * buttons from m_recordings, m_jobs and m_discarding, so code that changes these calls it
 * afterwards. _discard asks first, then abandons the jobs, empties the banner and deletes the
 * folders on the store thread.
 */
#include "recovery_banner.h"

#include "app/recording/upload_job.h"
#include "app/shell/dialogs.h"
#include "app/shell/helpers.h"
#include "app/shell/icons.h"
#include "app/shell/pill_button.h"
#include "app/shell/plain_text.h"

#include <QCoroFuture>
#include <QDesktopServices>
#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

namespace zorva {

namespace {

// For n = 1 the first text is used unchanged; otherwise n fills the %1 of the second, so 3 with
// "%1 recordings uploaded" gives "3 recordings uploaded".
QString count(int n, const char *one, const char *many)
{
    return n == 1 ? QString::fromLatin1(one) : QString::fromLatin1(many).arg(n);
}

QPushButton *textButton(const QString &text, const QString &key, QWidget *parent)
{
    auto *b = new QPushButton(text, parent);
    b->setObjectName(key);
    b->setAccessibleName(text);
    b->setCursor(Qt::PointingHandCursor);
    b->setFlat(true);
    b->setStyleSheet(
        QStringLiteral("QPushButton { color: %1; border: none; padding: 8px 12px; font-weight: 500; }"
                       "QPushButton:disabled { color: #9a9aa3; }")
            .arg(deepAccent.name()));
    return b;
}

} // namespace

RecoveryBanner::RecoveryBanner(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("recoveryBanner"));
    // Without this attribute a QWidget subclass does not paint the background and border its style
    // sheet gives it.
    setAttribute(Qt::WA_StyledBackground);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(16, 8, 12, 8);
    row->setSpacing(8);
    row->addWidget(iconLabel(QStringLiteral("cloud_upload"), warningAmber, 24, this));
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    m_title = new PlainLabel(this);
    m_title->setObjectName(QStringLiteral("recoveryTitle"));
    QFont bold = m_title->font();
    bold.setBold(true);
    m_title->setFont(bold);
    texts->addWidget(m_title);
    m_detail = new PlainLabel(this);
    m_detail->setObjectName(QStringLiteral("recoveryDetail"));
    m_detail->setWordWrap(true);
    texts->addWidget(m_detail);
    row->addLayout(texts, 1);

    // Upload and Retry run the same slot. refresh shows at most one of them, depending on whether
    // jobs exist yet.
    m_uploadButton = new PillButton(QStringLiteral("Upload"), this);
    m_uploadButton->setObjectName(QStringLiteral("recoveryUploadBtn"));
    m_uploadButton->setIconName(QStringLiteral("cloud_upload"));
    connect(m_uploadButton, &QPushButton::clicked, this, &RecoveryBanner::_upload);
    row->addWidget(m_uploadButton);
    m_retryButton = new PillButton(QStringLiteral("Retry upload"), this);
    m_retryButton->setObjectName(QStringLiteral("recoveryRetryBtn"));
    m_retryButton->setIconName(QStringLiteral("refresh"));
    connect(m_retryButton, &QPushButton::clicked, this, &RecoveryBanner::_upload);
    row->addWidget(m_retryButton);
    auto *open = textButton(QStringLiteral("Open folder"), QStringLiteral("recoveryOpenFolderBtn"), this);
    connect(open, &QPushButton::clicked, this, &RecoveryBanner::_openFolder);
    row->addWidget(m_openButton = open);
    auto *discard = textButton(QStringLiteral("Discard"), QStringLiteral("recoveryDiscardBtn"), this);
    connect(discard, &QPushButton::clicked, this, [this] { _discard(); });
    row->addWidget(m_discardButton = discard);

    onThemeChanged(this, [this] {
        setStyleSheet(QStringLiteral("#recoveryBanner { background: %1; border-bottom: 1px solid %2; }")
                          .arg(surfaceOf(this).name(), borderOf(this).name()));
        m_title->setStyleSheet(QStringLiteral("color: %1;").arg(inkOf(this).name()));
        // The detail line's colour depends on the state of the jobs as well as the theme, so the
        // whole refresh runs again. With no recordings it only hides the banner.
        refresh();
    });
    hide();
}

void RecoveryBanner::offer(QList<RecordingState> recordings)
{
    m_recordings = std::move(recordings);
    // m_jobs holds QPointers, so clearing it deletes no job. An empty m_jobs is also how refresh
    // and _upload tell that uploading has not started for this list.
    m_jobs.clear();
    refresh();
}

void RecoveryBanner::refresh()
{
    if (m_recordings.isEmpty()) {
        hide();
        return;
    }
    const int n = int(m_recordings.size());
    int done = 0, running = 0;
    UploadJob *failing = nullptr;
    for (const QPointer<UploadJob> &job : m_jobs) {
        if (!job)
            continue;
        switch (job->phase()) {
        case UploadJob::Phase::done:
            ++done;
            break;
        // An idle job counts as running, so a job that has not begun yet already shows as
        // uploading and keeps Discard disabled.
        case UploadJob::Phase::idle:
        case UploadJob::Phase::running:
            ++running;
            break;
        case UploadJob::Phase::waiting:
        case UploadJob::Phase::failed:
            // The first such job in list order supplies the message; later ones wait their turn.
            if (!failing)
                failing = job;
            break;
        }
    }
    // n is at least 1 here because an empty list returned above, so a banner with no jobs cannot
    // pass as finished. With 3 recordings, 2 done and 1 failed, it stays open.
    if (done == n) {
        hide();
        // Both lists are emptied before the signal goes out, so a slot that calls back into the
        // banner finds it finished, and a further refresh just hides it.
        m_recordings.clear();
        m_jobs.clear();
        _toast(this, count(n, "Recording uploaded", "%1 recordings uploaded"));
        emit uploaded();
        return;
    }

    m_title->setText(count(n, "1 recording was not uploaded", "%1 recordings were not uploaded"));
    QColor detailColor = mutedOf(this);
    // A running job outranks a failed one: with one of each, the line says uploading in the muted
    // colour and Retry stays hidden until nothing runs.
    if (running > 0) {
        m_detail->setText(count(n, "Uploading 1 recording...", "Uploading %1 recordings..."));
    } else if (failing) {
        QString text = failing->failure().message;
        // A waiting job adds its countdown: a message "No connection." with 5 seconds left reads
        // "No connection. Trying again in 5 s."
        if (failing->phase() == UploadJob::Phase::waiting)
            text += QStringLiteral(" Trying again in %1 s.").arg(failing->secondsToRetry());
        m_detail->setText(text);
        detailColor = errorRed;
    } else if (n == 1) {
        const RecordingState &r = m_recordings.first();
        m_detail->setText(QStringLiteral("Recorded %1 -- %2 long.")
                              .arg(relativeTime(r.created.toString(Qt::ISODateWithMs)), _dur(r.durationMs)));
    } else {
        // The first entry is taken as the oldest, so offer must be given the list with the oldest
        // recording first.
        m_detail->setText(QStringLiteral("The oldest was recorded %1.")
                              .arg(relativeTime(m_recordings.first().created.toString(Qt::ISODateWithMs))));
    }
    m_detail->setStyleSheet(QStringLiteral("color: %1;").arg(detailColor.name()));
    const bool started = !m_jobs.isEmpty();
    m_uploadButton->setVisible(!started);
    // Retry also shows for a job that is waiting for its next try, so the user need not sit out
    // the countdown.
    m_retryButton->setVisible(started && failing && running == 0);
    // Discard is disabled while an upload runs and while its own question is open.
    m_discardButton->setEnabled(running == 0 && !m_discarding);
    show();
}

void RecoveryBanner::_upload()
{
    if (m_recordings.isEmpty())
        return;
    // Jobs are made once per offered list; a retry runs the same ones again.
    if (m_jobs.isEmpty()) {
        for (const RecordingState &r : std::as_const(m_recordings)) {
            UploadJob *job = UploadJob::of(r);
            // If this job is already connected to the banner, UniqueConnection keeps refresh from
            // running twice for each change. It works with a member function as the slot, not with
            // a lambda.
            connect(job, &UploadJob::changed, this, &RecoveryBanner::refresh, Qt::UniqueConnection);
            m_jobs << job;
        }
    }
    for (const QPointer<UploadJob> &job : std::as_const(m_jobs))
        if (job)
            job->run(); // one already done, or trying, is left as it is
    refresh();
}

QString RecoveryBanner::folderToOpen() const
{
    // A single recording opens its own folder; otherwise the root of the recordings opens, as no
    // one folder would fit.
    return m_recordings.size() == 1 ? m_recordings.first().folder : recordingsRoot();
}

void RecoveryBanner::_openFolder()
{
    // Our own folder, opened by the desktop's file manager (the URL launcher opens web addresses only).
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(folderToOpen())))
        _toast(this, QStringLiteral("Could not open the folder"), errorRed);
}

QCoro::Task<> RecoveryBanner::_discard()
{
    if (m_discarding || m_recordings.isEmpty())
        co_return;
    QPointer<RecoveryBanner> alive(this);
    // Set before the question appears, so a second call returns at the top and refresh disables
    // the button meanwhile.
    m_discarding = true;
    refresh();
    const int n = int(m_recordings.size());
    const QString title = count(n, "Discard this recording?", "Discard %1 recordings?");
    const QString message =
        n == 1
            ? QStringLiteral("It was never uploaded. It will be deleted from this computer and cannot be "
                             "recovered.")
            : QStringLiteral("They were never uploaded. They will be deleted from this computer and cannot "
                             "be recovered.");
    const QString no = QStringLiteral("Cancel");
    const QString yes = QStringLiteral("Discard");
    QWidget *parent = this;
    const bool sure = co_await confirm(parent, title, message, no, yes);
    if (!alive)
        co_return;
    // Cleared for both answers; otherwise a cancelled question would leave Discard disabled.
    m_discarding = false;
    if (!sure) {
        refresh();
        co_return;
    }
    // The folders are copied out now because m_recordings is cleared before the deletion starts.
    QStringList folders;
    for (const RecordingState &r : std::as_const(m_recordings))
        folders << r.folder;
    for (const QPointer<UploadJob> &job : std::as_const(m_jobs))
        if (job)
            job->abandon(); // a try that waits must not upload what is gone
    m_recordings.clear();
    m_jobs.clear();
    // With the lists empty this hides the banner at once, before the deletion has finished.
    refresh();
    const QString root = recordingsRoot();
    // The lambda holds its own copies of root and folders, so the store thread touches no member
    // and the work can finish even if the banner is destroyed.
    QFuture<int> removing = onStoreThread<int>([root, folders] {
        int removed = 0;
        for (const QString &folder : folders)
            removed += removeRecording(root, folder);
        return removed;
    });
    const int removed = co_await removing;
    if (!alive)
        co_return;
    // Fewer removals than folders counts as a failure: 2 out of 3 gives the error message. n was
    // taken before the list was cleared, so the wording still fits.
    if (removed < folders.size())
        _toast(this, count(n, "Could not delete the recording", "Could not delete every recording"),
               errorRed);
    else
        _toast(this, count(n, "Recording discarded", "%1 recordings discarded"));
}

} // namespace zorva
