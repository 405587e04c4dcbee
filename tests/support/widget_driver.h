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

// Fails the current test when there is no enabled, visible button with that key.
bool click(const QWidget *root, const QString &key);

// Replaces the text of the field with that key, as typed.
bool typeInto(const QWidget *root, const QString &key, const QString &text);

// Presses Enter in the field with that key.
bool pressEnter(const QWidget *root, const QString &key);

} // namespace zorva::testing
