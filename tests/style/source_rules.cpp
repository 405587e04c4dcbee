/*
 * Scans C++ source as plain text and reports where it breaks three rules: no temporaries in an
 * awaited expression, a guard tested after a wait, and no Qt classes or calls that render markup.
 * checkSource builds one SourceScan, whose constructor masks the source and pairs its brackets
 * before a check runs. From then on the helpers pass around offsets into the masked text and jump
 * over bracketed parts through the shared m_match table. run() looks for markup first, then takes
 * the co_await positions one by one, and the findings gather in m_findings; describe turns them
 * into lines of text.
 */
#include "source_rules.h"

#include <QRegularExpression>
#include <QStringList>

#include <algorithm>
#include <functional>

namespace zorva::testing {

namespace {

bool isIdent(QChar c)
{
    return c.isLetterOrNumber() || c == u'_';
}

// The source with comments, preprocessor lines and the insides of string and character literals
// blanked (line breaks kept, so positions and line numbers stay): what is left is code, and a
// literal shows as its quotes around blanks.
QString maskSource(const QString &s)
{
    // Blanks go into the copy while the tests read the untouched s, so a look back at s[i - 1] or
    // s[j - 1] sees the real character.
    QString out = s;
    const qsizetype n = s.size();
    auto blank = [&](qsizetype from, qsizetype to) {
        for (qsizetype k = from; k < to && k < n; ++k) {
            if (out[k] != u'\n')
                out[k] = u' ';
        }
    };
    qsizetype i = 0;
    bool lineStart = true;
    while (i < n) {
        const QChar c = s[i];
        // A # counts only when nothing but white space stands before it on its line. A line break
        // after a backslash does not end the directive, so a macro of several lines is blanked
        // whole.
        if (lineStart && c == u'#') { // a preprocessor line, with its continuations
            qsizetype j = i;
            while (j < n && !(s[j] == u'\n' && s[j - 1] != u'\\'))
                ++j;
            blank(i, j);
            i = j;
            continue;
        }
        if (c == u'\n') {
            lineStart = true;
            ++i;
            continue;
        }
        if (!c.isSpace())
            lineStart = false;
        if (c == u'/' && i + 1 < n && s[i + 1] == u'/') {
            // The line break itself is left for the main loop, which needs it to set lineStart
            // again.
            qsizetype j = s.indexOf(u'\n', i);
            j = j < 0 ? n : j;
            blank(i, j);
            i = j;
        } else if (c == u'/' && i + 1 < n && s[i + 1] == u'*') {
            qsizetype j = s.indexOf(QStringLiteral("*/"), i + 2);
            j = j < 0 ? n : j + 2;
            blank(i, j);
            i = j;
        } else if (c == u'R' && i + 1 < n && s[i + 1] == u'"' &&
                   (i == 0 || !isIdent(s[i - 1]) || s[i - 1] == u'u' || s[i - 1] == u'L' ||
                    s[i - 1] == u'8')) {
            const qsizetype open = s.indexOf(u'(', i + 2);
            if (open < 0)
                break;
            // A raw string ends at its own delimiter, not at the next quote: for R"x(a"b)x" the
            // text searched for is )x". The opening and closing quotes stay, so the literal still
            // shows as one.
            const QString delimiter = u')' + s.mid(i + 2, open - i - 2) + u'"';
            qsizetype j = s.indexOf(delimiter, open);
            j = j < 0 ? n : j + delimiter.size();
            blank(i + 2, j - 1);
            i = j;
        } else if (c == u'"' || (c == u'\'' && !(i > 0 && s[i - 1].isDigit()))) {
            qsizetype j = i + 1;
            while (j < n && s[j] != c) {
                // A backslash takes the next character with it, so an escaped quote does not end
                // the literal.
                if (s[j] == u'\\')
                    ++j;
                ++j;
            }
            blank(i + 1, j);
            i = j + 1;
        } else {
            ++i;
        }
    }
    return out;
}

struct Block
{
    qsizetype open, close;
};

// Holds one masked source and the findings made on it. The methods rely on m_match being filled,
// which the constructor does.
class SourceScan
{
public:
    SourceScan(const QString &source, bool screenFile) : m(maskSource(source)), m_screenFile(screenFile)
    {
        matchBrackets();
    }

