// What a screen reader is told beyond what Qt's widgets say by themselves: icon glyphs that mean
// nothing are left out, buttons that act as tabs or radio buttons say so, and messages are announced.
#pragma once

#include <QAccessible>
#include <QString>

#include <functional>

class QWidget;

namespace zorva {

// Installs the app's accessibility factory (once; later calls do nothing).
void installAccessibility();

// widget (a label showing an icon glyph) is decoration: it is left out of the tree unless it is
// given an accessible name, which then says what the icon means.
void markDecorative(QWidget *widget);

// widget (a checkable button) is read with role instead of as a check box: PageTab for the entries
// of a navigation rail, RadioButton for one-of-many choices. Its checked state is read as selected.
void setAccessibleRole(QWidget *widget, QAccessible::Role role);

// Tells assistive technology that widget shows a message to be announced now (a toast, an error):
// an alert event with the widget's accessible name.
void announce(QWidget *widget);

// Sees every announcement's text as it is sent (tests: Qt sends accessibility events only while
// a reader is connected, which a test process has not).
void setAnnouncementWatcher(std::function<void(const QString &)> watcher);

} // namespace zorva
