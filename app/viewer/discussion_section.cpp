#include "discussion_section.h"

#include "app/service/quarn_api.h"
#include "app/shell/helpers.h"
#include "app/shell/icons.h"
#include "app/shell/navigator.h"
#include "app/shell/plain_text.h"
#include "section_widgets.h"
#include "viewer_screen.h"

#include <QHBoxLayout>
#include <QJsonArray>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QVBoxLayout>

namespace zorva {

namespace {

QLabel *paragraph(const QString &text, double lineHeight, QWidget *parent)
{
    auto *label = new PlainLabel(parent);
    label->setWordWrap(true);
    setSpacedText(label, text, inkOf(parent), int(lineHeight * 100), 14);
    return label;
}

} // namespace

DiscussionContent readDiscussion(const QJsonObject &discussion)
{
    DiscussionContent out;
    out.summary = textFormOf(discussion.value(QStringLiteral("summary"))).trimmed();
    out.sentiment = textFormOf(discussion.value(QStringLiteral("sentiment"))).trimmed();
    for (const auto &point : discussion.value(QStringLiteral("key_points")).toArray()) {
        const QString text = textFormOf(point).trimmed();
        if (!text.isEmpty())
            out.keyPoints.append(text);
    }
    out.hasContent = discussion.value(QStringLiteral("has_discussion")).toBool() || !out.summary.isEmpty() ||
                     !out.keyPoints.isEmpty();
    return out;
}

SentimentLook sentimentLook(const QString &sentiment)
{
    const QString s = sentiment.toLower();
    if (s.contains(QLatin1String("positive")) || s.contains(QLatin1String("enthusi")))
        return {QStringLiteral("sentiment_very_satisfied"), QColor::fromRgba(0xFF27AE60)};
    if (s.contains(QLatin1String("negative")) || s.contains(QLatin1String("critical")))
        return {QStringLiteral("sentiment_dissatisfied"), errorRed};
    if (s.contains(QLatin1String("mixed")))
        return {QStringLiteral("sentiment_neutral"), warningAmber};
    return {QStringLiteral("sentiment_neutral"), QColor::fromRgba(0xFF6B6E76)};
}

DiscussionSection::DiscussionSection(ViewerScreen &screen, QWidget *parent)
    : QWidget(parent), m_screen(screen)
{
    setObjectName(QStringLiteral("discussionSection"));
    setAttribute(Qt::WA_StyledBackground);
    onThemeChanged(this, [this] {
        setStyleSheet(QStringLiteral("#discussionSection { border: 1px solid %1; border-radius: 12px; }")
                          .arg(borderOf(this).name()));
    });
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(14, 10, 14, 12);
    column->setSpacing(8);
    auto *header = new QHBoxLayout;
    header->setSpacing(8);
    header->addWidget(iconLabel(QStringLiteral("forum"), deepAccent, 20, this));
    auto *title = new PlainLabel(QStringLiteral("AI discussion"), this);
    QFont f = title->font();
    f.setPixelSize(16);
    f.setWeight(QFont::ExtraBold);
    title->setFont(f);
    onThemeChanged(title,
                   [title] { title->setStyleSheet(QStringLiteral("color: %1;").arg(inkOf(title).name())); });
    header->addWidget(title);
    header->addStretch();
    m_summarize = new SectionAction(QStringLiteral("auto_awesome"), QStringLiteral("Summarize discussion"),
                                    QStringLiteral("summarizeDiscussionBtn"), this);
    connect(m_summarize, &QAbstractButton::clicked, this, [this] { _summarizeDiscussion(); });
    header->addWidget(m_summarize);
    column->addLayout(header);
    m_progress = thinProgress(this);
    column->addWidget(m_progress);
    m_status = mutedLine(QString(), QStringLiteral("discussionStatus"), this);
    column->addWidget(m_status);
    m_content = new QWidget(this);
    m_content->setObjectName(QStringLiteral("discussionContent"));
    m_contentColumn = new QVBoxLayout(m_content);
    m_contentColumn->setContentsMargins(0, 0, 0, 0);
    m_contentColumn->setSpacing(8);
    column->addWidget(m_content);
    redraw();
}

DiscussionSection::~DiscussionSection()
{
    markScreenGone(this);
}

QWidget *DiscussionSection::_sentimentChip(const QString &sentiment)
{
    const SentimentLook look = sentimentLook(sentiment);
    auto *chip = new QWidget(m_content);
    chip->setObjectName(QStringLiteral("sentimentChip"));
    chip->setProperty("color", look.color);
    chip->setAttribute(Qt::WA_StyledBackground);
    chip->setFixedHeight(22); // fully rounded ends: the radius is half of it
    chip->setStyleSheet(
        QStringLiteral("#sentimentChip { background: %1; border-radius: 11px; }").arg(look.color.name()));
    auto *row = new QHBoxLayout(chip);
    row->setContentsMargins(8, 0, 10, 0);
    row->setSpacing(4);
    row->addWidget(iconLabel(look.icon, Qt::white, 16, chip));
    auto *text = new PlainLabel(sentiment.toUpper(), chip);
    text->setObjectName(QStringLiteral("sentimentText"));
    text->setTextFormat(Qt::PlainText);
    text->setStyleSheet(QStringLiteral("color: white; font-size: 11px; font-weight: 700;"));
    row->addWidget(text);
    return chip;
}

QWidget *DiscussionSection::_keyPointTile(const QString &text)
{
    auto *tile = new QWidget(m_content);
    tile->setObjectName(QStringLiteral("keyPoint"));
    auto *row = new QHBoxLayout(tile);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    auto *dot = new PlainLabel(tile);
    QPixmap pixmap(8 * tile->devicePixelRatio(), 8 * tile->devicePixelRatio());
    pixmap.setDevicePixelRatio(tile->devicePixelRatio());
    pixmap.fill(Qt::transparent);
    {
        QPainter p(&pixmap);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(deepAccent);
        p.drawEllipse(QRectF(0, 0, 8, 8));
    }
    dot->setPixmap(pixmap);
    dot->setFixedSize(8, 20);
    row->addWidget(dot, 0, Qt::AlignTop);
    auto *label = paragraph(text, 1.35, tile);
    label->setObjectName(QStringLiteral("keyPointText"));
    label->setProperty("plainText", text);
    row->addWidget(label, 1);
    return tile;
}

void DiscussionSection::redraw()
{
    m_summarize->setBusy(_summarizing);
    const DiscussionContent content = _discussion ? readDiscussion(*_discussion) : DiscussionContent();
    const bool firstFetch = _summarizing && !_discussionLoaded;
    m_progress->setVisible(firstFetch);
    m_status->setVisible(!firstFetch && !content.hasContent);
    m_status->setText(_discussionLoaded ? QStringLiteral("No discussion to summarize yet.")
                                        : QStringLiteral("Summarize the comment thread with AI."));
    while (QLayoutItem *item = m_contentColumn->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    const bool showContent = !firstFetch && _discussionLoaded && content.hasContent;
    m_content->setVisible(showContent);
    if (!showContent)
        return;
    if (!content.sentiment.isEmpty())
        m_contentColumn->addWidget(_sentimentChip(content.sentiment), 0, Qt::AlignLeft);
    if (!content.summary.isEmpty()) {
        auto *summary = paragraph(content.summary, 1.4, m_content);
        summary->setObjectName(QStringLiteral("discussionSummary"));
        summary->setProperty("plainText", content.summary);
        m_contentColumn->addWidget(summary);
    }
    if (!content.keyPoints.isEmpty()) {
        auto *heading = new PlainLabel(QStringLiteral("Key points"), m_content);
        heading->setStyleSheet(
            QStringLiteral("color: %1; font-size: 12px; font-weight: 700;").arg(mutedOf(this).name()));
        m_contentColumn->addWidget(heading);
        for (const QString &point : content.keyPoints)
            m_contentColumn->addWidget(_keyPointTile(point));
    }
}

QCoro::Task<> DiscussionSection::_summarizeDiscussion()
{
    const QString videoId = m_screen.videoId;
    if (videoId.isEmpty() || _summarizing)
        co_return;
    ScreenGuard alive(this);
    _summarizing = true;
    redraw();
    _toast(this, QStringLiteral("Summarizing discussion..."));
    auto discussion = co_await api().getDiscussion(videoId);
    if (!alive)
        co_return;
    _discussion = std::move(discussion);
    _discussionLoaded = true;
    _summarizing = false;
    redraw();
    if (!_discussion) {
        _toast(this, QStringLiteral("Discussion summary not available yet"));
        co_return;
    }
    // Blank key points count here, unlike on the card.
    const bool said = _discussion->value(QStringLiteral("has_discussion")).toBool() ||
                      !textFormOf(_discussion->value(QStringLiteral("summary"))).trimmed().isEmpty() ||
                      !_discussion->value(QStringLiteral("key_points")).toArray().isEmpty();
    _toast(this,
           said ? QStringLiteral("Discussion summarized") : QStringLiteral("No discussion to summarize"));
}

} // namespace zorva
