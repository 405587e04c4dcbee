// The main window's frame follows the desktop's light or dark preference: the portal's value read as
// a theme variant, the variant set on the X11 window, and the preference followed on a private
// session bus with a stand-in for the desktop portal.
#include "runner/title_bar_theme.h"
#include "tests/support/private_bus.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QTest>
#include <QWidget>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

using namespace zorva::runner;
using zorva::testing::PrivateBus;

namespace {

// The window's _GTK_THEME_VARIANT as the window manager reads it ("" when it is not set).
QByteArray themeVariant(QWidget *window)
{
    // A connection of its own, so the value comes from the X server and not from anything Qt
    // remembers.
    Display *display = XOpenDisplay(nullptr);
    // This text equals none of the expected values, so a lost display cannot pass for an unset
    // property.
    if (!display)
        return "no display";
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char *data = nullptr;
    QByteArray out;
    // Accepts any property type and reads at most 64 units of 32 bits, which is 256 bytes and
    // ample for "light" or "dark".
    if (XGetWindowProperty(display, Window(window->winId()),
                           XInternAtom(display, "_GTK_THEME_VARIANT", False), 0, 64, False, AnyPropertyType,
                           &type, &format, &count, &after, &data) == Success &&
        data) {
        // The count is in items, which equals bytes for 8-bit text.
        out = QByteArray(reinterpret_cast<const char *>(data), int(count));
        XFree(data);
    }
    XCloseDisplay(display);
    return out;
}

// The portal's Settings interface, answering one value and able to announce a change.
class FakePortal : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")
public:
    // Unsigned, so that it travels as a D-Bus uint32. Tests set it before they create a
    // TitleBarTheme; a later change is not announced by itself.
    QVariant scheme = 1u;

public slots:
    QDBusVariant Read(const QString &group, const QString &key)
    {
        // The portal wraps the value in a second variant.
        if (group == "org.freedesktop.appearance" && key == "color-scheme")
            return QDBusVariant(QVariant::fromValue(QDBusVariant(scheme)));
        // Any other setting is answered with an empty text instead of a D-Bus error.
        return QDBusVariant(QVariant(QString()));
    }
};

} // namespace

class TestTitleBarTheme : public QObject
{
    Q_OBJECT
private:
    PrivateBus m_bus;
    FakePortal m_portal;
    // QDBusConnection has no default constructor, so this starts as an unconnected one and is
    // replaced in initTestCase().
    QDBusConnection m_portalBus{QString()};

    // Sends the portal's change signal with group, key and value. The value is wrapped in one
    // variant here, while Read() answers with two. It does not touch m_portal.scheme.
    void announce(const QString &key, uint value)
    {
        QDBusMessage changed = QDBusMessage::createSignal(
            "/org/freedesktop/portal/desktop", "org.freedesktop.portal.Settings", "SettingChanged");
        changed << QStringLiteral("org.freedesktop.appearance") << key
                << QVariant::fromValue(QDBusVariant(QVariant(value)));
        QVERIFY(m_portalBus.send(changed));
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(qEnvironmentVariableIsSet("DISPLAY"), "needs the X server that scripts/test starts");
        QVERIFY2(m_bus.start(), "dbus-daemon did not start (scripts/setup installs it)");
        m_portalBus = m_bus.connect("portal");
        QVERIFY(m_portalBus.registerService("org.freedesktop.portal.Desktop"));
        // Without ExportAllSlots the object would be registered but Read() could not be called
        // over the bus.
        QVERIFY(m_portalBus.registerObject("/org/freedesktop/portal/desktop", &m_portal,
                                           QDBusConnection::ExportAllSlots));
    }

    void schemeValues_data()
    {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QString>("expected");
        QTest::newRow("prefers dark") << QVariant(1u) << "dark";
        QTest::newRow("no preference") << QVariant(0u) << "light";
        QTest::newRow("prefers light") << QVariant(2u) << "light";
        // The nested form that Read() gives: the wrappers have to be peeled off until the number
        // is reached.
        QTest::newRow("wrapped twice")
            << QVariant::fromValue(QDBusVariant(QVariant::fromValue(QDBusVariant(1u)))) << "dark";
        QTest::newRow("unknown number") << QVariant(7u) << "none";
        QTest::newRow("text") << QVariant(QStringLiteral("1")) << "none";
        QTest::newRow("nothing") << QVariant() << "none";
    }
    void schemeValues()
    {
        QFETCH(QVariant, value);
        QFETCH(QString, expected);
        const auto dark = darkFromColorScheme(value);
        // Turns the optional result into a word: 1 gives true and "dark", 0 gives false and
        // "light", 7 gives no value and "none".
        QCOMPARE(dark ? (*dark ? "dark" : "light") : "none", expected);
    }

    void followsThePreference()
    {
        QWidget window;
        window.resize(200, 100);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // Makes sure that the variant seen later was set by TitleBarTheme and not by Qt.
        QCOMPARE(themeVariant(&window), QByteArray());

        m_portal.scheme = 1u;
        new TitleBarTheme(&window, m_bus.connect("app"));
        // Polls with the event loop running, which the portal object needs as well: it lives in
        // this thread and could not answer otherwise.
        QTRY_COMPARE(themeVariant(&window), QByteArray("dark"));

        announce("color-scheme", 2); // the user switched to light
        QTRY_COMPARE(themeVariant(&window), QByteArray("light"));
        // The value 1 would mean dark for color-scheme, so a listener that ignored the key would
        // turn the light window dark.
        announce("accent-color", 1); // another setting: no change
        // That nothing happens cannot be polled for, so a fixed time is given for a wrong change
        // to show.
        QTest::qWait(200);
        QCOMPARE(themeVariant(&window), QByteArray("light"));
        announce("color-scheme", 1);
        QTRY_COMPARE(themeVariant(&window), QByteArray("dark"));
    }

    void anUnreadablePreferenceChangesNothing()
    {
        QWidget window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // Read() still succeeds, but its text gives no preference, so the property must stay unset
        // and not fall back to light.
        m_portal.scheme = QStringLiteral("dark"); // not a number
        new TitleBarTheme(&window, m_bus.connect("app"));
        QTest::qWait(300);
        QCOMPARE(themeVariant(&window), QByteArray());
        // No bus at all.
        QWidget second;
        second.show();
        QVERIFY(QTest::qWaitForWindowExposed(&second));
        // Nothing listens at this path, so the connection is handed over unconnected; the window
        // must simply keep its default frame.
        new TitleBarTheme(&second, QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent"),
                                                                 QStringLiteral("none")));
        QTest::qWait(300);
        QCOMPARE(themeVariant(&second), QByteArray());
    }
};

// The tests show real widgets, which need a QApplication and not just a core application.
QTEST_MAIN(TestTitleBarTheme)
#include "test_title_bar_theme.moc"