    QList<SourceFinding> run()
    {
        checkMarkup();
        // Masking has removed comments and literals, so a match here is the keyword in code.
        static const QRegularExpression await(QStringLiteral("\\bco_await\\b"));
        auto it = await.globalMatch(m);
        QList<qsizetype> waits;
        while (it.hasNext())
            waits.append(it.next().capturedStart());
        QList<qsizetype> guardlessReported;
        for (qsizetype p : waits) {
            checkTemporaries(p);
            // Without a recognised function body around it, a wait is checked for temporaries
            // alone, since there is no place to look for guards.
            const qsizetype body = functionBodyAround(p);
            if (body < 0)
                continue;
            const QStringList guards = guardsOf(body);
            // A name with "::" is a member defined outside its class, such as Foo::load. For a
            // lambda functionName gives an empty string, so lambdas without a guard are not
            // reported here.
            const bool member = functionName(body).contains(QLatin1String("::"));
            if (guards.isEmpty()) {
                // One finding per function is enough: the cure is to add a guard, and after that
                // the other waits go through checkGuard.
                if (member && m_screenFile && !guardlessReported.contains(body) && goesOnAfter(p, body)) {
                    guardlessReported.append(body);
                    add(QStringLiteral("guard"), p,
                        QStringLiteral("%1 goes on after a wait but keeps no guard").arg(functionName(body)));
                }
                continue;
            }
            checkGuard(p, body, guards);
        }
        return m_findings;
    }

private:
    // --- positions and brackets -------------------------------------------------------------

    void matchBrackets()
    {
        // -1 marks a position that is no bracket or has no partner, so the callers test for it
        // before they jump.
        m_match.fill(-1, m.size());
        QList<qsizetype> stack;
        for (qsizetype i = 0; i < m.size(); ++i) {
            const QChar c = m[i];
            if (c == u'(' || c == u'[' || c == u'{') {
                stack.append(i);
            } else if (c == u')' || c == u']' || c == u'}') {
                if (stack.isEmpty())
                    continue;
                const qsizetype o = stack.takeLast();
                // Both directions are stored, so the table can be walked either way. In "f(a[0])"
                // position 1 holds 6 and 6 holds 1, while 3 holds 5 and 5 holds 3.
                m_match[o] = i;
                m_match[i] = o;
            }
        }
    }

    // Works on the masked text because masking keeps the line breaks; the result is the line in
    // the source, counted from 1.
    int lineOf(qsizetype pos) const { return int(m.left(pos).count(u'\n')) + 1; }

    void add(const QString &rule, qsizetype pos, const QString &detail)
    {
        const SourceFinding finding{rule, lineOf(pos), detail};
        // The same statement can be reached by several paths, for example through a loop's next
        // turn and again after it, so an equal finding is kept once.
        const bool known = std::any_of(m_findings.cbegin(), m_findings.cend(), [&](const SourceFinding &f) {
            return f.rule == finding.rule && f.line == finding.line && f.detail == finding.detail;
        });
        if (!known)
            m_findings.append(finding);
    }

    // Gives m.size() when only white space is left, so callers must check before they read m[i].
    qsizetype skipSpace(qsizetype i) const
    {
        while (i < m.size() && m[i].isSpace())
            ++i;
        return i;
    }

    // Gives -1 when nothing but white space comes before.
    qsizetype prevNonSpace(qsizetype i) const
    {
        while (i >= 0 && m[i].isSpace())
            --i;
        return i;
    }

    // Asked just before the parenthesis of "while (x)" it gives "while". It gives an empty string
    // when the nearest character is no part of an identifier, such as the ] of a lambda.
    QString wordBefore(qsizetype i) const // the identifier that ends at or before i
    {
        i = prevNonSpace(i);
        qsizetype e = i + 1;
        while (i >= 0 && isIdent(m[i]))
            --i;
        return m.mid(i + 1, e - i - 1);
    }

