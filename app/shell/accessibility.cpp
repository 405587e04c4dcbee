#include "accessibility.h"

#include <QAbstractButton>
#include <QAccessibleWidget>
#include <QLabel>
#include <QWidget>

namespace zorva {

namespace {

const char kDecorative[] = "zorvaDecorative";
const char kRole[] = "zorvaAccessibleRole";

// An icon glyph: its text is a private-use code point of the icon font, which a screen reader
// would spell out. Unnamed, it is invisible to the tree.
class DecorativeAccessible : public QAccessibleWidget
{
public:
    explicit DecorativeAccessible(QWidget *w) : QAccessibleWidget(w, QAccessible::Graphic) {}
    QString text(QAccessible::Text t) const override
    {
        return t == QAccessible::Name ? widget()->accessibleName() : QString();
    }
    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        if (widget()->accessibleName().isEmpty())
            s.invisible = true;
        return s;
    }
};

// A button's text as read: "&" marks a shortcut key, "&&" is a literal one.
QString withoutShortcutMarks(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == u'&' && i + 1 < text.size())
            ++i;
        out += text[i];
    }
    return out;
}

// A checkable button read with another role; pressing it stays its action.
class RoleButtonAccessible : public QAccessibleWidget
{
public:
    RoleButtonAccessible(QAbstractButton *b, QAccessible::Role role) : QAccessibleWidget(b, role) {}
    QAbstractButton *button() const { return static_cast<QAbstractButton *>(widget()); }
    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name) {
            QString name = button()->accessibleName();
            if (name.isEmpty())
                name = withoutShortcutMarks(button()->text());
            return name;
        }
        return QAccessibleWidget::text(t);
    }
    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        s.checkable = role() == QAccessible::RadioButton;
        s.checked = s.checkable && button()->isChecked();
        s.selectable = role() == QAccessible::PageTab;
        s.selected = s.selectable && button()->isChecked();
        return s;
    }
    QStringList actionNames() const override
    {
        return QStringList{pressAction()} + QAccessibleWidget::actionNames();
    }
    void doAction(const QString &action) override
    {
        if (action == pressAction())
            button()->click();
        else
            QAccessibleWidget::doAction(action);
    }
};

QAccessibleInterface *factory(const QString &, QObject *object)
{
    auto *widget = qobject_cast<QWidget *>(object);
    if (!widget)
        return nullptr;
    if (widget->property(kDecorative).toBool())
        return new DecorativeAccessible(widget);
    const QVariant role = widget->property(kRole);
    if (role.isValid())
        if (auto *button = qobject_cast<QAbstractButton *>(widget))
            return new RoleButtonAccessible(button, QAccessible::Role(role.toInt()));
    return nullptr;
}

// Qt keeps one interface per object, made the first time anything asked (setting a name or a
// text already does when a reader is active): one made before the property was set is dropped,
// so the next query comes to the factory.
void forgetInterface(QWidget *widget)
{
    if (QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(widget)) {
        if (!dynamic_cast<DecorativeAccessible *>(iface) && !dynamic_cast<RoleButtonAccessible *>(iface))
            QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(iface));
    }
}

} // namespace

void installAccessibility()
{
    static const bool installed = [] {
        QAccessible::installFactory(factory);
        return true;
    }();
    Q_UNUSED(installed);
}

void markDecorative(QWidget *widget)
{
    installAccessibility();
    widget->setProperty(kDecorative, true);
    forgetInterface(widget);
}

void setAccessibleRole(QWidget *widget, QAccessible::Role role)
{
    installAccessibility();
    widget->setProperty(kRole, int(role));
    forgetInterface(widget);
}

std::function<void(const QString &)> &announcementWatcher()
{
    static std::function<void(const QString &)> watcher;
    return watcher;
}

void setAnnouncementWatcher(std::function<void(const QString &)> watcher)
{
    announcementWatcher() = std::move(watcher);
}

void announce(QWidget *widget)
{
    if (announcementWatcher())
        announcementWatcher()(QAccessible::queryAccessibleInterface(widget)->text(QAccessible::Name));
    QAccessibleEvent event(widget, QAccessible::Alert);
    QAccessible::updateAccessibility(&event);
}

} // namespace zorva
