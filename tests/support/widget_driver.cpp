/*
 * Drives widgets found by key under a root with simulated mouse and key events, returning false
 * when the target is missing. click() also requires the button to be visible and enabled; the text
 * field functions check just that the field exists.
 */
#include "widget_driver.h"

namespace zorva::testing {

bool clickable(const QWidget *root, const QString &key)
{
    auto *button = byKey<QAbstractButton>(root, key);
    return button && button->isVisible() && button->isEnabled();
}

bool click(const QWidget *root, const QString &key)
{
    if (!clickable(root, key))
        return false;
    auto *button = byKey<QAbstractButton>(root, key);
    QTest::mouseClick(button, Qt::LeftButton);
    return true;
}

bool typeInto(const QWidget *root, const QString &key, const QString &text)
{
    auto *field = byKey<QLineEdit>(root, key);
    if (!field)
        return false;
    field->setFocus();
    field->selectAll();
    // Empties the field even when text is empty, as keyClicks() would then type nothing.
    QTest::keyClick(field, Qt::Key_Backspace);
    QTest::keyClicks(field, text);
    return true;
}

bool pressEnter(const QWidget *root, const QString &key)
{
    auto *field = byKey<QLineEdit>(root, key);
    if (!field)
        return false;
    QTest::keyClick(field, Qt::Key_Return);
    return true;
}

} // namespace zorva::testing