    QString wordAt(qsizetype i) const
    {
        i = skipSpace(i);
        qsizetype e = i;
        while (e < m.size() && isIdent(m[e]))
            ++e;
        return m.mid(i, e - i);
    }

    // Words that may stand before a parenthesis without naming a function. They let the callers
    // tell "if (x) {" from "f(x) {".
    static bool isControl(const QString &word)
    {
        static const QStringList words{"if",    "for",    "while",     "switch",
                                       "catch", "return", "co_return", "co_await"};
        return words.contains(word);
    }

    // --- functions -------------------------------------------------------------------------

    // Whether the brace at open starts a function's (or lambda's) body.
    bool isFunctionBody(qsizetype open) const
    {
        qsizetype k = prevNonSpace(open - 1);
        // Trailing return type, qualifiers.
        static const QRegularExpression tail(QStringLiteral(
            "\\)\\s*(const\\s*)?(noexcept\\s*)?(override\\s*)?(final\\s*)?(->\\s*[\\w:<>, ]+)?$"));
        // Only the last 201 characters up to k are matched, which keeps the backward search short.
        // The pattern is tied to the end, so the parenthesis it finds belongs to this brace.
        const QString before =
            m.mid(std::max<qsizetype>(0, k - 200), k - std::max<qsizetype>(0, k - 200) + 1);
        const auto match = tail.match(before);
        if (!match.hasMatch())
            return false;
        // Turns the match's offset in the window back into one in m. For "void f(int) const {" k
        // is 16, the window has 17 characters and the match starts at 10, so close is 16 - 7 + 1 =
        // 10, the closing parenthesis.
        const qsizetype close = k - (before.size() - match.capturedStart()) + 1;
        if (m[close] != u')' || m_match[close] < 0)
            return false;
        const QString name = wordBefore(m_match[close] - 1);
        if (isControl(name))
            return false;
        // A lambda's parameters follow its capture list; a function's follow its name.
        return !name.isEmpty() || m[prevNonSpace(m_match[close] - 1)] == u']';
    }

    qsizetype functionBodyAround(qsizetype pos) const
    {
        // Innermost enclosing brace that is a function body.
        for (qsizetype i = pos; i >= 0; --i) {
            // A block that ended before pos has its partner before pos too and is passed over.
            // Walking outwards makes the first hit the innermost one.
            if (m[i] == u'{' && m_match[i] > pos && isFunctionBody(i))
                return i;
        }
        return -1;
    }

    // Steps back over qualifiers and a trailing return type to the parameter list, then reads the
    // name before it, with :: and ~ as parts: "Foo::bar(int) const {" gives "Foo::bar".
    QString functionName(qsizetype body) const
    {
        qsizetype k = prevNonSpace(body - 1);
        // Back to the parameter list's closing parenthesis.
        while (k >= 0 && m[k] != u')')
            --k;
        if (k < 0 || m_match[k] < 0)
            return {};
        qsizetype e = prevNonSpace(m_match[k] - 1) + 1;
        qsizetype b = e - 1;
        while (b >= 0 && (isIdent(m[b]) || m[b] == u':' || m[b] == u'~'))
            --b;
        return m.mid(b + 1, e - b - 1);
    }

    // The body of f without the bodies of functions nested in it.
    QString ownText(qsizetype body) const
    {
        // The copy keeps its length, so position k in m is k - body in text.
        QString text = m.mid(body, m_match[body] - body + 1);
        for (qsizetype i = body + 1; i < m_match[body]; ++i) {
            if (m[i] == u'{' && m_match[i] > 0 && isFunctionBody(i)) {
                for (qsizetype k = i; k <= m_match[i]; ++k)
                    text[k - body] = u' ';
                // Goes on behind the nested body; functions inside it are blanked already.
                i = m_match[i];
            }
        }
        return text;
    }

    // Collects the names of ScreenGuard and QPointer variables that are initialised with ( or {,
    // such as self in "QPointer<Foo> self(this)". Because ownText is searched, a guard declared in
    // an inner lambda does not count for the outer function.
    QStringList guardsOf(qsizetype body) const
    {
        static const QRegularExpression declared(
            QStringLiteral("\\b(?:ScreenGuard|QPointer(?:\\s*<[^>;]*>)?)\\s+(\\w+)\\s*[({]"));
        QStringList names;
        auto it = declared.globalMatch(ownText(body));
        while (it.hasNext())
            names.append(it.next().captured(1));
        return names;
    }

