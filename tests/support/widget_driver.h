// Finding and driving widgets by their automation key (objectName), as a user would.
#pragma once

#include <QAbstractButton>
#include <QLineEdit>
#include <QTest>
#include <QWidget>

namespace zorva::testing {

// The visible-or-not widget with that key under root, or nullptr.
template <typename T = QWidget> T *byKey(const QWidget *root, const QString &key)
{
    return root->findChild<T *>(key);
}

// Whether there is an enabled, visible button with that key (what click needs). Wait on this, never
// on click itself: a retried click may press twice.
bool clickable(const QWidget *root, const QString &key);

// Clicks the enabled, visible button with that key; false when there is none.
bool click(const QWidget *root, const QString &key);

// Replaces the text of the field with that key, as typed.
bool typeInto(const QWidget *root, const QString &key, const QString &text);

// Presses Enter in the field with that key.
bool pressEnter(const QWidget *root, const QString &key);

} // namespace zorva::testing
