// Reads the accessibility tree of a window as a screen reader would, through QAccessible (no
// AT-SPI bus needed), and finds what such a reader could not use.
#pragma once

#include <QAccessible>
#include <QList>
#include <QString>
#include <QStringList>

class QObject;

namespace zorva::testing {

struct AccessibleNode
{
    QString path; // role names from the root, e.g. "Client/Grouping/PushButton[Record]"
    QAccessible::Role role = QAccessible::NoRole;
    QString name;
    QString description;
    QAccessible::State state;
    QObject *object = nullptr;
};

// Every element under root's interface that a reader would list (invisible ones and their
// children left out), depth first in the tree's order.
QList<AccessibleNode> accessibleNodes(QObject *root);

// What a reader could not use: an interactive or focusable element without a name, any name or
// description made of the icon font's private-use code points, and a description that is markup
// (a literal tool tip read as such). Empty when all is well.
QStringList accessibilityProblems(QObject *root);

// "role: name (description)" per element, indented by depth: what a reader announces.
QString accessibleOutline(QObject *root);

// True when text holds a private-use code point (an icon glyph spelled out).
bool hasPrivateUse(const QString &text);

} // namespace zorva::testing
