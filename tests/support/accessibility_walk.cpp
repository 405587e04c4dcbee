/*
 * Flattens the accessibility tree below an object into a list and judges or prints that list. One
 * recursive walk does all the reading; the public functions start it at the root's interface with
 * depth 0. The problem check looks at each node by itself, while the outline also asks the walk
 * for depths, a second list that runs parallel to the nodes.
 */
#include "accessibility_walk.h"

#include <QAccessibleInterface>
#include <QMetaEnum>
#include <QObject>

namespace zorva::testing {

namespace {

// valueToKey gives null for a value the enum does not name; such a role appears as a hex number,
// so 70000 becomes "11170".
QString roleName(QAccessible::Role role)
{
    const char *key = QMetaEnum::fromType<QAccessible::Role>().valueToKey(role);
    return key ? QString::fromLatin1(key) : QString::number(int(role), 16);
}

// A role missing here is not lost to the name check: accessibilityProblems also asks for a name
// when the element can take focus.
bool isInteractive(QAccessible::Role role)
{
    switch (role) {
    case QAccessible::PushButton:
    case QAccessible::CheckBox:
    case QAccessible::RadioButton:
    case QAccessible::ComboBox:
    case QAccessible::EditableText:
    case QAccessible::Link:
    case QAccessible::List:
    case QAccessible::ListItem:
    case QAccessible::MenuItem:
    case QAccessible::PageTab:
    case QAccessible::Slider:
    case QAccessible::SpinBox:
    case QAccessible::ButtonMenu:
    case QAccessible::ButtonDropDown:
    case QAccessible::Table:
    case QAccessible::Cell:
    case QAccessible::Tree:
    case QAccessible::TreeItem:
        return true;
    default:
        return false;
    }
}

void walk(QAccessibleInterface *iface, const QString &path, int depth, QList<AccessibleNode> &out,
          QList<int> *depths)
{
    // Ends the branch for a null interface, so a root or child without one simply adds nothing.
    if (!iface || !iface->isValid())
        return;
    const QAccessible::State state = iface->state();
    // Returning before the children are visited leaves out the whole subtree.
    if (state.invisible)
        return;
    AccessibleNode node;
    node.role = iface->role();
    node.name = iface->text(QAccessible::Name);
    node.description = iface->text(QAccessible::Description);
    node.state = state;
    node.object = iface->object();
    node.path = path.isEmpty() ? roleName(node.role) : path + u'/' + roleName(node.role);
    // The cut to 40 characters shortens only the path; node.name stays whole for the checks.
    if (!node.name.isEmpty())
        node.path += QStringLiteral("[%1]").arg(node.name.left(40));
    // A node is added before its children, and its depth with it, so out[i] and depths[i] always
    // belong together.
    out.append(node);
    if (depths)
        depths->append(depth);
    const QString here = node.path;
    const int count = iface->childCount();
    for (int i = 0; i < count; ++i)
        walk(iface->child(i), here, depth + 1, out, depths);
}

} // namespace

bool hasPrivateUse(const QString &text)
{
    // Code points above U+FFFF take two units in a QString, and neither half falls in E000 to
    // F8FF: U+F0001 is stored as DB80 DC01. Converting to UCS-4 first lets the second range match.
    // One such character is enough, even amid readable text.
    for (const char32_t c : text.toUcs4()) {
        if ((c >= 0xE000 && c <= 0xF8FF) || c >= 0xF0000)
            return true;
    }
    return false;
}

QList<AccessibleNode> accessibleNodes(QObject *root)
{
    QList<AccessibleNode> out;
    walk(QAccessible::queryAccessibleInterface(root), QString(), 0, out, nullptr);
    return out;
}

QStringList accessibilityProblems(QObject *root)
{
    QStringList problems;
    for (const AccessibleNode &n : accessibleNodes(root)) {
        // The checks are independent, so one node can give several lines. A name of blanks counts
        // as none, and a disabled element is excused only from having a name.
        const bool needsName = isInteractive(n.role) || n.state.focusable;
        // A list cell shows its model's text; the list itself and any control need a name.
        if (needsName && n.name.trimmed().isEmpty() && !n.state.disabled)
            problems << n.path + QStringLiteral(": no name");
        if (hasPrivateUse(n.name))
            problems << n.path + QStringLiteral(": the name is an icon glyph");
        if (hasPrivateUse(n.description))
            problems << n.path + QStringLiteral(": the description is an icon glyph");
        // A tool tip made literal is markup; read as the description it would be spelled out.
        if (n.description.startsWith(QLatin1String("<p>")) ||
            n.description.startsWith(QLatin1String("<html>")))
            problems << n.path + QStringLiteral(": the description is markup");
    }
    return problems;
}

QString accessibleOutline(QObject *root)
{
    QList<AccessibleNode> nodes;
    QList<int> depths;
    walk(QAccessible::queryAccessibleInterface(root), QString(), 0, nodes, &depths);
    QString text;
    for (qsizetype i = 0; i < nodes.size(); ++i) {
        const AccessibleNode &n = nodes[i];
        // Skipped nodes still count in the depth, so a named button at depth 2 below unnamed
        // containers is indented by four spaces.
        if (n.name.isEmpty() && n.description.isEmpty())
            continue; // a container a reader passes through
        text += QString(depths[i] * 2, u' ') + roleName(n.role) + QStringLiteral(": ") + n.name;
        if (!n.description.isEmpty())
            text += QStringLiteral(" (") + n.description + u')';
        text += u'\n';
    }
    return text;
}

} // namespace zorva::testing
