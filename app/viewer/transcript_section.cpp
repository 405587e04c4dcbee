#include "transcript_section.h"

#include "app/service/quarn_api.h"
#include "app/shell/helpers.h"
#include "app/shell/navigator.h"
#include "section_header.h"
#include "section_widgets.h"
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
    m_rows = addRowsBox(column, this);
    m_status = mutedLine(QString(), QStringLiteral("transcriptStatus"), this);
    column->addWidget(m_status);
    redraw(true);
}

TranscriptSection::~TranscriptSection()
{
    markScreenGone(this);
}

void TranscriptSection::redraw(bool cuesChanged)
{
    if (m_generate)
        m_generate->setBusy(_generatingTranscript);
    m_progress->setVisible(_transcriptLoading);
    if (cuesChanged) {
        while (QLayoutItem *item = m_rows->takeAt(0)) {
            delete item->widget();
            delete item;
        }
        for (const Cue &cue : _cues) {
            auto *row = new SeekRow(cue.startMs, QString(), cue.text, m_rows->parentWidget());
            row->setObjectName(QStringLiteral("cueTile"));
            const qint64 at = cue.startMs;
            connect(row, &QAbstractButton::clicked, this, [this, at] { m_screen._seekTo(at); });
            m_rows->addWidget(row);
        }
    }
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
    const auto reply = co_await api().getTranscript(videoId);
    if (!alive)
        co_return;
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
    const auto reply = co_await api().generateTranscript(videoId);
    if (!alive)
        co_return;
    _generatingTranscript = false;
    if (!reply) {
        redraw(false);
        _toast(this, QStringLiteral("Transcript not available yet"));
        co_return;
    }
    _cues = _parseVtt(vttOf(reply));
    _transcriptLoaded = true;
    redraw(true);
    _toast(this,
           _cues.isEmpty() ? QStringLiteral("No on-screen text found") : QStringLiteral("Transcript ready"));
}

} // namespace zorva
