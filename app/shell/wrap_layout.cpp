/*
 * Lays items out in lines that wrap at the given width. One routine, arrange, serves both
 * measuring and placing, so the height promised for a width matches the lines really made.
 */
#include "wrap_layout.h"

#include <QWidget>

namespace zorva {

WrapLayout::WrapLayout(QWidget *parent, int spacing) : QLayout(parent), m_gap(spacing)
{
    setContentsMargins(0, 0, 0, 0);
}

WrapLayout::~WrapLayout()
{
    // The layout owns its items, but not the widgets in them, which are left alone here.
    while (QLayoutItem *item = takeAt(0))
        delete item;
}

void WrapLayout::addItem(QLayoutItem *item)
{
    m_items.append(item);
}

QLayoutItem *WrapLayout::itemAt(int index) const
{
    return index >= 0 && index < m_items.size() ? m_items[index] : nullptr;
}

QLayoutItem *WrapLayout::takeAt(int index)
{
    if (index < 0 || index >= m_items.size())
        return nullptr;
    return m_items.takeAt(index);
}

int WrapLayout::heightForWidth(int width) const
{
    return arrange(QRect(0, 0, width, 0), false);
}

QSize WrapLayout::minimumSize() const
{
    // Items can wrap to one per line, so the widest single item sets the minimum width.
    QSize size;
    for (const QLayoutItem *item : m_items)
        size = size.expandedTo(item->minimumSize());
    const QMargins m = contentsMargins();
    return size + QSize(m.left() + m.right(), m.top() + m.bottom());
}

QSize WrapLayout::sizeHint() const
{
    // One line of everything: the width a caller would need to avoid wrapping.
    int width = 0, height = 0;
    for (const QLayoutItem *item : m_items) {
        const QSize hint = item->sizeHint();
        width += hint.width() + (width > 0 ? m_gap : 0);
        height = std::max(height, hint.height());
    }
    const QMargins m = contentsMargins();
    return QSize(width + m.left() + m.right(), height + m.top() + m.bottom());
}

void WrapLayout::setGeometry(const QRect &rect)
{
    QLayout::setGeometry(rect);
    arrange(rect, true);
}

void WrapLayout::clear()
{
    while (QLayoutItem *item = takeAt(0)) {
        // The widget must go first, as it is reached through the item; for an item without one
        // this deletes null, which does nothing.
        delete item->widget();
        delete item;
    }
    invalidate();
}

int WrapLayout::arrange(const QRect &rect, bool apply) const
{
    const QRect area = rect.marginsRemoved(contentsMargins());
    int x = area.x();
    int y = area.y();
    int lineHeight = 0;
    for (QLayoutItem *item : m_items) {
        // Hidden widgets take neither room nor a gap.
        if (item->isEmpty())
            continue;
        const QSize hint = item->sizeHint();
        // An item wider than the area stays on its line if it is first there. right() is the last
        // pixel inside, hence the + 1: with width 100 and gap 8, two items of 46 end exactly at
        // 100 and share a line.
        if (x > area.x() && x + hint.width() > area.right() + 1) {
            x = area.x();
            y += lineHeight + m_gap;
            lineHeight = 0;
        }
        if (apply)
            item->setGeometry(QRect(QPoint(x, y), hint));
        x += hint.width() + m_gap;
        lineHeight = std::max(lineHeight, hint.height());
    }
    const QMargins m = contentsMargins();
    return y + lineHeight - rect.y() + m.bottom();
}

} // namespace zorva
