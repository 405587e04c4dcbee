/*
 * Shows the state of a search as one of three stacked pages and paints the hits as cards.
 * setState() picks the page and hands changed hits to the model, which puts a header row in front
 * of them. The delegate asks the model whether a row is the header, then measures and paints it
 * accordingly. A click on a hit row leaves as hitClicked with the hit's whole JSON object, so the
 * receiver needs no row numbers.
 */
#include "search_results.h"

#include "app/shell/helpers.h"
#include "app/shell/icons.h"
#include "app/shell/plain_text.h"
#include "app/shell/spinner.h"

#include <QLabel>
#include <QListView>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>
#include <QVBoxLayout>

namespace zorva {

namespace {

// The values are stack indexes, so they must match the order of the addWidget() calls in the
// SearchResults constructor.
enum Page { SpinnerPage = 0, EmptyPage = 1, ListPage = 2 };

// sizeHint() and paintTile() share these sizes: the first reserves the height, the second draws
// inside it. A change to a tile height also has to fit the fixed offsets of title and snippet in
// paintTile().
constexpr int kMargin = 24;
constexpr int kHeaderHeight = 40;
constexpr int kTileHeight = 64;
constexpr int kTileWithSnippetHeight = 92;
constexpr int kTileGap = 8;
constexpr int kAvatar = 40;

QFont pixelFont(int pixelSize, QFont::Weight weight)
{
    QFont font;
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    return font;
}

// Up to two lines of text within width, the second cut with an ellipsis.
QStringList twoLines(const QString &text, const QFont &font, int width)
{
    // Only the first line is laid out, to find where the text wraps at this width. Everything
    // after that break becomes the second line, and elidedText() shortens it if it is too long.
    // Line breaks become spaces first, so a break in the text cannot use up one of the two lines.
    QString flat = text;
    flat.replace(u'\n', u' ');
    QTextLayout layout(flat, font);
    layout.beginLayout();
    QTextLine first = layout.createLine();
    if (!first.isValid()) {
        layout.endLayout();
        return {};
    }
    first.setLineWidth(width);
    layout.endLayout();
    const QString head = flat.mid(first.textStart(), first.textLength()).trimmed();
    const QString rest = flat.mid(first.textStart() + first.textLength()).trimmed();
    if (rest.isEmpty())
        return {head};
    return {head, QFontMetrics(font).elidedText(rest, Qt::ElideRight, width)};
}

} // namespace

QString searchHeaderText(qsizetype count, const QString &query)
{
    // The last two values go in with a single arg() call, so a query that itself contains
    // something like %2 is shown as typed and not filled in.
    return QStringLiteral("%1 result%2 for \"%3\"").arg(count).arg(count == 1 ? "" : "s", query);
}

QString noResultsText(const QString &query)
{
    return QStringLiteral("No results for \"%1\"").arg(query);
}

QString matchBadgeText(const QString &match)
{
    return (match.isEmpty() ? QStringLiteral("match") : match).toUpper();
}

QColor matchBadgeColor(const QString &match)
{
    if (match == QLatin1String("title"))
        return deepAccent;
    if (match == QLatin1String("description"))
        return QColor::fromRgba(0xFF27AE60);
    if (match == QLatin1String("transcript"))
        return QColor::fromRgba(0xFFF5A623);
    // Any other kind, the empty one included, gets this grey, while its badge still shows the text
    // from matchBadgeText().
    return QColor::fromRgba(0xFF6B6E76);
}

SearchHitModel::SearchHitModel(QObject *parent) : QAbstractListModel(parent)
{}

void SearchHitModel::setHits(QList<QJsonObject> hits, QString query)
{
    // Hits and query change inside one reset because the header row is built from both, and the
    // number of rows may change with them.
    beginResetModel();
    m_hits = std::move(hits);
    m_query = std::move(query);
    endResetModel();
}

int SearchHitModel::rowCount(const QModelIndex &parent) const
{
    // The header adds one row: 3 hits give 4 rows, but 0 hits give 0, so a header never stands
    // alone. A valid parent has no rows because the list is flat.
    return parent.isValid() || m_hits.isEmpty() ? 0 : int(m_hits.size()) + 1;
}

QVariant SearchHitModel::data(const QModelIndex &index, int role) const
{
    // A row equal to the number of hits is still valid because of the header: with 3 hits, row 3
    // reads m_hits[2] and row 4 is refused.
    if (!index.isValid() || index.row() > m_hits.size())
        return {};
    const bool header = index.row() == 0;
    switch (role) {
    case IsHeaderRole:
        return header;
    case HitRole:
        return header ? QVariant() : QVariant::fromValue(m_hits[index.row() - 1]);
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return header ? searchHeaderText(m_hits.size(), m_query)
                      : _textOf(m_hits[index.row() - 1], "title", QStringLiteral("Untitled"));
    default:
        return {};
    }
}

QSize SearchHitDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const int width = option.rect.width();
    if (index.data(SearchHitModel::IsHeaderRole).toBool())
        return {width, kHeaderHeight};
    const QJsonObject hit = index.data(SearchHitModel::HitRole).value<QJsonObject>();
    // The gap below a card belongs to its row, so a row is 64 + 8 = 72 high without a snippet and
    // 92 + 8 = 100 with one. paintTile() takes the 8 off again before it draws the card.
    return {width, (_textOf(hit, "snippet").isEmpty() ? kTileHeight : kTileWithSnippetHeight) + kTileGap};
}

void SearchHitDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                              const QModelIndex &index) const
{
    // The view uses the same painter for its other rows, so the font, pen and brush set for this
    // one must not leak out.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    if (index.data(SearchHitModel::IsHeaderRole).toBool())
        paintHeader(painter, option.widget, option.rect, index.data(Qt::DisplayRole).toString());
    else
        paintTile(painter, option.widget, option.rect,
                  index.data(SearchHitModel::HitRole).value<QJsonObject>(),
                  option.state & QStyle::State_MouseOver);
    painter->restore();
}

void SearchHitDelegate::paintHeader(QPainter *p, const QWidget *view, const QRect &cell,
                                    const QString &text) const
{
    p->setFont(pixelFont(14, QFont::DemiBold));
    p->setPen(mutedOf(view));
    p->drawText(cell.adjusted(kMargin, 8, -kMargin, 0), Qt::AlignLeft | Qt::AlignVCenter, text);
}

void SearchHitDelegate::paintTile(QPainter *p, const QWidget *view, const QRect &cell, const QJsonObject &hit,
                                  bool hovered) const
{
    const QRect card = cell.adjusted(kMargin, 0, -kMargin, -kTileGap);
    QPainterPath outline;
    // The half-pixel inset puts the one-pixel border on pixel centres; with antialiasing it would
    // otherwise smear over two pixels.
    outline.addRoundedRect(QRectF(card).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
    p->fillPath(outline, hovered ? surfaceOf(view).darker(104) : surfaceOf(view));
    p->setPen(borderOf(view));
    p->drawPath(outline);

    // The avatar, centred on the title line when there is a snippet under it.
    const int avatarTop = card.top() + (kTileHeight - kAvatar) / 2;
    const QRect avatar(card.left() + 16, avatarTop, kAvatar, kAvatar);
    p->setPen(Qt::NoPen);
    p->setBrush(QColor::fromRgba(0x14625DF5));
    p->drawEllipse(avatar);
    p->setFont(iconFont(22));
    p->setPen(deepAccent);
    p->drawText(avatar, Qt::AlignCenter, iconText(QStringLiteral("play_arrow")));

    const int left = avatar.right() + 16;
    // The room for text runs from 16 right of the avatar to 16 before the card's right edge. Title
    // and badge share it, and each snippet line may fill it.
    const int width = card.right() - 16 - left;
    const QString snippet = _textOf(hit, "snippet");
    // Without a snippet the 20-high title is centred in the 64-high card, at an offset of 22. With
    // one it moves up to 14 to leave room for the lines below.
    const int titleTop = snippet.isEmpty() ? card.top() + (kTileHeight - 20) / 2 : card.top() + 14;

    // Badge first, so the title knows how much room it has.
    const QString badge = matchBadgeText(_textOf(hit, "match"));
    const QFont badgeFont = pixelFont(10, QFont::Bold);
    const int badgeWidth = QFontMetrics(badgeFont).horizontalAdvance(badge) + 12;
    const QFont titleFont = pixelFont(15, QFont::Bold);
    const QFontMetrics titleMetrics(titleFont);
    // The badge is never shortened, so the title gives way. The lower bound of 0 keeps the width
    // from going negative in a very narrow view.
    const QString title = titleMetrics.elidedText(_textOf(hit, "title", QStringLiteral("Untitled")),
                                                  Qt::ElideRight, std::max(0, width - badgeWidth - 8));
    p->setFont(titleFont);
    p->setPen(inkOf(view));
    // The rectangle is as wide as the shortened title, not as the room for it, so the badge placed
    // from its right edge follows directly after the text.
    const QRect titleRect(left, titleTop, titleMetrics.horizontalAdvance(title), 20);
    p->drawText(titleRect, Qt::AlignLeft | Qt::AlignVCenter, title);

    const QRect badgeRect(titleRect.right() + 8, titleTop + 1, badgeWidth, 18);
    p->setPen(Qt::NoPen);
    p->setBrush(matchBadgeColor(_textOf(hit, "match")));
    p->drawRoundedRect(badgeRect, 5, 5);
    p->setFont(badgeFont);
    p->setPen(Qt::white);
    p->drawText(badgeRect, Qt::AlignCenter, badge);

    if (snippet.isEmpty())
        return;
    const QFont snippetFont = pixelFont(12, QFont::Normal);
    p->setFont(snippetFont);
    p->setPen(mutedOf(view));
    // With the title at 14, the snippet lines start at 40 and 57 and the second ends at 74, inside
    // the 92-high card.
    int y = titleTop + 26;
    for (const QString &line : twoLines(snippet, snippetFont, width)) {
        p->drawText(QRect(left, y, width, 17), Qt::AlignLeft | Qt::AlignVCenter, line);
        y += 17;
    }
}

SearchResults::SearchResults(QWidget *parent)
    : QStackedWidget(parent), m_model(new SearchHitModel(this)), m_list(new QListView(this))
{
    setObjectName(QStringLiteral("searchBody"));
    auto *spinnerPage = new QWidget(this);
    auto *spinnerLayout = new QVBoxLayout(spinnerPage);
    auto *spinner = new Spinner(36, 3, accent, spinnerPage);
    spinner->setObjectName(QStringLiteral("searchLoading"));
    spinnerLayout->addWidget(spinner, 0, Qt::AlignCenter);
    // The pages are added in the order of Page. m_list is already a child of the stack, but it
    // gets its index only from its own addWidget() call at the end.
    addWidget(spinnerPage);
    addWidget(buildEmptyPage());

    m_list->setObjectName(QStringLiteral("searchResults"));
    m_list->setModel(m_model);
    // The view does not take ownership of a delegate, so m_list is given as its parent to have it
    // deleted along with the list.
    m_list->setItemDelegate(new SearchHitDelegate(m_list));
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // clicked is still emitted without selection; it needs only an enabled item.
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    m_list->setMouseTracking(true);
    m_list->setSpacing(0);
    m_list->viewport()->setAutoFillBackground(false);
    m_list->setStyleSheet(QStringLiteral("QListView { background: transparent; }"));
    // The header is an ordinary row to the view and can be clicked too, so it has to be filtered
    // out here.
    connect(m_list, &QListView::clicked, this, [this](const QModelIndex &index) {
        if (!index.data(SearchHitModel::IsHeaderRole).toBool())
            emit hitClicked(index.data(SearchHitModel::HitRole).value<QJsonObject>());
    });
    addWidget(m_list);
}

QWidget *SearchResults::buildEmptyPage()
{
    auto *page = new QWidget(this);
    page->setObjectName(QStringLiteral("searchEmpty"));
    auto *column = new QVBoxLayout(page);
    column->addStretch();
    auto *icon = iconLabel(QStringLiteral("search_off"), mutedOf(this), 64, page);
    column->addWidget(icon, 0, Qt::AlignHCenter);
    // setState() writes to this label, so the page must be built in the constructor, before the
    // first state arrives.
    m_emptyText = new PlainLabel(page);
    m_emptyText->setObjectName(QStringLiteral("searchEmptyText"));
    m_emptyText->setAlignment(Qt::AlignCenter);
    column->addWidget(m_emptyText);
    column->addStretch();
    onThemeChanged(page, [icon, text = m_emptyText] {
        icon->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(mutedOf(icon).name()));
        text->setStyleSheet(QStringLiteral("color: %1; font-size: 14px;").arg(mutedOf(text).name()));
    });
    return page;
}

void SearchResults::setState(const QString &query, const QList<QJsonObject> &results, bool searching)
{
    // The spinner shows only when there is nothing else to show. A finished search without hits
    // gets the message, and any hits lead to the list, even during a search. The model is reset
    // only if the hits or the header text differ, so repeated calls with the same state don't make
    // the view lay out its rows again.
    if (searching && results.isEmpty()) {
        setCurrentIndex(SpinnerPage);
        return;
    }
    if (results.isEmpty()) {
        m_emptyText->setText(noResultsText(query));
        setCurrentIndex(EmptyPage);
        return;
    }
    // Earlier hits stay while a newer search runs; the header already names the new text.
    if (results != m_model->hits() ||
        m_model->data(m_model->index(0), Qt::DisplayRole) != searchHeaderText(results.size(), query))
        m_model->setHits(results, query);
    setCurrentIndex(ListPage);
}

} // namespace zorva
