/*
 * Shows the video's summary in a tinted card and lets the owner have one written. Loading and
 * generating are coroutines that set a flag, redraw, wait for the service and store the text of
 * its reply; redraw() turns text and flags into the card, the progress bar or the status line.
 * Both give up after their wait if the section was destroyed meanwhile, which the destructor
 * marks.
 */
#include "summary_section.h"

#include "app/service/quarn_api.h"
#include "app/shell/helpers.h"
#include "app/shell/icons.h"
#include "app/shell/navigator.h"
#include "app/shell/plain_text.h"
#include "section_header.h"
#include "section_widgets.h"
#include "viewer_screen.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

namespace zorva {

namespace {
// A missing reply, a missing key and a value that is not a string all give an empty string.
QString summaryOf(const std::optional<QJsonObject> &reply)
{
    return reply ? reply->value(QStringLiteral("summary")).toString() : QString();
}
} // namespace

SummarySection::SummarySection(ViewerScreen &screen, QWidget *parent) : QWidget(parent), m_screen(screen)
{
    setObjectName(QStringLiteral("summarySection"));
    if (screen.isOwner) {
        m_generate = new SectionAction(QStringLiteral("auto_awesome"), QStringLiteral("Generate summary"),
                                       QStringLiteral("genSummaryBtn"));
        connect(m_generate, &QAbstractButton::clicked, this, [this] { _generateSummary(); });
    }
    const SectionTop top = sectionTop(this, QStringLiteral("AI summary"), m_generate);
    QVBoxLayout *column = top.column;
    m_progress = top.progress;
    m_card = _summaryCard();
    column->addWidget(m_card);
    m_status = mutedLine(QString(), QStringLiteral("summaryStatus"), this);
    column->addWidget(m_status);
    redraw();
}

SummarySection::~SummarySection()
{
    markScreenGone(this);
}

QWidget *SummarySection::_summaryCard()
{
    auto *card = new QWidget(this);
    card->setObjectName(QStringLiteral("summaryCard"));
    card->setAttribute(Qt::WA_StyledBackground);
    QColor tint = accent;
    tint.setAlpha(22);
    // HexArgb carries the alpha into the sheet: 22 becomes "#16" followed by the colour. The id
    // selector keeps tint and border off the widgets inside the card.
    card->setStyleSheet(
        QStringLiteral("#summaryCard { background: %1; border: 1px solid %2; border-radius: 12px; }")
            .arg(tint.name(QColor::HexArgb), accent.name()));
    auto *row = new QHBoxLayout(card);
    row->setContentsMargins(14, 12, 14, 12);
    row->setSpacing(10);
    row->addWidget(iconLabel(QStringLiteral("auto_awesome"), deepAccent, 18, card), 0, Qt::AlignTop);
    m_text = new PlainLabel(card);
    m_text->setObjectName(QStringLiteral("summaryText"));
    m_text->setWordWrap(true);
    m_text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    row->addWidget(m_text, 1);
    onThemeChanged(m_text, [this] { redraw(); });
    return card;
}

void SummarySection::redraw()
{
    // The theme callback set in _summaryCard() leads here. m_status is made last, so once it is
    // set the progress bar, the card and its text exist too.
    if (!m_status)
        return; // still being built
    if (m_generate)
        m_generate->setBusy(_generatingSummary);
    // A reload over a loaded summary is not waiting: the old card stays up until the new answer.
    const bool waiting = _summaryLoading && !_summaryLoaded;
    const QString text = _summary.trimmed();
    const bool showCard = !waiting && _hasSummary && !text.isEmpty();
    m_progress->setVisible(waiting);
    m_card->setVisible(showCard);
    setSpacedText(m_text, text, inkOf(this), 140, 14);
    m_status->setVisible(!waiting && !showCard);
    m_status->setText(_summaryLoaded ? QStringLiteral("No summary yet.")
                                     : QStringLiteral("Loading summary..."));
}

QCoro::Task<> SummarySection::_loadSummary()
{
    const QString videoId = m_screen.videoId;
    if (videoId.isEmpty())
        co_return;
    ScreenGuard alive(this);
    _summaryLoading = true;
    redraw();
    const auto reply = co_await api().getSummary(videoId);
    if (!alive)
        co_return;
    _summary = summaryOf(reply);
    // Flag or text is enough. With the flag set and blank text, hasSummary() is true, yet redraw()
    // hides the card and shows the status line.
    _hasSummary =
        (reply && reply->value(QStringLiteral("has_summary")).toBool()) || !_summary.trimmed().isEmpty();
    _summaryLoaded = true;
    _summaryLoading = false;
    redraw();
}

QCoro::Task<> SummarySection::_generateSummary()
{
    const QString videoId = m_screen.videoId;
    // The flag is set before the first wait, so a second click during a run ends here.
    if (videoId.isEmpty() || _generatingSummary)
        co_return;
    ScreenGuard alive(this);
    _generatingSummary = true;
    redraw();
    _toast(this, QStringLiteral("Generating summary..."));
    const auto reply = co_await api().generateSummary(videoId);
    if (!alive)
        co_return;
    _generatingSummary = false;
    // A failed run leaves the text and flags of an earlier summary as they were; the redraw just
    // ends the button's busy state.
    if (!reply) {
        redraw();
        _toast(this, QStringLiteral("Summary not available yet"));
        co_return;
    }
    _summary = summaryOf(reply);
    _hasSummary = !_summary.trimmed().isEmpty();
    _summaryLoaded = true;
    redraw();
    _toast(this, _hasSummary ? QStringLiteral("Summary ready") : QStringLiteral("No summary produced"));
}

} // namespace zorva
