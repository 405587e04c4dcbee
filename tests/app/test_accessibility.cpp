// What a screen reader finds on the library and sign-in screens: every control named (never by an
// icon glyph), the cards' and hits' details, counts in names, tabs and radio buttons for what acts
// as such, announced toasts, and the notifications list as a window of the application.
#include "app/library/library_screen.h"
#include "app/library/notifications.h"
#include "app/library/search_results.h"
#include "app/library/video_grid.h"
#include "app/shell/accessibility.h"
#include "app/shell/helpers.h"
#include "app/shell/icons.h"
#include "app/shell/quarn_app.h"
#include "app/shell/theme.h"
#include "app/signin/login_screen.h"
#include "library_fixture.h"
#include "tests/support/accessibility_walk.h"
#include "tests/support/widget_driver.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleInterface>
#include <QLabel>
#include <QListView>
#include <QTest>

using namespace zorva;
using namespace zorva::testing;

namespace {

// The announcements made while one of these lives.
class AnnouncementSpy
{
public:
    // The watcher keeps a bare pointer to this object, so a spy has to stay where it was built: a
    // copy would gather nothing of its own.
    AnnouncementSpy()
    {
        setAnnouncementWatcher([this](const QString &text) { m_texts << text; });
    }
    // Takes the watcher out before the list goes; one left behind would append the next
    // announcement to a destroyed m_texts.
    ~AnnouncementSpy() { setAnnouncementWatcher({}); }
    const QStringList &texts() const { return m_texts; }

private:
    QStringList m_texts;
};

// Qt keeps the interfaces it hands out in its own cache, so callers use them and do not delete
// them. The tests use the result unchecked, so wait for a control that appears late before asking
// for its interface.
QAccessibleInterface *of(QObject *object)
{
    return QAccessible::queryAccessibleInterface(object);
}

} // namespace

class TestAccessibility : public QObject
{
    Q_OBJECT
private:
    // Declared before m_library, which is built from a reference to it; members are destroyed in
    // reverse order, so the server also outlives the harness.
    ScriptedServer m_server;
    LibraryHarness m_library{m_server};

private slots:
    // One server serves the whole class. If it does not start, Qt Test runs none of the test
    // functions.
    void initTestCase() { QVERIFY(m_server.start()); }

    void init()
    {
        m_server.clearRequests();
        m_library.scriptDefaults();
    }

    // Qt Test calls this after a failed test too, so a check that returns early still leaves the
    // library closed for the next test.
    void cleanup() { m_library.close(); }

