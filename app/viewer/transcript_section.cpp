/*
 * Shows the video's timed text as a list whose rows seek the player, and lets the owner have it
 * generated. Loading and generating both parse the reply's VTT into _cues and redraw. They can
 * overlap, so each takes a ticket from m_answers before its request and shows its answer if that
 * ticket is still accepted. After each wait they first check that the section still exists.
 */
#include "transcript_section.h"

#include "app/service/quarn_api.h"
#include "app/shell/helpers.h"
#include "app/shell/navigator.h"
#include "section_header.h"
#include "section_widgets.h"
#include "seek_list.h"
#include "viewer_screen.h"

#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

namespace zorva {

namespace {
QString vttOf(const std::optional<QJsonObject> &reply)
{
    return reply ? reply->value(QStringLiteral("vtt")).toString() : QString();
}
} // namespace

TranscriptSection::TranscriptSection(ViewerScreen &screen, QWidget *parent)
    : QWidget(parent), m_screen(screen)
{
    setObjectName(QStringLiteral("transcriptSection"));
    if (screen.isOwner) {
        m_generate = new SectionAction(QStringLiteral("subtitles"), QStringLiteral("Generate transcript"),
                                       QStringLiteral("genTranscriptBtn"));
        connect(m_generate, &QAbstractButton::clicked, this, [this] { _generateTranscript(); });
    }
    const SectionTop top = sectionTop(this, QStringLiteral("Transcript"), m_generate);
    QVBoxLayout *column = top.column;
    m_progress = top.progress;
    m_list = new SeekList(QString(), this);
    m_list->setObjectName(QStringLiteral("transcriptList"));
    m_list->setAccessibleName(QStringLiteral("Transcript"));
    // Seeks go through the screen, which ignores them when it has no player.
    connect(m_list, &SeekList::seekRequested, this, [this](qint64 ms) { m_screen._seekTo(ms); });
    column->addWidget(m_list);
    m_status = mutedLine(QString(), QStringLiteral("transcriptStatus"), this);
    column->addWidget(m_status);
    redraw(true);
}

TranscriptSection::~TranscriptSection()
{
    markScreenGone(this);
}

// Rows are rebuilt only when cuesChanged is true; changes of the busy and loading flags pass false
// and leave the list alone. Whoever assigns _cues must pass true, or the old rows stay on show.
void TranscriptSection::redraw(bool cuesChanged)
{
    if (m_generate)
        m_generate->setBusy(_generatingTranscript);
    m_progress->setVisible(_transcriptLoading);
    if (cuesChanged) {
        QList<SeekItem> items;
        items.reserve(_cues.size());
        for (const Cue &cue : _cues)
            items.append({cue.startMs, cue.text});
        m_list->setItems(std::move(items));
        m_list->setVisible(!_cues.isEmpty());
    }
    // During a load the progress bar stands in for this line. Cues already shown stay visible
    // through a reload.
    m_status->setVisible(!_transcriptLoading && _cues.isEmpty());
    m_status->setText(_transcriptLoaded ? QStringLiteral("No transcript yet.")
                                        : QStringLiteral("Loading transcript..."));
}

QCoro::Task<> TranscriptSection::_loadTranscript()
{
    const QString videoId = m_screen.videoId;
    if (videoId.isEmpty())
        co_return;
    ScreenGuard alive(this);
    _transcriptLoading = true;
    redraw(false);
    // If the owner generates while this request is pending and that answer is used first, this
    // older ticket is refused below and the generated cues stay.
    const quint64 ticket = m_answers.ask();
    const auto reply = co_await api().getTranscript(videoId);
    if (!alive)
        co_return;
    if (!m_answers.use(ticket)) {
        _transcriptLoading = false; // a generated transcript came first and stays
        redraw(false);
        co_return;
    }
    _cues = _parseVtt(vttOf(reply));
    _transcriptLoaded = true;
    _transcriptLoading = false;
    redraw(true);
}

QCoro::Task<> TranscriptSection::_generateTranscript()
{
    const QString videoId = m_screen.videoId;
    if (videoId.isEmpty() || _generatingTranscript)
        co_return;
    ScreenGuard alive(this);
    _generatingTranscript = true;
    redraw(false);
    _toast(this, QStringLiteral("Generating transcript..."));
    const quint64 ticket = m_answers.ask();
    const auto reply = co_await api().generateTranscript(videoId);
    if (!alive)
        co_return;
    _generatingTranscript = false;
    // Checked before the ticket is used: a failed run then does not count as an answer, and a load
    // still under way can show its result.
    if (!reply) {
        redraw(false);
        _toast(this, QStringLiteral("Transcript not available yet"));
        co_return;
    }
    if (!m_answers.use(ticket)) { // a later answer is shown already
        redraw(false);
        co_return;
    }
    // Cues may be empty even after a successful reply; the list is then hidden, the status line
    // appears and the toast says so.
    _cues = _parseVtt(vttOf(reply));
    _transcriptLoaded = true;
    redraw(true);
    _toast(this,
           _cues.isEmpty() ? QStringLiteral("No on-screen text found") : QStringLiteral("Transcript ready"));
}

} // namespace zorva
