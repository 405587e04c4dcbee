// The display stays awake while a video plays: an inhibition of the freedesktop screen saver on a
// private session bus, with a stand-in for the desktop's ScreenSaver service.
#include "app/viewer/display_awake.h"

#include <QDBusConnection>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace zorva;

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
    QTemporaryDir m_dir;
    QProcess m_daemon;
    QString m_address;
    FakeScreenSaver m_service;
    int m_connections = 0;

    QDBusConnection connect(const QString &name)
    {
        return QDBusConnection::connectToBus(m_address, name + QString::number(++m_connections));
    }

private slots:
    void initTestCase()
    {
        // A session bus of the test's own, listening in its temporary folder.
        m_daemon.start("dbus-daemon",
                       {"--session", "--nofork", "--print-address=1", "--address=unix:dir=" + m_dir.path()});
        QVERIFY2(m_daemon.waitForReadyRead(5000), "dbus-daemon did not start (scripts/setup installs it)");
        m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
        QDBusConnection service = connect("service");
        QVERIFY(service.isConnected());
        QVERIFY(service.registerService("org.freedesktop.ScreenSaver"));
        QVERIFY(service.registerObject("/org/freedesktop/ScreenSaver", &m_service,
                                       QDBusConnection::ExportAllSlots));
    }
    void cleanupTestCase()
    {
        m_daemon.kill();
        m_daemon.waitForFinished();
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
        QDBusConnection service = QDBusConnection(QStringLiteral("service1"));
        QVERIFY(service.unregisterService("org.freedesktop.ScreenSaver"));
        DisplayAwake awake(nullptr, connect("client"));
        awake.setPlaying(true);
        QTest::qWait(300);
        QVERIFY(!awake.isHeld());
        QVERIFY(m_service.calls.isEmpty());
        QVERIFY(service.registerService("org.freedesktop.ScreenSaver"));
        awake.setPlaying(false);
        awake.setPlaying(true); // a later play asks again
        QTRY_VERIFY(awake.isHeld());
    }
};

QTEST_GUILESS_MAIN(TestDisplayAwake)
#include "test_display_awake.moc"
