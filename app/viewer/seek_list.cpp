/*
 * Shows timed rows in a list view and emits seekRequested with a row's milliseconds when it is
 * clicked or chosen by key. SeekList hands new items to the model, the delegate reads them through
 * roles to measure and paint, and the click and key handlers read the time back through MsRole.
 * The list also works out its own height from the delegate's row heights, so measuring and
 * painting must use the same geometry. New items or a new width make the surrounding layout ask
 * for that height again.
 */
#include "seek_list.h"

#include "app/shell/helpers.h"
#include "app/shell/icons.h"

#include <QKeyEvent>
#include <QPainter>
#include <QResizeEvent>

#include <algorithm>
#include <climits>

namespace zorva {

namespace {
constexpr int kPadX = 8;     // inside the row, left and right
constexpr int kPadY = 6;     // inside the row, top and bottom
constexpr int kGap = 10;     // between the chip, the icon and the text
constexpr int kChipPadX = 8; // inside the chip
constexpr int kChipPadY = 2; // inside the chip
constexpr int kIcon = 16;    // the icon's size
constexpr int kTextFlags = Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap;
} // namespace

// The reset also clears the view's current index, so after new items no row is current until the
// user picks one; keyPressEvent checks for that.
void SeekListModel::setItems(QList<SeekItem> items)
{
    beginResetModel();
    m_items = std::move(items);
    endResetModel();
}

int SeekListModel::rowCount(const QModelIndex &parent) const
{
    // A flat list: rows have no children, so a valid parent gets 0.
    return parent.isValid() ? 0 : int(m_items.size());
}

QVariant SeekListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_items.size())
        return {};
    const SeekItem &item = m_items.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
        return item.text;
    case Qt::AccessibleTextRole:
        return _dur(item.ms) + u' ' + item.text;
    case MsRole:
        return item.ms;
    case TimeRole:
        return _dur(item.ms);
    default:
        return {};
    }
}

SeekRowDelegate::SeekRowDelegate(QString icon, QObject *parent)
    : QStyledItemDelegate(parent), m_icon(std::move(icon))
{
    m_chipFont.setPixelSize(12);
    m_chipFont.setBold(true);
    m_chipFont.setStyleHint(QFont::Monospace); // figures of equal width
    m_chipFont.setFamilies(
        {QStringLiteral("Roboto Mono"), QStringLiteral("DejaVu Sans Mono"), QStringLiteral("monospace")});
    m_textFont.setPixelSize(14);
    // One column width for all rows, so that their texts start at the same x whatever the length
    // of the time.
    m_chipWidth = QFontMetrics(m_chipFont).horizontalAdvance(QStringLiteral("00:00")) + 2 * kChipPadX;
}

// The x at which the text starts, relative to the row: the chip's width plus 18, or plus 44 with
// an icon (8 + 10 + 16 + 10). paint arrives at the same x step by step; if the two differ, text
// wraps at another width than was measured and rows come out too tall or cut off.
int SeekRowDelegate::textLeft() const
{
    return kPadX + m_chipWidth + kGap + (m_icon.isEmpty() ? 0 : kIcon + kGap);
}

int SeekRowDelegate::rowHeight(const QString &text, int width) const
{
    const int chipHeight = QFontMetrics(m_chipFont).height() + 2 * kChipPadY;
    // The floor of 40 keeps the wrapping width positive when the view is still very narrow or has
    // no width yet.
    const int textWidth = std::max(40, width - textLeft() - kPadX);
    // The rectangle is practically unlimited in height, so just the width limits the text; half of
    // INT_MAX leaves room for coordinate arithmetic without overflow.
    const int textHeight =
        QFontMetrics(m_textFont).boundingRect(QRect(0, 0, textWidth, INT_MAX / 2), kTextFlags, text).height();
    return kPadY + std::max(chipHeight, textHeight) + kPadY;
}

QSize SeekRowDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const auto *view = qobject_cast<const QAbstractItemView *>(option.widget);
    // The viewport is narrower than the view when a scroll bar takes space, and rows wrap to what
    // is left.
    const int width = view ? view->viewport()->width() : option.rect.width();
    return {width, rowHeight(index.data(Qt::DisplayRole).toString(), width)};
}

// Keeps one rendered pixmap per colour, so painting a row does not render the icon again. A theme
// with another highlight colour adds an entry under its own key.
QPixmap SeekRowDelegate::iconPixmap(const QColor &color) const
{
    auto found = m_icons.constFind(color.rgba());
    if (found != m_icons.constEnd())
        return *found;
    const QPixmap pixmap = materialIcon(m_icon, color, kIcon).pixmap(kIcon, kIcon);
    m_icons.insert(color.rgba(), pixmap);
    return pixmap;
}

