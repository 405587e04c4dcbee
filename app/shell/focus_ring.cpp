/*
 * Draws a ring around the widget that holds the keyboard focus. An application-wide event filter
 * remembers whether a key or a pointer was pressed last; on a FocusIn it looks up the ring of that
 * widget's window, creating it on first need, and hands it the widget, or null to clear it. The
 * ring then filters the events of its target, of the parents in between and of the window, and
 * repaints when one of them changes. Its rectangle is worked out at each paint, so no position can
 * go stale.
 */
#include "focus_ring.h"

#include "palette.h"

#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QFocusEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>

namespace zorva {

namespace {

constexpr int kGap = 3;   // between the control and the ring
constexpr int kWidth = 2; // of the ring's line

// Whether the control shows its focus itself (a caret and a border, a current item).
bool showsOwnFocus(const QWidget *w)
{
    return qobject_cast<const QLineEdit *>(w) || qobject_cast<const QPlainTextEdit *>(w) ||
           qobject_cast<const QAbstractItemView *>(w) || qobject_cast<const QAbstractSpinBox *>(w);
}

// Follows focus changes of the whole application; the last input decides whether a focus that
// moved without a Tab (a dialog focusing its field, focus given back on closing) is shown.
class FocusFollower : public QObject
{
public:
    using QObject::QObject;
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        switch (event->type()) {
        case QEvent::KeyPress:
            m_keyboard = true;
            break;
        case QEvent::MouseButtonPress:
        case QEvent::TouchBegin:
            // Rings are cleared only on the change from keyboard to pointer, so further clicks
            // skip the walk over all windows.
            if (m_keyboard) {
                m_keyboard = false;
                hideAll();
            }
            break;
        case QEvent::FocusIn:
            // The filter sees events of all objects, not just widgets, hence the cast and the
            // comparison with the real focus widget.
            if (auto *w = qobject_cast<QWidget *>(watched); w && w == QApplication::focusWidget())
                focused(w, static_cast<QFocusEvent *>(event)->reason());
            break;
        default:
            break;
        }
        // Only observes: returning true here would swallow the event for the whole application.
        return false;
    }

private:
    void focused(QWidget *w, Qt::FocusReason reason)
    {
        // A dialog that focuses its field passes neither Tab reason, so m_keyboard decides: opened
        // with Enter it counts as by key, opened with a click it does not.
        const bool byKey = reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason ||
                           (m_keyboard && reason != Qt::MouseFocusReason);
        QWidget *window = w->window();
        FocusRing *ring = nullptr;
        for (QObject *child : window->children()) {
            if ((ring = qobject_cast<FocusRing *>(child)))
                break;
        }
        // This branch clears an existing ring but creates none, so a window used only by mouse
        // gets no overlay.
        if (!byKey || showsOwnFocus(w) || w == window) {
            if (ring)
                ring->follow(nullptr);
            return;
        }
        if (!ring)
            ring = new FocusRing(window);
        ring->follow(w);
    }
    void hideAll()
    {
        for (QWidget *top : QApplication::topLevelWidgets()) {
            for (QObject *child : top->children()) {
                if (auto *ring = qobject_cast<FocusRing *>(child))
                    ring->follow(nullptr);
            }
        }
    }
    bool m_keyboard = false;
};

} // namespace

void installFocusRing()
{
    static QPointer<FocusFollower> follower;
    if (follower || !qApp)
        return;
    // Owned by the application; the QPointer turns null with it, so a later application object
    // could install a new one.
    follower = new FocusFollower(qApp);
    qApp->installEventFilter(follower);
}

FocusRing::FocusRing(QWidget *window) : QWidget(window)
{
    setObjectName(QStringLiteral("focusRing"));
    // The overlay covers the entire window and would otherwise take its clicks.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    setAccessibleName(QString());
    hide();
}

void FocusRing::follow(QWidget *target)
{
    if (target == m_target) {
        update();
        return;
    }
    watchChain(false);
    m_target = target;
    if (!target) {
        hide();
        return;
    }
    // Walks up from m_target, so it has to come after the assignment.
    watchChain(true);
    setGeometry(parentWidget()->rect());
    raise();
    show();
    update();
}

void FocusRing::watchChain(bool on)
{
    if (!on) {
        // Goes by the stored list, not the parent chain, because widgets may have been deleted or
        // given another parent since.
        for (const QPointer<QWidget> &w : std::as_const(m_watched)) {
            if (w)
                w->removeEventFilter(this);
        }
        m_watched.clear();
        if (parentWidget())
            parentWidget()->removeEventFilter(this);
        return;
    }
    // The target and every parent up to the window: a scroll or a layout moves one of them.
    for (QWidget *w = m_target; w && w != parentWidget(); w = w->parentWidget()) {
        w->installEventFilter(this);
        m_watched.append(w);
    }
    parentWidget()->installEventFilter(this);
}

bool FocusRing::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::FocusOut:
        // No layout manages the overlay, so it is fitted to the window by hand.
        if (watched == parentWidget())
            setGeometry(parentWidget()->rect());
        update();
        break;
    case QEvent::ChildAdded:
        if (watched == parentWidget())
            raise(); // stays above pages and dialogs' contents added later
        break;
    default:
        break;
    }
    return false;
}

QRect FocusRing::ringRect() const
{
    // Checked at paint time, so a FocusOut needs only a repaint to make the ring vanish.
    if (!m_target || !m_target->isVisible() || !m_target->hasFocus())
        return {};
    // mapTo needs the ring's parent to be an ancestor of the target. A control at (20, 10) sized
    // 80 x 30 gives a ring at (17, 7) sized 86 x 36.
    const QRect at(m_target->mapTo(parentWidget(), QPoint(0, 0)), m_target->size());
    return at.adjusted(-kGap, -kGap, kGap, kGap);
}

void FocusRing::paintEvent(QPaintEvent *)
{
    const QRect ring = ringRect();
    if (ring.isEmpty())
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(accent, kWidth));
    p.setBrush(Qt::NoBrush);
    // The pen is centred on its path; moving the path in by 1 keeps the 2 pixel line inside the
    // rectangle, leaving 1 pixel clear beside the control.
    const qreal half = kWidth / 2.0;
    p.drawRoundedRect(QRectF(ring).adjusted(half, half, -half, -half), 8, 8);
}

} // namespace zorva