    // --- the temporary rule ----------------------------------------------------------------

    // The full expression around the co_await at p: from the statement or condition start to its
    // end, through the calls it is an argument of.
    std::pair<qsizetype, qsizetype> expressionAround(qsizetype p) const
    {
        qsizetype b = p - 1;
        // Counts the brackets opened before the wait and still open there; the forward scan has to
        // pass as many closing ones. In "x = g(co_await f(a), b);" it becomes 1, the ) of g takes
        // it back to 0, and the scan ends at the semicolon.
        int enclosingCalls = 0;
        for (; b >= 0; --b) {
            const QChar c = m[b];
            if ((c == u')' || c == u']') && m_match[b] >= 0) {
                if (c == u')' && isControl(wordBefore(m_match[b] - 1)))
                    break; // the end of an if's or a loop's head: the statement starts after it
                b = m_match[b];
            } else if (c == u'(' || c == u'[') {
                // The parenthesis of an if or a loop bounds the expression, but those after return
                // and co_return only group it, so the scan goes on through them.
                if (c == u'(' && isControl(wordBefore(b - 1)) &&
                    wordBefore(b - 1) != QLatin1String("return") &&
                    wordBefore(b - 1) != QLatin1String("co_return"))
                    break;
                ++enclosingCalls;
            } else if (c == u';' || c == u'{') {
                break;
            } else if (c == u'}') {
                // The end of a block before this statement, unless it closes braces within it.
                if (m.mid(b + 1, m.indexOf(u'\n', b) - b - 1).trimmed().isEmpty())
                    break;
                if (m_match[b] >= 0)
                    b = m_match[b];
            }
        }
        qsizetype e = p;
        for (; e < m.size(); ++e) {
            const QChar c = m[e];
            if ((c == u'(' || c == u'[' || c == u'{') && m_match[e] > e) {
                e = m_match[e];
            } else if (c == u')' || c == u']' || c == u'}') {
                if (enclosingCalls == 0)
                    break;
                --enclosingCalls;
            } else if (c == u';') {
                break;
            }
        }
        // b stands on the character that stopped the scan, or at -1 at the start of the text, so
        // the range begins one after it. The end is not part of the range.
        return {b + 1, e};
    }

    // The awaited operand at p: [start, end) of "name(args).name(args)...".
    struct Operand
    {
        qsizetype start = 0, end = 0;
        QList<std::pair<qsizetype, qsizetype>> argumentLists; // inside the parentheses
    };

    // Follows a chain of names and calls. For "co_await api.get(id).json()" it steps over api,
    // notes the list holding id, then the empty list of json, and stops where no . or -> follows.
    Operand operandAt(qsizetype p) const
    {
        Operand op;
        qsizetype i = skipSpace(p + int(qstrlen("co_await")));
        op.start = i;
        while (i < m.size()) {
            qsizetype e = i;
            while (e < m.size() && (isIdent(m[e]) || m[e] == u':'))
                ++e;
            if (e < m.size() && m[e] == u'<') { // template arguments
                // Nested template arguments are counted, so the scan ends at the > that closes the
                // first <.
                int depth = 0;
                for (; e < m.size(); ++e) {
                    depth += m[e] == u'<';
                    depth -= m[e] == u'>';
                    if (depth == 0) {
                        ++e;
                        break;
                    }
                }
            }
            if (e == i && m[i] != u'(')
                break;
            e = skipSpace(e);
            // A loop, because the result of a call may be called again, as in f(a)(b); each list
            // is kept for checking.
            while (e < m.size() && m[e] == u'(' && m_match[e] > e) {
                op.argumentLists.append({e + 1, m_match[e]});
                e = skipSpace(m_match[e] + 1);
            }
            i = e;
            if (m.mid(i, 2) == QLatin1String("->"))
                i = skipSpace(i + 2);
            else if (i < m.size() && m[i] == u'.')
                i = skipSpace(i + 1);
            else
                break;
        }
        op.end = i;
        return op;
    }