void SeekRowDelegate::paint(QPainter *p, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    // Colours come from the palette in force now: the app's palette follows the theme.
    const QColor ink = option.palette.color(QPalette::Text);
    const QColor tone = option.palette.color(QPalette::Highlight);
    const QRect r = option.rect;
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    if (option.state & QStyle::State_MouseOver) {
        QColor hover = ink;
        hover.setAlphaF(0.06f);
        p->setPen(Qt::NoPen);
        p->setBrush(hover);
        p->drawRoundedRect(QRectF(r), 10, 10);
    }
    if (option.state & QStyle::State_HasFocus) {
        p->setPen(QPen(tone, 2));
        p->setBrush(Qt::NoBrush);
        // Moved in by 1 px because the pen is 2 px wide and centred on the outline; otherwise half
        // of the frame would fall outside the row.
        p->drawRoundedRect(QRectF(r).adjusted(1, 1, -1, -1), 10, 10);
    }

    const QString time = index.data(SeekListModel::TimeRole).toString();
    const QFontMetrics chipMetrics(m_chipFont);
    const int chipHeight = chipMetrics.height() + 2 * kChipPadY;
    // A short time gets a chip narrower than the column; a long one is held to the column's width,
    // and its text alone may run over.
    const QRect chip(r.left() + kPadX, r.top() + kPadY,
                     std::min(m_chipWidth, chipMetrics.horizontalAdvance(time) + 2 * kChipPadX), chipHeight);
    QColor tint = tone;
    tint.setAlpha(34);
    p->setPen(Qt::NoPen);
    p->setBrush(tint);
    p->drawRoundedRect(QRectF(chip), 8, 8);
    p->setFont(m_chipFont);
    p->setPen(tone);
    // A time wider than the chip's column ("100:00") is drawn whole over the gap.
    p->drawText(chip.adjusted(
                    0, 0, std::max(0, chipMetrics.horizontalAdvance(time) + 2 * kChipPadX - chip.width()), 0),
                Qt::AlignCenter, time);

    int x = r.left() + kPadX + m_chipWidth + kGap;
    if (!m_icon.isEmpty()) {
        p->drawPixmap(x, chip.top() + (chipHeight - kIcon) / 2, iconPixmap(tone));
        x += kIcon + kGap;
    }
    const QFontMetrics textMetrics(m_textFont);
    // Half the difference in height brings the first text line level with the chip's middle. For
    // metrics of 20 and 16 the text moves down by 2, into the bottom padding.
    const int lift = std::max(0, (chipHeight - textMetrics.height()) / 2);
    p->setFont(m_textFont);
    p->setPen(ink);
    p->drawText(QRect(x, r.top() + kPadY + lift, r.right() - kPadX - x + 1, r.height() - 2 * kPadY),
                kTextFlags, index.data(Qt::DisplayRole).toString());
    p->restore();
}

SeekList::SeekList(const QString &icon, QWidget *parent)
    : QListView(parent), m_model(new SeekListModel(this)), m_delegate(new SeekRowDelegate(icon, this))
{
    setModel(m_model);
    setItemDelegate(m_delegate);
    setFrameShape(QFrame::NoFrame);
    // Without selection the current row still moves with the arrow keys, and the delegate marks it
    // by the focus frame.
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Wrapped rows differ in height, so scrolling by whole rows would jump unevenly.
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Rows are laid out again when the width changes: their text wraps.
    setWordWrap(true);
    setResizeMode(QListView::Adjust);
    // Rows are measured a batch at a time between events: the first rows paint at once and the
    // window stays responsive while the rest of a long list is measured.
    setLayoutMode(QListView::Batched);
    setBatchSize(100);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    viewport()->setAttribute(Qt::WA_Hover);
    // The section's background shows through.
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(this, &QAbstractItemView::clicked, this, [this](const QModelIndex &index) {
        emit seekRequested(index.data(SeekListModel::MsRole).toLongLong());
    });
}

void SeekList::setItems(QList<SeekItem> items)
{
    m_model->setItems(std::move(items));
    updateGeometry();
}

// Adds up row heights itself, since the view's batched layout may not have reached the last rows.
// It stops at cap: with rows of 30 px and a cap of 440, the fifteenth makes 450 and 440 is
// returned, however many follow. A list below the cap needs no scroll bar, so width() is then the
// width its rows have.
int SeekList::contentHeight(int cap) const
{
    int height = 0;
    for (const SeekItem &item : m_model->items()) {
        height += m_delegate->rowHeight(item.text, width());
        if (height >= cap)
            return cap;
    }
    return height;
}

QSize SeekList::sizeHint() const
{
    return {QListView::sizeHint().width(), contentHeight(kMaxHeight)};
}

QSize SeekList::minimumSizeHint() const
{
    // The same height as sizeHint, so a crowded layout cannot squeeze the list; the width may
    // shrink freely.
    return {0, sizeHint().height()};
}

void SeekList::resizeEvent(QResizeEvent *event)
{
    QListView::resizeEvent(event);
    // Wrapped rows change height with the width: ask the section for the height again.
    if (event->size().width() != m_heightWidth) {
        // Remembering the width keeps a change in height alone, such as the one this request leads
        // to, from asking again.
        m_heightWidth = event->size().width();
        updateGeometry();
    }
}

void SeekList::keyPressEvent(QKeyEvent *event)
{
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
        // With no current row the key goes on to the base class; otherwise it is used up here.
        if (currentIndex().isValid()) {
            emit seekRequested(currentIndex().data(SeekListModel::MsRole).toLongLong());
            event->accept();
            return;
        }
        break;
    default:
        break;
    }
    QListView::keyPressEvent(event);
}

} // namespace zorva
