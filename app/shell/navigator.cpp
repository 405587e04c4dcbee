/*
 * Keeps the pages in a QStackedWidget, where the highest index is the top page. A page that leaves
 * is marked with a property, and ScreenGuard looks for that mark on its screen and on each
 * ancestor, so a guard held by a widget nested in a page turns false with it.
 */
#include "navigator.h"

namespace zorva {

namespace {
const char *const kRemovedProperty = "zorvaRemoved";
} // namespace

Navigator::Navigator(QWidget *parent) : QStackedWidget(parent)
{
    setObjectName(QStringLiteral("navigator"));
}

Navigator *Navigator::of(const QWidget *context)
{
    for (const QWidget *w = context; w; w = w->parentWidget()) {
        if (auto *nav = qobject_cast<const Navigator *>(w))
            return const_cast<Navigator *>(nav);
    }
    return nullptr;
}

void Navigator::push(QWidget *page)
{
    addWidget(page);
    setCurrentWidget(page);
    page->setFocus();
}

void Navigator::replace(QWidget *page)
{
    // Read before the push, since top() is the new page afterwards; null when the stack was empty.
    QWidget *old = top();
    push(page);
    if (old)
        removePage(old);
}

void Navigator::pop()
{
    if (count() <= 1)
        return;
    removePage(top());
    setCurrentIndex(count() - 1);
}

QWidget *Navigator::top() const
{
    return count() ? widget(count() - 1) : nullptr;
}

void Navigator::removePage(QWidget *page)
{
    // Marked first: the deletion waits for the event loop, and until then a guard's pointer is not
    // null.
    page->setProperty(kRemovedProperty, true);
    removeWidget(page);
    page->hide();
    // Deleted later: the page may be running the very slot that popped it.
    page->deleteLater();
    emit pageRemoved(page);
}

void markScreenGone(QWidget *screen)
{
    screen->setProperty(kRemovedProperty, true);
}

ScreenGuard::operator bool() const
{
    if (!m_screen)
        return false;
    for (const QObject *o = m_screen.data(); o; o = o->parent()) {
        if (o->property(kRemovedProperty).toBool())
            return false;
    }
    return true;
}

} // namespace zorva
