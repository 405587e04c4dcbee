// Rules about the app's sources that the compiler does not enforce, checked by reading the text.
//
// Waits (co_await):
//   temporary  Nothing with a destructor is created in the full expression of a co_await: GCC 12
//              destroys a lambda, or an object initialised from braces, twice when it is created
//              there. Every argument of the awaited call is a named value (a local, member or
//              parameter, `this`, a number, a boolean, `nullptr`, `std::move` of a name, or an
//              address), and the rest of the expression holds no braces, no lambda, no string
//              literal and no Qt value built in place.
//   guard      In a function that keeps a guard (a `ScreenGuard` or `QPointer` local), the first
//              statement to run after each wait tests that guard (`if (!alive) ...`,
//              `if (alive) ...`), returns, or ends the function. A wait whose result decides a
//              condition is bound to a local first. Member coroutines of the screens' folders that
//              go on after a wait must keep a guard.
// Text:
//   markup     Labels are `PlainLabel`s; rich text, HTML views and markup tool tips are built only
//              by the plain-text helpers (app/shell/plain_text.*), which escape what they insert.
#pragma once

#include <QList>
#include <QString>

namespace zorva::testing {

struct SourceFinding
{
    QString rule; // "temporary", "guard" or "markup"
    int line = 0; // 1-based
    QString detail;
};

// screenFile: the file belongs to a screen (the guard rule's last sentence applies).
QList<SourceFinding> checkSource(const QString &source, bool screenFile);

// "text.cpp:12: guard: ..." lines, one per finding.
QString describe(const QString &file, const QList<SourceFinding> &findings);

} // namespace zorva::testing