    // Splits at the commas of the outer level only: "a, g(b, c)" gives "a" and "g(b, c)".
    // Bracketed parts are jumped over as a whole.
    QStringList splitArguments(qsizetype from, qsizetype to) const
    {
        QStringList args;
        qsizetype start = from;
        for (qsizetype i = from; i < to; ++i) {
            if ((m[i] == u'(' || m[i] == u'[' || m[i] == u'{') && m_match[i] > i && m_match[i] < to)
                i = m_match[i];
            else if (m[i] == u',') {
                args.append(m.mid(start, i - start).trimmed());
                start = i + 1;
            }
        }
        const QString last = m.mid(start, to - start).trimmed();
        // An empty list gives no arguments at all; an empty last piece is kept only when a comma
        // came before it.
        if (!last.isEmpty() || !args.isEmpty())
            args.append(last);
        return args;
    }

    // Accepts a name with member access, optionally behind &, * or !, a std::move of such a name,
    // or a number. So id, &out, a->b and -5 pass, while f(x), a + b and a string literal do not.
    static bool isNamedValue(const QString &arg)
    {
        static const QRegularExpression named(
            QStringLiteral("^(?:std::move\\(\\s*[A-Za-z_]\\w*(?:\\s*(?:\\.|->|::)\\s*[A-Za-z_]\\w*)*\\s*\\)"
                           "|[&*!]*\\s*[A-Za-z_]\\w*(?:\\s*(?:\\.|->|::)\\s*[A-Za-z_]\\w*)*"
                           "|-?[0-9][\\w.']*)$"));
        return named.match(arg).hasMatch();
    }

    void checkTemporaries(qsizetype p)
    {
        const Operand op = operandAt(p);
        for (const auto &[from, to] : op.argumentLists) {
            for (const QString &arg : splitArguments(from, to)) {
                if (!isNamedValue(arg))
                    add(QStringLiteral("temporary"), p,
                        QStringLiteral("awaited call's argument \"%1\" is not a named value")
                            .arg(arg.simplified()));
            }
        }
        const auto [b, e] = expressionAround(p);
        // The operand is blanked in this copy, so what its arguments already reported is not found
        // a second time by the patterns below.
        QString rest = m.mid(b, e - b);
        for (qsizetype k = op.start; k < op.end; ++k) // the operand was checked above
            rest[k - b] = u' ';
        // A [ counts as a lambda only at the start, after an operator, an opening parenthesis or a
        // comma, or after return, so an index like a[i] passes. String literals are still visible
        // here because masking keeps their quotes. Names starting with QCoro are left out of the
        // Qt pattern.
        static const QList<std::pair<QRegularExpression, QString>> forbidden{
            {QRegularExpression(QStringLiteral("[{}]")), QStringLiteral("braces")},
            {QRegularExpression(QStringLiteral("(?:^|[(,=!&|?:]|\\breturn)\\s*\\[")),
             QStringLiteral("a lambda")},
            {QRegularExpression(QStringLiteral("\"")), QStringLiteral("a string literal")},
            {QRegularExpression(QStringLiteral("\\bQ(?!Coro\\b)[A-Z]\\w*\\s*(?:::\\s*\\w+\\s*)?[({]")),
             QStringLiteral("a Qt value built in place")},
            {QRegularExpression(QStringLiteral("\\.\\s*arg\\s*\\(|\\btr\\s*\\(")),
             QStringLiteral("a text built in place")},
            {QRegularExpression(QStringLiteral(
                 "\\bstd::make_\\w+|\\bstd::(?:function|string|vector|optional)\\s*(?:<[^;]*?>)?\\s*[({]")),
             QStringLiteral("a standard object built in place")},
        };
        for (const auto &[pattern, what] : forbidden) {
            if (pattern.match(rest).hasMatch())
                add(QStringLiteral("temporary"), p, QStringLiteral("%1 in a co_await expression").arg(what));
        }
    }

    // --- the guard rule --------------------------------------------------------------------

