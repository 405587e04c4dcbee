// The display stays awake while a video plays: an inhibition of the freedesktop screen saver on a
// private session bus, with a stand-in for the desktop's ScreenSaver service.
#include "app/viewer/display_awake.h"
#include "tests/support/private_bus.h"

#include <QDBusConnection>
#include <QSignalSpy>
#include <QTest>

using namespace zorva;
using zorva::testing::PrivateBus;

namespace {

// What the desktop's service does with the two calls, as a list of what it was asked.
class FakeScreenSaver : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.ScreenSaver")
public:
    QStringList calls;

public slots:
    uint Inhibit(const QString &application, const QString &reason)
    {
        calls << "Inhibit " + application + ": " + reason;
        return ++m_last;
    }
    void UnInhibit(uint cookie) { calls << QStringLiteral("UnInhibit %1").arg(cookie); }

private:
    uint m_last = 41;
};

} // namespace

class TestDisplayAwake : public QObject
{
    Q_OBJECT
private:
    PrivateBus m_bus;
    FakeScreenSaver m_service;
    QDBusConnection m_serviceBus{QString()}; // the connection that offers the service

    QDBusConnection connect(const QString &name) { return m_bus.connect(name); }

private slots:
    void initTestCase()
    {
        QVERIFY2(m_bus.start(), "dbus-daemon did not start (scripts/setup installs it)");
        m_serviceBus = connect("service");
        QVERIFY(m_serviceBus.isConnected());
        QVERIFY(m_serviceBus.registerService("org.freedesktop.ScreenSaver"));
        QVERIFY(m_serviceBus.registerObject("/org/freedesktop/ScreenSaver", &m_service,
                                            QDBusConnection::ExportAllSlots));
    }
    void init() { m_service.calls.clear(); }

    void heldWhilePlaying()
    {
        DisplayAwake awake(nullptr, connect("client"));
        QSignalSpy held(&awake, &DisplayAwake::heldChanged);
        awake.setPlaying(true);
        QTRY_VERIFY(awake.isHeld());
        awake.setPlaying(true); // still playing (a seek, a rate change): no second inhibition
        QTest::qWait(100);
        awake.setPlaying(false);
        QVERIFY(!awake.isHeld());
        QTRY_COMPARE(m_service.calls, (QStringList{"Inhibit ZORVA: Playing a video", "UnInhibit 42"}));
        QCOMPARE(held.size(), 2);

        awake.setPlaying(true); // playing again after a pause
        QTRY_VERIFY(awake.isHeld());
        QCOMPARE(m_service.calls.last(), QStringLiteral("Inhibit ZORVA: Playing a video"));
        awake.setPlaying(false);
        QTRY_COMPARE(m_service.calls.last(), QStringLiteral("UnInhibit 43"));
    }

    void pausedOrGoneBeforeTheAnswerStillReleases()
    {
        {
            DisplayAwake awake(nullptr, connect("client"));
            awake.setPlaying(true);
            awake.setPlaying(false); // before the service answered
            QTRY_COMPARE(m_service.calls.size(), 2);
            QVERIFY(m_service.calls.at(1).startsWith("UnInhibit "));
            QVERIFY(!awake.isHeld());
        }
        m_service.calls.clear();
        {
            DisplayAwake awake(nullptr, connect("client"));
            awake.setPlaying(true);
        } // the page went before the answer
        QTRY_COMPARE(m_service.calls.size(), 2);
        QVERIFY(m_service.calls.at(1).startsWith("UnInhibit "));

        m_service.calls.clear();
        {
            DisplayAwake awake(nullptr, connect("client"));
            awake.setPlaying(true);
            QTRY_VERIFY(awake.isHeld());
        } // the page went while playing
        QTRY_COMPARE(m_service.calls.size(), 2);
    }

    void withoutTheServiceNothingHappens()
    {
        // No bus at all.
        DisplayAwake noBus(nullptr, QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent"),
                                                                  QStringLiteral("none")));
        noBus.setPlaying(true);
        noBus.setPlaying(false);
        QVERIFY(!noBus.isHeld());

        // A bus where nobody offers the service: the call fails and nothing is held.
        QVERIFY(m_serviceBus.unregisterService("org.freedesktop.ScreenSaver"));
        DisplayAwake awake(nullptr, connect("client"));
        awake.setPlaying(true);
        QTest::qWait(300);
        QVERIFY(!awake.isHeld());
        QVERIFY(m_service.calls.isEmpty());
        QVERIFY(m_serviceBus.registerService("org.freedesktop.ScreenSaver"));
        awake.setPlaying(false);
        awake.setPlaying(true); // a later play asks again
        QTRY_VERIFY(awake.isHeld());
    }
};

QTEST_GUILESS_MAIN(TestDisplayAwake)
#include "test_display_awake.moc"
