// The app's sources keep the rules of tests/style/source_rules.h; the checker itself is tested on
// small snippets that break and keep each rule.
#include "source_rules.h"

#include <QDebug>
#include <QDirIterator>
#include <QFile>
#include <QTest>

using namespace zorva::testing;

// Two tests lean on the same checkSource. The table test proves on snippets that it reports a
// broken rule and stays quiet on kept ones; the scan then runs it over the real sources, where a
// clean result means something only because the snippets pass.
class TestSourceRules : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test calls this first and then runs checkerFindsBrokenRules once per row. A snippet is
    // only text handed to the checker and is not compiled, so its undeclared names do no harm. To
    // extend a rule, add a row that breaks it and a near twin that keeps it.
    void checkerFindsBrokenRules_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<bool>("screenFile");
        QTest::addColumn<QString>("rule"); // the rule broken, or empty when the snippet keeps them all

        // The rows default to screen code, the stricter setting; a row for other code passes false
        // as its last argument.
        const auto row = [](const char *name, const char *source, const char *rule, bool screen = true) {
            QTest::newRow(name) << QString::fromUtf8(source) << screen << QString::fromUtf8(rule);
        };
        // Temporaries in the awaited expression.
        row("lambda argument", "Task<> f() { co_await run([x] { use(x); }); }", "temporary");
        row("braced argument", "Task<> f() { co_await send({}); }", "temporary");
        row("braced aggregate", "Task<> f() { co_await send(Call{a, b}); }", "temporary");
        row("string literal", "Task<> f() { co_await call(\"probe\"); }", "temporary");
        row("QStringLiteral", "Task<> f() { co_await api().create(QStringLiteral(\"x\")); }", "temporary");
        row("built text", "Task<> f() { co_await api().get(path.arg(id)); }", "temporary");
        row("call result", "Task<> f() { co_await api().rename(id, m_edit->text()); }", "temporary");
        row("factory", "Task<> f() { const auto r = co_await send(ApiCall::get(path)); }", "temporary");
        // Here and in the next row the temporary stands outside the awaited call but within the
        // same full expression, so it still lives across the wait and counts.
        row("string around the wait", "Task<> f() { show(QString(\"a\") + co_await name()); }", "temporary");
        row("std::function around", "Task<> f() { use(std::function<void()>(g), co_await x()); }",
            "temporary");
        row("named values", "Task<> f() { co_await api().move(id, &target, std::move(list), 3, this->x); }",
            "");
        row("sleep", "Task<> f() { co_await QCoro::sleepFor(1s); }", "");
        row("signal", "Task<> f() { auto a = co_await awaitSignal(menu, &QMenu::aboutToHide); }", "");
        // The words co_await inside a comment and inside a string must not be taken for waits. The
        // \n after the comment matters: without it the rest of the snippet would be comment too,
        // and the row would test nothing.
        row("comment and literal elsewhere",
            "Task<> f() { // co_await g(\"x\")\n const QString s = \"co_await {\";\n"
            "co_await g(s); }",
            "");
        // The guard.
        row("member after the wait",
            "Task<> S::f() { ScreenGuard alive(this); auto v = co_await api().get(); _v = v; }", "guard");
        // The negative test leaves the coroutine, so it covers everything after it; the positive
        // test in the next row covers only the statement it controls.
        row("guard tested",
            "Task<> S::f() { ScreenGuard alive(this); auto v = co_await api().get(); if (!alive) co_return; "
            "_v = v; }",
            "");
        row("guard tested positively",
            "Task<> S::f() { QPointer<D> open(d); auto v = co_await x(); if (open) open->done(v); }", "");
        row("wait in a condition",
            "Task<> S::f() { ScreenGuard alive(this); if (!co_await api().ok(id)) co_return; }", "guard");
        row("wait as the last statement", "Task<> S::f() { ScreenGuard alive(this); co_await x(); }", "");
        row("returned wait", "Task<int> S::f() { ScreenGuard alive(this); co_return co_await x(); }", "");
        // When x() throws, the handler is the first code to run after the wait, so the test behind
        // the try block comes too late for _error.
        row("catch handler touches the screen",
            "Task<> S::f() { ScreenGuard alive(this); try { v = co_await x(); } catch (const E &e) { _error "
            "= e; }"
            " if (!alive) co_return; }",
            "guard");
        // The log line ahead of the test is accepted: it reads only the exception, not the screen.
        row("catch handler tests the guard",
            "Task<> S::f() { ScreenGuard alive(this); try { v = co_await x(); } catch (const E &e) {"
            " qCWarning(lc) << e.what(); if (!alive) co_return; _error = e; } if (!alive) co_return; use(v); "
            "}",
            "");
        // The reverse of the handler case: the handler tests the guard, but when x() returns
        // normally control skips it and reaches m_last untested.
        row("after the try block",
            "Task<> S::f() { ScreenGuard alive(this); try { v = co_await x(); } catch (const E &e) {"
            " if (!alive) co_return; } m_last = v; }",
            "guard");
        // After the wait control goes back to the top of the body: the turn with n = 3 waits, then
        // n becomes 2 and _n is written with no test between. The test behind the loop covers only
        // the way out.
        row("loop's next turn",
            "Task<> S::f() { ScreenGuard alive(this); for (int n = 3; n > 0; --n) { _n = n; co_await t(); }"
            " if (!alive) co_return; }",
            "guard");
        row("loop tests first",
            "Task<> S::f() { ScreenGuard alive(this); for (int n = 3; n > 0; --n) { if (!alive) co_return; "
            "_n = n;"
            " co_await t(); } if (!alive) co_return; go(); }",
            "");
        // No guard is needed, since each branch ends with its wait and nothing follows the if. The
        // next row adds one statement after it, which runs after either wait.
        row("branches of an if",
            "Task<> S::f() { if (v == QLatin1String(\"a\")) co_await a(); else co_await b(); }", "");
        row("statement after the branches",
            "Task<> S::f() { if (v == 1) co_await a(); else co_await b(); m_done = true; }", "guard");
        // One test may serve two waits as long as the second expression touches nothing of the
        // object; the next row passes _id to it and so reads a member before any test.
        row("two waits in a row",
            "Task<> S::f() { ScreenGuard alive(this); auto a = co_await x(); auto b = co_await y(); if "
            "(!alive)"
            " co_return; _v = a + b; }",
            "");
        row("second wait reads a member",
            "Task<> S::f() { ScreenGuard alive(this); auto a = co_await x(); auto b = co_await y(_id); }",
            "guard");
        row("declared optional", "Task<> f() { std::optional<QString> p = co_await g(id); }", "");
        // This row and the next have the same shape, a wait and then a call without a guard; only
        // the screenFile flag makes the first one a finding.
        row("screen member without a guard", "Task<> S::f() { co_await x(); redraw(); }", "guard");
        row("service code without a guard", "Task<> Api::f() { co_await x(); count(); }", "", false);
        // The guard here is a parameter of the lambda, not a local, and the lambda's body is
        // judged as a coroutine of its own.
        row("lambda coroutine",
            "void S::g() { [](QPointer<S> self) -> QCoro::Task<> { auto v = co_await x(); if (self) "
            "self->use(v);"
            " }(this); }",
            "");
        // The only fault is entries(), a call result among the awaited arguments. The guard is
        // kept two lambdas deep, and a guard finding would fail the row, so this also checks that
        // nested bodies are read correctly.
        row("lambda coroutine in a slot",
            "void S::g() { connect(g, &G::more, this, [this](const R &r, const P &at) {\n"
            "  [](S *self, R record, P at) -> QCoro::Task<> {\n"
            "    ScreenGuard alive(self);\n"
            "    const QString value = co_await popupMenu(self, entries(), at);\n"
            "    if (alive) co_await self->run(record, value);\n"
            "  }(this, r, at);\n"
            "}); }",
            "temporary");
        // Markup.
        row("QLabel", "void f() { auto *l = new QLabel(title, this); }", "markup");
        row("rich text", "void f() { l->setTextFormat(Qt::RichText); }", "markup");
        row("text view", "void f() { auto *v = new QTextBrowser(this); }", "markup");
        // Same shape as the QLabel row with another class, so the type alone decides.
        row("plain label", "void f() { auto *l = new PlainLabel(title, this); }", "");
    }
    void checkerFindsBrokenRules()
    {
        QFETCH(QString, source);
        QFETCH(bool, screenFile);
        QFETCH(QString, rule);
        const QList<SourceFinding> findings = checkSource(source, screenFile);
        if (rule.isEmpty()) {
            QVERIFY2(findings.isEmpty(), qPrintable(describe(QStringLiteral("snippet"), findings)));
        } else {
            // At least one finding must come, and all must name the expected rule, so a snippet
            // may break one rule only. Their number and line are not checked.
            QVERIFY2(!findings.isEmpty(), "the checker found nothing");
            for (const SourceFinding &f : findings)
                QCOMPARE(f.rule, rule);
        }
    }

    void appKeepsTheRules()
    {
        // The macro must expand to a string literal, as it is joined to "/app" at compile time.
        const QString root = QStringLiteral(ZORVA_SOURCE_DIR "/app");
        QDirIterator files(root, {QStringLiteral("*.cpp"), QStringLiteral("*.h")}, QDir::Files,
                           QDirIterator::Subdirectories);
        QStringList problems;
        int scanned = 0;
        while (files.hasNext()) {
            const QString path = files.next();
            QFile file(path);
            // A file that cannot be opened ends the test here, before problems gathered so far are
            // printed.
            QVERIFY(file.open(QIODevice::ReadOnly));
            // Dropping all of root but its last three characters keeps "app": with root "/src/app"
            // (8 long), mid(5) turns "/src/app/shell/a.cpp" into "app/shell/a.cpp", the form the
            // prefixes below expect.
            const QString relative = path.mid(root.size() - 3);
            // The service client, the shell's helpers and the recorder channel's client are no
            // screens: nothing of theirs goes away while they wait.
            const bool screenFile = !relative.startsWith(QLatin1String("app/service/")) &&
                                    !relative.startsWith(QLatin1String("app/shell/")) &&
                                    relative != QLatin1String("app/recording/native_recorder.cpp");
            QList<SourceFinding> findings = checkSource(QString::fromUtf8(file.readAll()), screenFile);
            // Only markup findings are dropped; the rule on temporaries still holds for these
            // files.
            if (relative.startsWith(QLatin1String("app/shell/plain_text."))) // the one place markup is built
                findings.removeIf([](const SourceFinding &f) { return f.rule == QLatin1String("markup"); });
            if (!findings.isEmpty())
                problems.append(describe(relative, findings));
            ++scanned;
        }
        // With a wrong directory the loop would find no files and no problems, and the test would
        // pass without checking anything.
        QVERIFY(scanned > 50); // the app's sources were found
        if (!problems.isEmpty())
            qWarning().noquote() << problems.join(u'\n');
        // The message is fixed, so the findings themselves are printed just before; all files are
        // scanned first, and one run lists every problem.
        QVERIFY2(problems.isEmpty(), "the app breaks the rules above");
    }
};

// No application object is created, which is enough for tests that only read files and text.
QTEST_APPLESS_MAIN(TestSourceRules)
#include "test_source_rules.moc"
