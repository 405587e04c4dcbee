/*
 * Shows a video's highlights as a list that seeks the player, and lets the owner have them
 * generated. Loading and generating are coroutines that set a flag, redraw, await the service and
 * store the answer in _highlights; redraw turns flags and list into what is visible. After the
 * await, both check that the section still exists before they touch a member.
 */
#include "highlights_section.h"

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

HighlightsSection::HighlightsSection(ViewerScreen &screen, QWidget *parent)
    : QWidget(parent), m_screen(screen)
{
    setObjectName(QStringLiteral("highlightsSection"));
    if (screen.isOwner) {
        // For anyone but the owner m_generate stays null, which is why redraw tests it.
        m_generate = new SectionAction(QStringLiteral("auto_fix_high"), QStringLiteral("Generate highlights"),
                                       QStringLiteral("genHighlightsBtn"));
        connect(m_generate, &QAbstractButton::clicked, this, [this] { _generateHighlights(); });
    }
    const SectionTop top = sectionTop(this, QStringLiteral("Highlights"), m_generate);
    QVBoxLayout *column = top.column;
    m_progress = top.progress;
    m_list = new SeekList(QStringLiteral("auto_awesome"), this);
    m_list->setObjectName(QStringLiteral("highlightsList"));
    m_list->setAccessibleName(QStringLiteral("Highlights"));
    connect(m_list, &SeekList::seekRequested, this, [this](qint64 ms) { m_screen._seekTo(ms); });
    column->addWidget(m_list);
    m_status = mutedLine(QString(), QStringLiteral("highlightsStatus"), this);
    column->addWidget(m_status);
    // Nothing is loaded or loading yet, so the status line reads "Loading highlights..." from the
    // start.
    redraw(true);
}

HighlightsSection::~HighlightsSection()
{
    markScreenGone(this);
}

QString HighlightsSection::labelOf(const QJsonObject &highlight)
{
    const QString label = textFormOf(highlight.value(QStringLiteral("label"))).trimmed();
    // Trimming comes first, so a label of blanks gets the fallback too.
    return label.isEmpty() ? QStringLiteral("Highlight") : label;
}

void HighlightsSection::redraw(bool listChanged)
{
    if (m_generate)
        m_generate->setBusy(_generatingHighlights);
    // True only for a first load. A later reload keeps the current list on screen, without the
    // progress bar.
    const bool waiting = _highlightsLoading && !_highlightsLoaded;
    m_progress->setVisible(waiting);
    // Redraws for a mere change of flags skip this and leave the list's items alone.
    if (listChanged) {
        QList<SeekItem> items;
        items.reserve(_highlights.size());
        for (const QJsonObject &highlight : _highlights)
            items.append({_asInt(highlight.value(QStringLiteral("at_ms"))), labelOf(highlight)});
        m_list->setItems(std::move(items));
    }
    m_list->setVisible(!waiting && !_highlights.isEmpty());
    m_status->setVisible(!waiting && _highlights.isEmpty());
    m_status->setText(_highlightsLoaded ? QStringLiteral("No highlights yet.")
                                        : QStringLiteral("Loading highlights..."));
}

QCoro::Task<> HighlightsSection::_loadHighlights()
{
    // The copy lives in the coroutine's frame, so it outlasts the screen's own string if the page
    // closes during the await.
    const QString videoId = m_screen.videoId;
    if (videoId.isEmpty())
        co_return;
    ScreenGuard alive(this);
    _highlightsLoading = true;
    redraw(false);
    QList<QJsonObject> list = co_await api().getHighlights(videoId);
    if (!alive)
        co_return;
    _highlights = std::move(list);
    _highlightsLoaded = true;
    _highlightsLoading = false;
    redraw(true);
}

QCoro::Task<> HighlightsSection::_generateHighlights()
{
    const QString videoId = m_screen.videoId;
    // Clicks during a run are ignored. No await lies between this test and setting the flag, so
    // two clicks cannot both pass.
    if (videoId.isEmpty() || _generatingHighlights)
        co_return;
    ScreenGuard alive(this);
    _generatingHighlights = true;
    redraw(false);
    _toast(this, QStringLiteral("Finding highlights..."));
    auto list = co_await api().generateHighlights(videoId);
    if (!alive)
        co_return;
    _generatingHighlights = false;
    // No value means the run failed, and the highlights shown so far stay. An empty list is a
    // success and replaces them.
    if (!list) {
        redraw(false);
        _toast(this, QStringLiteral("Highlights not available yet"));
        co_return;
    }
    _highlights = std::move(*list);
    _highlightsLoaded = true;
    redraw(true);
    const qsizetype n = _highlights.size();
    // 1 gives "Found 1 highlight", 3 gives "Found 3 highlights".
    _toast(this, n == 0 ? QStringLiteral("No highlights found")
                        : QStringLiteral("Found %1 highlight%2").arg(n).arg(n == 1 ? "" : "s"));
}

} // namespace zorva