    void theLibraryHasNoNamelessControlsAndNoGlyphNames()
    {
        LibraryScreen *screen = m_library.openLoaded();
        QVERIFY(screen);
        // The folder chips can arrive later than the screen itself; a walk made too early would
        // pass without having looked at them.
        QTRY_VERIFY(byKey<QWidget>(screen, "folderChip_f1"));
        const QStringList problems = accessibilityProblems(m_library.app()->window());
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(u'\n')));
    }

    void aGlyphLabelIsLeftOutUnlessNamed()
    {
        QWidget box;
        QLabel *icon = iconLabel(QStringLiteral("videocam"), Qt::black, 24, &box);
        box.show();
        // Makes sure the label really holds a private-use character. Without one, the two checks
        // below would say nothing about glyphs.
        QVERIFY(hasPrivateUse(icon->text()));
        // The box is shown, so the label is on screen; the state only tells a reader to pass over
        // it. Giving it a name below brings it back.
        QVERIFY(of(icon)->state().invisible);
        QVERIFY(accessibilityProblems(&box).isEmpty());
        icon->setAccessibleName(QStringLiteral("Camera"));
        QVERIFY(!of(icon)->state().invisible);
        QCOMPARE(of(icon)->text(QAccessible::Name), QStringLiteral("Camera"));

        // The check itself: a plain label with the glyph is reported.
        auto *raw = new QLabel(iconText(QStringLiteral("videocam")), &box);
        // This label is built without iconLabel(), so nothing hides its glyph from a reader, and
        // it takes focus like a control. The walk must complain, which shows that the empty lists
        // elsewhere mean something.
        raw->setFocusPolicy(Qt::StrongFocus);
        raw->show();
        QVERIFY(!accessibilityProblems(&box).isEmpty());
    }

    void cardsAndHitsSayWhatIsPainted()
    {
        LibraryScreen *screen = m_library.openLoaded();
        QVERIFY(screen);
        QAccessibleInterface *grid = of(screen->grid());
        QCOMPARE(grid->text(QAccessible::Name), QStringLiteral("Videos"));
        QAccessibleInterface *card = nullptr;
        // Finds the card by its name, so the test does not depend on the order of the grid. The
        // loop stops at the first match and leaves card null when there is none.
        for (int i = 0; i < grid->childCount() && !card; ++i) {
            if (grid->child(i)->text(QAccessible::Name) == QLatin1String("Video 1"))
                card = grid->child(i);
        }
        QVERIFY(card);
        QCOMPARE(card->text(QAccessible::Description),
                 QStringLiteral("duration 1:15, 3 views, workspace, More actions with the menu key"));
        // A record with no duration: the description starts with the status instead, and a count
        // of 1 gives "1 view" where 3 gave "3 views".
        QCOMPARE(VideoListModel::cardDescription(
                     QJsonObject{{"status", "processing"}, {"view_count", 1}, {"visibility", "public"}}),
                 QStringLiteral("processing, 1 view, public, More actions with the menu key"));

        // The second hit has neither a match nor a snippet, to show what is said when both are
        // missing.
        m_server.on("GET", "/api/search",
                    ScriptedReply::json(200, R"({"hits":[{"id":"v1","title":"Plan","match":"transcript",)"
                                             R"("snippet":"the plan for Q3"},{"id":"v2","title":"B"}]})"));
        QVERIFY(typeInto(screen, "searchField", "plan"));
        QVERIFY(pressEnter(screen, "searchField"));
        auto *list = byKey<QListView>(screen, "searchResults");
        QTRY_VERIFY(list->isVisible());
        // Two hits make three rows: row 0 is not a hit, so v1 is at row 1 and v2 at row 2.
        QTRY_COMPARE(list->model()->rowCount(), 3);
        QCOMPARE(of(list)->text(QAccessible::Name), QStringLiteral("Search results"));
        const QModelIndex first = list->model()->index(1, 0);
        QCOMPARE(first.data(Qt::AccessibleTextRole).toString(), QStringLiteral("Plan"));
        QCOMPARE(first.data(Qt::AccessibleDescriptionRole).toString(),
                 QStringLiteral("transcript match: the plan for Q3"));
        // The pattern is the kind, then " match", then a colon and the snippet. With no kind the
        // word "match" stands in for it, and with no snippet the colon goes too, which leaves
        // "match match".
        QCOMPARE(list->model()->index(2, 0).data(Qt::AccessibleDescriptionRole).toString(),
                 QStringLiteral("match match"));
        const QStringList problems = accessibilityProblems(m_library.app()->window());
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(u'\n')));
    }

    void theBellSaysItsCount()
    {
        LibraryScreen *screen = m_library.openLoaded();
        QVERIFY(screen);
        QWidget *bell = byKey<QWidget>(screen, "notifBell");
        // The count can come after the bell is shown. The name is read afresh on each try, so the
        // test waits for it to change.
        QTRY_COMPARE(of(bell)->text(QAccessible::Name), QStringLiteral("Notifications, 4 unread"));
    }

    void railEntriesAreTabsAndChipsRadioButtons()
    {
        LibraryScreen *screen = m_library.openLoaded();
        QVERIFY(screen);
        QTRY_VERIFY(byKey<QWidget>(screen, "folderChip_f1"));
        QAccessibleInterface *library = of(byKey<QWidget>(screen, "navLibrary"));
        QCOMPARE(library->role(), QAccessible::PageTab);
        QVERIFY(library->state().selected);
        QVERIFY(!of(byKey<QWidget>(screen, "navPlaylists"))->state().selected);
        QCOMPARE(library->text(QAccessible::Name), QStringLiteral("Library"));

        QAccessibleInterface *all = of(byKey<QWidget>(screen, "folderChipAll"));
        QAccessibleInterface *q1 = of(byKey<QWidget>(screen, "folderChip_f1"));
        QCOMPARE(all->role(), QAccessible::RadioButton);
        QVERIFY(all->state().checked);
        QVERIFY(!q1->state().checked);
        // The reader's action presses it, as a click would.
        QVERIFY(q1->actionInterface());
        q1->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        // The chip is looked up again on each try, not reached through q1, so the check also holds
        // if the press replaces the chips. The lookup is tested for null first.
        QTRY_VERIFY(byKey<QAbstractButton>(screen, "folderChip_f1") &&
                    byKey<QAbstractButton>(screen, "folderChip_f1")->isChecked());
        QCOMPARE(of(byKey<QWidget>(screen, "newFolderBtn"))->role(), QAccessible::PushButton);
    }

    void tabReachesTheFoldersBeforeTheGrid()
    {
        LibraryScreen *screen = m_library.openLoaded();
        QVERIFY(screen);
        QTRY_VERIFY(byKey<QWidget>(screen, "folderChip_f1"));
        QWidget *chip = byKey<QWidget>(screen, "folderChipAll");
        QWidget *grid = screen->grid();
        // Walk the window's Tab chain from the search field: the first chip comes before the grid.
        int chipAt = -1, gridAt = -1;
        QWidget *w = byKey<QWidget>(screen, "searchField");
        // The focus chain is a ring and holds widgets Tab skips as well, so it has no end to stop
        // at; 200 steps bound the walk. Coming round again does not move a position already found:
        // in a ring of 80, a chip met at 5 and again at 85 stays at 5.
        for (int i = 0; i < 200 && w; ++i, w = w->nextInFocusChain()) {
            if (w == chip && chipAt < 0)
                chipAt = i;
            if (w == grid && gridAt < 0)
                gridAt = i;
        }
        // Both have to be found before they are compared: a chip never met would leave -1, which
        // is less than any grid position and would pass.
        QVERIFY(chipAt >= 0 && gridAt >= 0);
        QVERIFY2(chipAt < gridAt, qPrintable(QStringLiteral("chip %1, grid %2").arg(chipAt).arg(gridAt)));
    }

    // Each control the Tab key reaches shows that it has the focus, in both themes: what is seen
    // around it with the focus differs from what is seen without.
    void focusIsVisibleInBothThemes()
    {
        LibraryScreen *screen = m_library.openLoaded();
        QVERIFY(screen);
        QTRY_VERIFY(byKey<QWidget>(screen, "folderChip_f1"));
        QWidget *window = m_library.app()->window();
        window->activateWindow();
        // Keyboard focus belongs to the active window; in an inactive one the pictures with and
        // without focus could be the same.
        QTRY_VERIFY(window->isActiveWindow());
        QStringList problems;
        for (ThemeMode mode : {ThemeMode::Light, ThemeMode::Dark}) {
            themeNotifier().setValue(mode);
            QTest::qWait(300); // the restyles of a theme change come as posted events
            for (QWidget *w : window->findChildren<QWidget *>()) {
                // Leaves out what Tab cannot reach at the moment: hidden, disabled, without Tab in
                // its focus policy, or with no width to draw in.
                if (!w->isVisible() || !w->isEnabled() || !(w->focusPolicy() & Qt::TabFocus) ||
                    w->width() <= 0)
                    continue;
                // What is seen around the control (a ring may be drawn just outside it).
                const QRect around =
                    QRect(w->mapTo(window, QPoint(0, 0)), w->size()).adjusted(-8, -8, 8, 8) & window->rect();
                // Focus goes to the window itself first, so the control tested before this one has
                // lost its ring. That ring could otherwise lie within these 8 extra pixels and
                // spoil the picture without focus.
                window->setFocus(Qt::OtherFocusReason);
                QCoreApplication::processEvents();
                const QImage without = window->grab(around).toImage();
                // Given as if by the Tab key, since a control may draw its focus differently for a
                // mouse click.
                w->setFocus(Qt::TabFocusReason);
                QCoreApplication::processEvents();
                const QImage with = window->grab(around).toImage();
                if (with == without)
                    problems << QStringLiteral("%1 (%2, %3 theme) shows no focus")
                                    .arg(w->objectName(), w->metaObject()->className(),
                                         mode == ThemeMode::Dark ? "dark" : "light");
            }
        }
        // The theme is shared by the whole program and a failed check returns at once, so it is
        // set back before the verdict. Otherwise the tests that follow would run in the dark
        // theme.
        themeNotifier().setValue(ThemeMode::Light);
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(u'\n')));
    }

    void toastsAreAnnounced()
    {
        LibraryScreen *screen = m_library.openLoaded();
        QVERIFY(screen);
        // Made only after the library has loaded, so the list holds just what the toast announces.
        // The exact comparison below also fails if the toast is announced twice.
        AnnouncementSpy spy;
        _toast(screen, QStringLiteral("Link copied!"));
        QCOMPARE(m_library.toast(), QStringLiteral("Link copied!"));
        QCOMPARE(spy.texts(), QStringList{QStringLiteral("Link copied!")});
    }

    void theNotificationsListIsAWindowOfTheApplication()
    {
        LibraryScreen *screen = m_library.openLoaded();
        QVERIFY(screen);
        QVERIFY(click(screen, "notifBell"));
        QTRY_VERIFY(openDialog());
        QDialog *dialog = openDialog();
        // The application's own interface is the root a reader starts from; its children are the
        // top-level windows. The dialog is recognised by its object, not by its name, which is
        // checked separately.
        QAccessibleInterface *application = of(qApp);
        bool found = false;
        for (int i = 0; i < application->childCount(); ++i)
            found = found || application->child(i)->object() == dialog;
        QVERIFY2(found, "the notifications window is not among the application's windows");
        QCOMPARE(of(dialog)->text(QAccessible::Name), QStringLiteral("Notifications"));
        const QStringList problems = accessibilityProblems(dialog);
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(u'\n')));
        // The outline goes to the test log for a person to read; nothing is checked against it.
        qInfo().noquote() << "\n" << accessibleOutline(dialog);
    }

    // From the keyboard: the bell opens the list with Space, focus goes into it, Escape closes it and
    // focus comes back to the bell.
    void focusGoesIntoTheNotificationsAndBack()
    {
        LibraryScreen *screen = m_library.openLoaded();
        QVERIFY(screen);
        QWidget *window = m_library.app()->window();
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window));
        QWidget *bell = byKey<QWidget>(screen, "notifBell");
        bell->setFocus(Qt::TabFocusReason);
        QTRY_COMPARE(QApplication::focusWidget(), bell);
        QTest::keyClick(bell, Qt::Key_Space);
        QTRY_VERIFY(openDialog());
        QDialog *dialog = openDialog();
        // No widget may have the focus while it moves between windows, so null is ruled out before
        // asking whether the dialog contains it.
        QTRY_VERIFY(QApplication::focusWidget() && dialog->isAncestorOf(QApplication::focusWidget()));
        // Sent to whichever widget has the focus, as a real key would be, so the dialog closes
        // only if that widget lets Escape through.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        QTRY_VERIFY(!openDialog());
        QTRY_COMPARE(QApplication::focusWidget(), bell);
    }

    void signInHasNoNamelessControls()
    {
        // Built directly, without the library harness. It lives on the stack, so it is destroyed
        // even when a check returns early.
        QuarnApp app;
        app.resize(1280, 720);
        app.show();
        QVERIFY(QTest::qWaitForWindowExposed(&app));
        const QStringList problems = accessibilityProblems(&app);
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(u'\n')));
        qInfo().noquote() << "\n" << accessibleOutline(&app);
    }
};

// Supplies main() with a QApplication. The class has Q_OBJECT in a .cpp file, so the generated moc
// file has to be included after it.
QTEST_MAIN(TestAccessibility)
#include "test_accessibility.moc"