    // Where the statement holding the wait at p ends (its ';'), and whether the wait stands in a
    // condition or a call instead of a statement of its own.
    qsizetype statementEnd(qsizetype p, bool *nested) const
    {
        *nested = false;
        for (qsizetype b = p - 1; b >= 0; --b) {
            const QChar c = m[b];
            if ((c == u')' || c == u']' || c == u'}') && m_match[b] >= 0 && m_match[b] < b) {
                // In "if (ok) co_await f();" the parenthesis closes the head before the wait, so
                // the wait is a statement of its own and not nested.
                if (c == u')' && isControl(wordBefore(m_match[b] - 1)))
                    break;
                if (c == u'}')
                    break;
                b = m_match[b];
            } else if (c == u'(') {
                // Closed brackets were jumped over, so a ( met here is still open around the wait,
                // as in "if (co_await f())" or "g(co_await f())". One after return or co_return
                // only groups the value and does not count.
                const QString w = wordBefore(b - 1);
                if (w != QLatin1String("co_return") && w != QLatin1String("return"))
                    *nested = true;
            } else if (c == u';' || c == u'{' || c == u'}') {
                break;
            }
        }
        qsizetype e = p;
        while (e < m.size() && m[e] != u';') {
            // Jumping over brackets keeps a semicolon inside a lambda argument from ending the
            // statement too early.
            if ((m[e] == u'(' || m[e] == u'[' || m[e] == u'{') && m_match[e] > e)
                e = m_match[e];
            else if (m[e] == u')' || m[e] == u'}')
                return e; // the wait ends a condition
            ++e;
        }
        return e;
    }

    // Compares the whole word after any white space, so "elsewhere" is not taken for "else".
    bool startsWithWord(qsizetype i, const char *word) const { return wordAt(i) == QLatin1String(word); }

    // Past a statement that starts at i (a block, a braceless statement, an if with its else).
    qsizetype skipStatement(qsizetype i) const
    {
        i = skipSpace(i);
        if (i >= m.size())
            return i;
        // The result is the position just past the statement, here past the closing brace and at
        // the end past the semicolon, so calls can be chained.
        if (m[i] == u'{')
            return m_match[i] + 1;
        const QString w = wordAt(i);
        if (w == QLatin1String("if") || w == QLatin1String("for") || w == QLatin1String("while") ||
            w == QLatin1String("switch")) {
            const qsizetype paren = m.indexOf(u'(', i);
            qsizetype after = skipStatement(m_match[paren] + 1);
            // The 4 is the length of "else". What follows may be another if, so a whole else-if
            // chain is skipped through the recursion.
            if (w == QLatin1String("if") && startsWithWord(after, "else"))
                after = skipStatement(skipSpace(after) + 4);
            return after;
        }
        if (w == QLatin1String("try")) {
            qsizetype after = skipStatement(skipSpace(i) + 3);
            // The handlers belong to the try statement, so they are skipped with it.
            while (startsWithWord(after, "catch")) {
                const qsizetype paren = m.indexOf(u'(', skipSpace(after));
                after = skipStatement(m_match[paren] + 1);
            }
            return after;
        }
        qsizetype e = i;
        while (e < m.size() && m[e] != u';') {
            if ((m[e] == u'(' || m[e] == u'[' || m[e] == u'{') && m_match[e] > e)
                e = m_match[e];
            ++e;
        }
        return e + 1;
    }

    // The statements that can run next after a statement that ended just before i; none when the
    // function ends there.
    void nextStatements(qsizetype i, qsizetype body, QList<qsizetype> &out, int depth = 0) const
    {
        // The walk can come back to where it was: the end of an empty loop body leads to its
        // start, which is that same closing brace. The depth limit ends such a circle.
        if (depth > 20)
            return;
        i = skipSpace(i);
        if (i >= m.size())
            return;
        if (startsWithWord(i, "else")) { // the other branch of the if this statement belongs to
            nextStatements(skipStatement(skipSpace(i) + 4), body, out, depth + 1);
            return;
        }
        if (m[i] != u'}') {
            out.append(i);
            return;
        }
        const qsizetype open = m_match[i];
        // Reaching the function's own closing brace adds nothing, which tells the callers that no
        // statement follows on this path.
        if (open < 0 || open == body)
            return; // the end of the function
        const qsizetype k = prevNonSpace(open - 1);
        // At the end of a try block two ways go on. The wait may have thrown, so the first
        // statement of each handler can be next, and otherwise the code after the last handler is.
        if (wordBefore(open - 1) == QLatin1String("try")) {
            qsizetype after = i + 1;
            while (startsWithWord(after, "catch")) {
                const qsizetype paren = m.indexOf(u'(', skipSpace(after));
                const qsizetype handler = skipSpace(m_match[paren] + 1);
                nextStatements(handler + 1, body, out, depth + 1);
                after = m_match[handler] + 1;
            }
            nextStatements(after, body, out, depth + 1);
            return;
        }
        if (k >= 0 && m[k] == u')' && m_match[k] >= 0) {
            const QString w = wordBefore(m_match[k] - 1);
            // A loop adds its first statement and, through the call at the end, the code after it.
            // For "while (run) { co_await f(); } done();" the wait is followed by itself and by
            // done().
            if (w == QLatin1String("for") || w == QLatin1String("while")) {
                nextStatements(open + 1, body, out, depth + 1); // the loop's next turn
            } else if (w == QLatin1String("catch")) {
                // Only one handler runs, so the remaining ones are skipped before looking for the
                // next statement.
                qsizetype after = i + 1;
                while (startsWithWord(after, "catch")) {
                    const qsizetype paren = m.indexOf(u'(', skipSpace(after));
                    after = skipStatement(m_match[paren] + 1);
                }
                nextStatements(after, body, out, depth + 1);
                return;
            } else if (!isControl(w) && isFunctionBody(open)) {
                return; // the end of a nested function
            }
        }
        // The block of an if, an else or a plain scope: control goes on behind its brace, and an
        // else found there is skipped at the top.
        nextStatements(i + 1, body, out, depth + 1);
    }

    void checkNext(qsizetype i, qsizetype body, const QStringList &guards, qsizetype wait, int depth = 0)
    {
        // Works in turns with checkStatement. The depth is passed along both ways, so a loop made
        // of log lines alone also ends at the limit in nextStatements.
        QList<qsizetype> next;
        nextStatements(i, body, next, depth);
        for (qsizetype statement : next)
            checkStatement(statement, body, guards, wait, depth);
    }

    void checkStatement(qsizetype i, qsizetype body, const QStringList &guards, qsizetype wait, int depth)
    {
        const QString w = wordAt(i);
        if (w == QLatin1String("co_return") || w == QLatin1String("return"))
            return;
        if (w.startsWith(QLatin1String("qC")) && m.mid(skipSpace(i) + w.size(), 1) == QLatin1String("(")) {
            // A log line with the wait's own values touches nothing of the screen.
            checkNext(skipStatement(i), body, guards, wait, depth + 1);
            return;
        }
        const qsizetype end = skipStatement(i);
        // Names like _x and m_x and the word this stand for use of the object, which may be gone
        // after the wait.
        static const QRegularExpression member(QStringLiteral("\\b(?:_[a-z]\\w*|m_\\w+|this)\\b"));
        const QString statement = m.mid(i, end - i);
        if (statement.contains(QLatin1String("co_await")) && !member.match(statement).hasMatch())
            return; // another wait on local values: the check follows that one
        if (w == QLatin1String("if")) {
            const qsizetype paren = m.indexOf(u'(', i);
            QString condition = m.mid(paren + 1, m_match[paren] - paren - 1).trimmed();
            // Leading ! and ( are dropped, so "if (!self || done)" is compared from "self || done"
            // on. A guard that comes later in the condition is not accepted.
            while (condition.startsWith(u'!') || condition.startsWith(u'('))
                condition = condition.mid(1).trimmed();
            for (const QString &g : guards) {
                // The character after the name must not continue it, or a guard called self would
                // be matched by selfish.
                if (condition.startsWith(g) &&
                    (condition.size() == g.size() || !isIdent(condition[g.size()])))
                    return;
            }
        }
        // The finding is placed at the wait, and the text names the line of the statement that
        // lacks the test.
        add(QStringLiteral("guard"), wait,
            QStringLiteral("the first statement after this wait (line %1) does not test %2")
                .arg(lineOf(skipSpace(i)))
                .arg(guards.join(QLatin1String(" or "))));
    }

    void checkGuard(qsizetype p, qsizetype body, const QStringList &guards)
    {
        bool nested = false;
        const qsizetype end = statementEnd(p, &nested);
        // Inside a larger expression the rest of it runs straight after the wait, with no
        // statement between them where a guard could be tested.
        if (nested) {
            add(QStringLiteral("guard"), p,
                QStringLiteral(
                    "a wait inside a condition or a call: bind its result to a local and test the guard"));
            return;
        }
        if (end < m.size() && m[end] != u';')
            return; // reported as nested
        // A wait that returns its result directly has no statement after it.
        qsizetype s = p - 1;
        // Steps back to the end of the previous statement or the start of the block, so that the
        // word after it tells how this statement begins.
        while (s >= 0 && m[s] != u';' && m[s] != u'{' && m[s] != u'}')
            --s;
        if (wordAt(s + 1) == QLatin1String("co_return"))
            return;
        checkNext(end + 1, body, guards, p);
    }

    // Whether anything can run after the wait at p before the function ends.
    bool goesOnAfter(qsizetype p, qsizetype body) const
    {
        bool nested = false;
        const qsizetype end = statementEnd(p, &nested);
        // The surrounding condition or call still has to run after the wait, so this counts as
        // going on.
        if (nested)
            return true;
        QList<qsizetype> next;
        nextStatements(end + 1, body, next);
        // A co_return as the next statement does not count as going on, and an empty list gives
        // false.
        return std::any_of(next.cbegin(), next.cend(),
                           [this](qsizetype statement) { return !startsWithWord(statement, "co_return"); });
    }

    // --- the markup rule -------------------------------------------------------------------

    void checkMarkup()
    {
        // These patterns run over the masked text, so a class named in a comment or a string gives
        // no finding.
        static const QList<std::pair<QRegularExpression, QString>> forbidden{
            {QRegularExpression(QStringLiteral("\\bnew\\s+QLabel\\b")),
             QStringLiteral("a QLabel guesses rich text: use PlainLabel")},
            {QRegularExpression(QStringLiteral("\\bpublic\\s+QLabel\\b")),
             QStringLiteral("derive labels from PlainLabel")},
            {QRegularExpression(QStringLiteral("\\bQt::(?:RichText|AutoText)\\b")),
             QStringLiteral("rich text outside the plain-text helpers")},
            {QRegularExpression(
                 QStringLiteral("\\b(?:setHtml|insertHtml|QTextBrowser|QTextEdit|QMessageBox|QToolTip)\\b")),
             QStringLiteral("a view that renders markup")},
        };
        for (const auto &[pattern, what] : forbidden) {
            auto it = pattern.globalMatch(m);
            while (it.hasNext())
                add(QStringLiteral("markup"), it.next().capturedStart(), what);
        }
    }

    // The masked source, of the same length as the original; all positions in this class are
    // offsets into it.
    QString m;
    // Switches on the report about members that go on after a wait without a guard. The other
    // checks run either way.
    bool m_screenFile;
    // For each bracket the position of its partner, otherwise -1.
    QList<qsizetype> m_match;
    QList<SourceFinding> m_findings;
};

} // namespace

QList<SourceFinding> checkSource(const QString &source, bool screenFile)
{
    // A new scanner for each call, so no findings carry over from one source to the next.
    return SourceScan(source, screenFile).run();
}

QString describe(const QString &file, const QList<SourceFinding> &findings)
{
    QStringList lines;
    // Rule and detail go in through one arg call, so a percent sign in the rule cannot be taken
    // for a place marker of the detail. No findings give an empty string.
    for (const SourceFinding &f : findings)
        lines.append(QStringLiteral("%1:%2: %3: %4").arg(file).arg(f.line).arg(f.rule, f.detail));
    return lines.join(u'\n');
}

} // namespace zorva::testing
