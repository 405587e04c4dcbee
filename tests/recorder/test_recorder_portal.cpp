// The desktop portal's screen cast as the recorder asks for it, against a stand-in portal on a
// private session bus: the requests and their answers (shared, cancelled, refused, a stale restore
// token, no portal, no answer), the options sent, the restore token kept between recordings, and the
// choice between the X11 grab and the portal.
#include "runner/recorder/platform/linux/restore_token_store.h"
#include "runner/recorder/platform/linux/screen_choice.h"
#include "runner/recorder/platform/linux/screen_source_portal.h"
#include "runner/recorder/platform/linux/screencast_portal.h"
#include "runner/recorder/platform/linux/stream_cursor.h"
#include "tests/support/private_bus.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusUnixFileDescriptor>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <spa/buffer/meta.h>
#include <spa/param/video/raw.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace zorva::recorder;
using namespace zorva::recorder::linux_backend;
using zorva::testing::PrivateBus;

struct StreamSize
{
    int width = 0;
    int height = 0;
};
Q_DECLARE_METATYPE(StreamSize)

QDBusArgument &operator<<(QDBusArgument &arg, const StreamSize &size)
{
    // The begin and end calls wrap both numbers into one D-Bus structure of two 32-bit integers.
    // Without them the values would be sent as two loose arguments, which is not how a stream's
    // size is described.
    arg.beginStructure();
    arg << size.width << size.height;
    arg.endStructure();
    return arg;
}
const QDBusArgument &operator>>(const QDBusArgument &arg, StreamSize &size)
{
    // Reading has to mirror the writing operator field by field. Qt needs both operators to
    // register the type, even where a test only sends it.
    arg.beginStructure();
    arg >> size.width >> size.height;
    arg.endStructure();
    return arg;
}

// One element of the portal's "streams" result: the PipeWire node number, then a map of named
// properties such as "size" and "source_type".
struct StreamEntry
{
    uint node = 0;
    QVariantMap properties;
};
Q_DECLARE_METATYPE(StreamEntry)
using StreamList = QList<StreamEntry>;
Q_DECLARE_METATYPE(StreamList)

QDBusArgument &operator<<(QDBusArgument &arg, const StreamEntry &entry)
{
    arg.beginStructure();
    arg << entry.node << entry.properties;
    arg.endStructure();
    return arg;
}
const QDBusArgument &operator>>(const QDBusArgument &arg, StreamEntry &entry)
{
    arg.beginStructure();
    arg >> entry.node >> entry.properties;
    arg.endStructure();
    return arg;
}

namespace {

// How the stand-in answers Start (and SelectSources).
enum class Answer { Share, Cancel, Refuse, Never };

// The portal's session objects: Close is counted.
class FakeSession : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Session")
public:
    int closes = 0;
public slots:
    void Close() { ++closes; }
};

// org.freedesktop.portal.ScreenCast as a desktop offers it, answering each request with its Response
// signal on the request's path once the call has returned.
class FakeScreenCast : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.ScreenCast")
    Q_PROPERTY(uint version READ version)
    Q_PROPERTY(uint AvailableSourceTypes READ sourceTypes)
    Q_PROPERTY(uint AvailableCursorModes READ cursorModes)
public:
    explicit FakeScreenCast(QDBusConnection bus) : m_bus(bus) {}

    uint versionValue = 4;
    // A set of bits, where 1 stands for monitors and 2 for windows. The default of 7 includes the
    // monitor bit, and a test that sets 2 leaves it out.
    uint sourceTypesValue = 7;
    uint cursorModesValue = 3;
    Answer start = Answer::Share;
    QString refusedToken; // SelectSources with this restore token is refused
    QString nextToken = "token-2";
    // Grows by one entry per SelectSources call, refused ones included, so its size tells how
    // often the recorder asked and the last entry is the latest attempt.
    std::vector<QVariantMap> selected; // the options of each SelectSources
    FakeSession session;
    int starts = 0;

    uint version() const { return versionValue; }
    uint sourceTypes() const { return sourceTypesValue; }
    uint cursorModes() const { return cursorModesValue; }

public slots:
    // Qt fills in the trailing message parameter itself; it is not part of the D-Bus signature.
    // Here it supplies the caller's name, from which the request path is built.
    QDBusObjectPath CreateSession(const QVariantMap &options, const QDBusMessage &message)
    {
        const QString path =
            "/org/freedesktop/portal/desktop/session/1/" + options.value("session_handle_token").toString();
        // A path can hold only one registered object, so an earlier registration is removed first.
        // That lets a caller use the same session token again.
        m_bus.unregisterObject(path);
        m_bus.registerObject(path, &session, QDBusConnection::ExportAllSlots);
        return respond(message, options, 0, {{"session_handle", path}});
    }
    QDBusObjectPath SelectSources(const QDBusObjectPath &, const QVariantMap &options,
                                  const QDBusMessage &message)
    {
        selected.push_back(options);
        // The check for an empty refusedToken matters: a request without a restore token reads as
        // an empty string, which would equal the unset field and be refused.
        const bool refuse =
            !refusedToken.isEmpty() && options.value("restore_token").toString() == refusedToken;
        return respond(message, options, refuse ? 2 : 0, {});
    }
    QDBusObjectPath Start(const QDBusObjectPath &, const QString &, const QVariantMap &options,
                          const QDBusMessage &message)
    {
        ++starts;
        // The call itself succeeds and returns its request path, but no Response is scheduled. The
        // caller is left waiting until its own start timeout runs out.
        if (start == Answer::Never)
            return requestPath(message, options);
        // Response code 0 means success, 1 that the user cancelled and 2 that the request ended in
        // some other way. Cancel therefore maps to 1 and Refuse to 2, both with an empty result
        // map.
        if (start != Answer::Share)
            return respond(message, options, start == Answer::Cancel ? 1 : 2, {});
        // The values the sharing test expects back: node 42, 1280 by 720. Source type 1 marks the
        // stream as a monitor.
        StreamEntry stream{42, {{"size", QVariant::fromValue(StreamSize{1280, 720})}, {"source_type", 1u}}};
        return respond(message, options, 0,
                       {{"streams", QVariant::fromValue(StreamList{stream})}, {"restore_token", nextToken}});
    }
    QDBusUnixFileDescriptor OpenPipeWireRemote(const QDBusObjectPath &, const QVariantMap &)
    {
        // Any valid descriptor will do for handing over, so a pipe stands in for the PipeWire
        // socket. Nothing speaks the PipeWire protocol on it, so a start that goes on to read the
        // stream fails there.
        int fds[2] = {-1, -1};
        if (::pipe(fds) != 0)
            return {};
        // The Qt object duplicates the descriptor it is given, so both ends of the pipe can be
        // closed here while the copy stays valid for the reply.
        QDBusUnixFileDescriptor fd(fds[0]);
        ::close(fds[0]);
        ::close(fds[1]);
        return fd;
    }

private:
    static QDBusObjectPath requestPath(const QDBusMessage &message, const QVariantMap &options)
    {
        // The caller's unique bus name becomes a path element by dropping the colon and turning
        // dots into underscores: ":1.5" gives "1_5". A client can work out the same path
        // beforehand and listen on it before it makes the call.
        QString sender = message.service().mid(1);
        sender.replace('.', '_');
        return QDBusObjectPath("/org/freedesktop/portal/desktop/request/" + sender + "/" +
                               options.value("handle_token").toString());
    }
    QDBusObjectPath respond(const QDBusMessage &message, const QVariantMap &options, uint code,
                            QVariantMap results)
    {
        const QDBusObjectPath path = requestPath(message, options);
        QTimer::singleShot(0, this, [this, path, code, results] {
            QDBusMessage signal =
                QDBusMessage::createSignal(path.path(), "org.freedesktop.portal.Request", "Response");
            signal << code << results;
            m_bus.send(signal);
        });
        return path;
    }

    QDBusConnection m_bus;
};

// Runs work on a thread of its own (the portal calls block, as on the recorder's control thread)
// while this thread's loop lets the stand-in answer.
template <typename Work> bool RunBlocking(Work work, int timeoutMs = 15000)
{
    // Atomic because the worker sets it while the main thread polls it.
    std::atomic<bool> done{false};
    std::thread thread([&] {
        work();
        done = true;
    });
    const bool finished = QTest::qWaitFor([&] { return done.load(); }, timeoutMs);
    // The join has no time limit and also runs after a timeout, because the work refers to the
    // caller's local variables and must not outlive them. It also makes results written by the
    // work visible to the test.
    thread.join();
    return finished;
}

} // namespace

class TestRecorderPortal : public QObject
{
    Q_OBJECT
private:
    PrivateBus m_bus;
    QDBusConnection m_portalBus{QString()};
    std::unique_ptr<FakeScreenCast> m_portal;

    PortalOptions options() const
    {
        PortalOptions o;
        o.busAddress = m_bus.address().toStdString();
        // Short enough that an unanswered request ends well before the 15 seconds RunBlocking
        // allows, so a test sees the recorder's own timeout and not the helper's.
        o.requestTimeoutMs = 3000;
        o.startTimeoutMs = 3000;
        return o;
    }

    // A fresh stand-in; registered: whether it owns the portal's name.
    void newPortal(bool registered = true)
    {
        if (m_portal) {
            m_portalBus.unregisterObject("/org/freedesktop/portal/desktop");
            m_portalBus.unregisterService("org.freedesktop.portal.Desktop");
        }
        m_portal = std::make_unique<FakeScreenCast>(m_portalBus);
        if (!registered)
            return;
        // The object goes up before the name, so a client that sees the name finds the object
        // behind it. Exporting the properties is what makes the version, source types and cursor
        // modes readable over the bus.
        QVERIFY(m_portalBus.registerObject("/org/freedesktop/portal/desktop", m_portal.get(),
                                           QDBusConnection::ExportAllSlots |
                                               QDBusConnection::ExportAllProperties));
        QVERIFY(m_portalBus.registerService("org.freedesktop.portal.Desktop"));
    }

private slots:
    void initTestCase()
    {
        // These types travel inside variants, and Qt can only marshal a custom type found in a
        // variant once it has been registered. Registration therefore comes before any test that
        // shares a stream.
        qDBusRegisterMetaType<StreamSize>();
        qDBusRegisterMetaType<StreamEntry>();
        qDBusRegisterMetaType<StreamList>();
        QVERIFY2(m_bus.start(), "dbus-daemon did not start (scripts/setup installs it)");
        m_portalBus = m_bus.connect("portal");
        QVERIFY(m_portalBus.isConnected());
    }

    // The rows fix the order of precedence. A forced value of exactly "x11" or "portal" wins, and
    // other values, "X11" included, are ignored. After that a session type of "x11" or "wayland"
    // decides, even against the Wayland display. For another type such as "tty", a Wayland display
    // like "wayland-0" selects the portal.
    void sourceChoice_data()
    {
        QTest::addColumn<QString>("forced");
        QTest::addColumn<QString>("sessionType");
        QTest::addColumn<QString>("waylandDisplay");
        QTest::addColumn<bool>("portal");
        QTest::newRow("X11 session") << ""
                                     << "x11"
                                     << "" << false;
        QTest::newRow("Wayland session") << ""
                                         << "wayland"
                                         << "wayland-0" << true;
        QTest::newRow("Wayland session type alone") << ""
                                                    << "wayland"
                                                    << "" << true;
        QTest::newRow("X11 session with a nested Wayland display") << ""
                                                                   << "x11"
                                                                   << "wayland-1" << false;
        QTest::newRow("no type, a Wayland display") << ""
                                                    << ""
                                                    << "wayland-0" << true;
        QTest::newRow("no type, no Wayland display") << ""
                                                     << ""
                                                     << "" << false;
        QTest::newRow("a console session with a Wayland display") << ""
                                                                  << "tty"
                                                                  << "wayland-0" << true;
        QTest::newRow("forced X11 in a Wayland session") << "x11"
                                                         << "wayland"
                                                         << "wayland-0" << false;
        QTest::newRow("forced portal in an X11 session") << "portal"
                                                         << "x11"
                                                         << "" << true;
        QTest::newRow("an unknown forced value is ignored") << "gdi"
                                                            << "wayland"
                                                            << "wayland-0" << true;
        QTest::newRow("letter case counts") << "X11"
                                            << "wayland"
                                            << "" << true;
    }
    void sourceChoice()
    {
        QFETCH(QString, forced);
        QFETCH(QString, sessionType);
        QFETCH(QString, waylandDisplay);
        QFETCH(bool, portal);
        const ScreenChoice choice = ChooseScreenBackend(forced.toStdString(), sessionType.toStdString(),
                                                        waylandDisplay.toStdString());
        QCOMPARE(choice.backend == ScreenBackend::Portal, portal);
        QVERIFY(!choice.why.empty());
    }

    // Modes are offered as bits and exactly one is picked: embedded first, then metadata, then
    // hidden. With no bits offered the result is 0, which is no mode at all.
    void cursorModes()
    {
        QCOMPARE(ChooseCursorMode(kCursorHidden | kCursorEmbedded | kCursorMetadata), kCursorEmbedded);
        QCOMPARE(ChooseCursorMode(kCursorHidden | kCursorEmbedded), kCursorEmbedded);
        QCOMPARE(ChooseCursorMode(kCursorHidden | kCursorMetadata), kCursorMetadata);
        QCOMPARE(ChooseCursorMode(kCursorHidden), kCursorHidden);
        QCOMPARE(ChooseCursorMode(0), 0u);
    }

    void aSharedScreenGivesItsStream()
    {
        newPortal();
        PortalSession session(options());
        PortalStream stream;
        Hresult hr = kFail;
        // The result and the stream are captured by reference and read only after RunBlocking has
        // joined the worker, so they need no locking.
        QVERIFY(RunBlocking([&] { hr = session.open("token-1", &stream); }));
        QCOMPARE(HresultText(hr), HresultText(kOk));
        QCOMPARE(stream.node, 42u);
        QCOMPARE(stream.width, 1280);
        QCOMPARE(stream.height, 720);
        QVERIFY(stream.pipewireFd >= 0);
        QCOMPARE(stream.restoreToken, std::string("token-2"));
        QCOMPARE(stream.cursorMode, kCursorEmbedded);
        // One monitor, the cursor drawn in, kept until revoked, the user's earlier choice.
        QCOMPARE(m_portal->selected.size(), size_t(1));
        const QVariantMap &sent = m_portal->selected[0];
        QCOMPARE(sent.value("types").toUInt(), 1u);
        QCOMPARE(sent.value("multiple").toBool(), false);
        QCOMPARE(sent.value("cursor_mode").toUInt(), 2u);
        QCOMPARE(sent.value("persist_mode").toUInt(), 2u);
        QCOMPARE(sent.value("restore_token").toString(), QString("token-1"));
        // Closing ends the screen cast on the portal's side.
        QCOMPARE(m_portal->session.closes, 0);
        // Closing also talks to the portal, so it runs on the worker while this thread's loop
        // delivers the Close call to the session object.
        QVERIFY(RunBlocking([&] { session.close(); }));
        QCOMPARE(m_portal->session.closes, 1);
    }

    void anOlderPortalGetsNoPersistence()
    {
        // Restore tokens came with version 4; an older portal is not sent what it does not know.
        newPortal();
        m_portal->versionValue = 3;
        // Embedded is left out of the offer on purpose, so the choice has to fall to metadata and
        // the sent options show that the portal's own list was consulted.
        m_portal->cursorModesValue = kCursorHidden | kCursorMetadata;
        PortalSession session(options());
        PortalStream stream;
        Hresult hr = kFail;
        QVERIFY(RunBlocking([&] { hr = session.open("token-1", &stream); }));
        QVERIFY(Succeeded(hr));
        const QVariantMap &sent = m_portal->selected.at(0);
        QVERIFY(!sent.contains("persist_mode"));
        QVERIFY(!sent.contains("restore_token"));
        QCOMPARE(sent.value("cursor_mode").toUInt(), kCursorMetadata);
        QVERIFY(RunBlocking([&] { session.close(); }));
    }

    void aRefusedTokenFallsBackToAsking()
    {
        newPortal();
        m_portal->refusedToken = "stale";
        PortalSession session(options());
        PortalStream stream;
        Hresult hr = kFail;
        // One open call makes two attempts: the first sends "stale" and is answered with code 2,
        // the second starts a new session without a token. Only the second reaches Start, so the
        // user would see a single picker.
        QVERIFY(RunBlocking([&] { hr = session.open("stale", &stream); }));
        QVERIFY(Succeeded(hr));
        QCOMPARE(m_portal->selected.size(), size_t(2));
        QCOMPARE(m_portal->selected[0].value("restore_token").toString(), QString("stale"));
        QVERIFY(!m_portal->selected[1].contains("restore_token"));
        QCOMPARE(m_portal->selected[1].value("persist_mode").toUInt(), 2u);
        QCOMPARE(m_portal->session.closes, 1); // the refused session was closed
        QCOMPARE(m_portal->starts, 1);
        QCOMPARE(stream.restoreToken, std::string("token-2"));
        QVERIFY(RunBlocking([&] { session.close(); }));
        QCOMPARE(m_portal->session.closes, 2);
    }

    // Each row pairs a portal behaviour with the failure kind and the status text it must give.
    // The missing portal and the missing monitors share hr=0x80070490, so only the failure column
    // tells them apart.
    void failuresSayWhy_data()
    {
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("registered");
        QTest::addColumn<uint>("sourceTypes");
        QTest::addColumn<int>("failure");
        QTest::addColumn<QString>("status");
        QTest::newRow("no portal") << int(Answer::Share) << false << 7u << int(PortalFailure::NoPortal)
                                   << "hr=0x80070490";
        QTest::newRow("cancelled picker")
            << int(Answer::Cancel) << true << 7u << int(PortalFailure::Cancelled) << "hr=0x800704c7";
        QTest::newRow("refused") << int(Answer::Refuse) << true << 7u << int(PortalFailure::Refused)
                                 << "hr=0x80070005";
        QTest::newRow("no answer") << int(Answer::Never) << true << 7u << int(PortalFailure::TimedOut)
                                   << "hr=0x800705b4";
        QTest::newRow("windows only")
            << int(Answer::Share) << true << 2u << int(PortalFailure::NoMonitors) << "hr=0x80070490";
    }
    void failuresSayWhy()
    {
        QFETCH(int, answer);
        QFETCH(bool, registered);
        QFETCH(uint, sourceTypes);
        QFETCH(int, failure);
        QFETCH(QString, status);
        newPortal(registered);
        m_portal->start = Answer(answer);
        m_portal->sourceTypesValue = sourceTypes;
        PortalOptions quick = options();
        // Only the row without an answer waits this out. The other rows are answered at once or
        // fail before Start, so the shorter limit just keeps the test quick.
        quick.startTimeoutMs = 300;
        PortalSession session(quick);
        PortalStream stream;
        Hresult hr = kOk;
        QVERIFY(RunBlocking([&] { hr = session.open({}, &stream); }));
        QCOMPARE(QString::fromStdString(HresultText(hr)), status);
        QCOMPARE(int(session.failure()), failure);
        QVERIFY(stream.pipewireFd < 0);
        // The bitwise test binds tighter than the logical one: 7 contains the monitor bit, 2 does
        // not. The count is checked just for the rows that get as far as a session, which excludes
        // the missing portal and the windows-only offer.
        if (registered && sourceTypes & kSourceMonitor)
            QCOMPARE(m_portal->session.closes, 1); // nothing is left open on the portal's side
        const std::string sentence = PortalFailureSentence(session.failure());
        QVERIFY(!sentence.empty());
    }

    void theScreenSourceSaysWhyAndKeepsTheToken()
    {
        QTemporaryDir dir;
        // The folders below the temporary directory do not exist yet, so keeping a token also
        // depends on the store creating them.
        const std::string tokenPath = (dir.path() + "/config/zorva/screencast-restore-token").toStdString();
        PortalScreenOptions screenOptions;
        screenOptions.portal = options();
        screenOptions.tokenPath = tokenPath;
        screenOptions.formatTimeoutMs = 1000;
        // Supplies a size for the probe, which has no shared stream to take one from. The 1366
        // checked below comes from here.
        screenOptions.fallbackSize = [] { return ScreenRect{0, 0, 1366, 768}; };
        PortalScreenSource source(screenOptions);

        // No portal: the probe and the start both say so in the same words.
        newPortal(false);
        const std::string noPortal = PortalFailureSentence(PortalFailure::NoPortal);
        PrimaryScreen screen;
        QVERIFY(RunBlocking([&] { screen = source.primaryScreen(); }));
        QCOMPARE(screen.refusal, noPortal);
        QCOMPARE(screen.rect.width, 1366);
        std::string why;
        Hresult hr = kOk;
        QVERIFY(RunBlocking([&] { source.openGrabber(screen.rect, &hr, &why); }));
        QVERIFY(Failed(hr));
        QCOMPARE(why, noPortal);

        // A cancelled picker.
        newPortal();
        m_portal->start = Answer::Cancel;
        QVERIFY(RunBlocking([&] { screen = source.primaryScreen(); }));
        QCOMPARE(screen.refusal, std::string());
        QVERIFY(RunBlocking([&] { source.openGrabber(screen.rect, &hr, &why); }));
        QCOMPARE(why, PortalFailureSentence(PortalFailure::Cancelled));
        QVERIFY(why.find("cancelled") != std::string::npos);
        QVERIFY(!QFile::exists(QString::fromStdString(tokenPath)));

        // Shared: the new token is kept for the user alone, whatever becomes of the stream (this one
        // is no PipeWire server, so the start fails after it).
        m_portal->start = Answer::Share;
        m_portal->nextToken = "token-A";
        QVERIFY(RunBlocking([&] { source.openGrabber(screen.rect, &hr, &why); }));
        QVERIFY(Failed(hr));
        QVERIFY(why.find("could not be read") != std::string::npos);
        QCOMPARE(RestoreTokenStore(tokenPath).load(), std::string("token-A"));
        struct stat info
        {};
        QCOMPARE(::stat(tokenPath.c_str(), &info), 0);
        // The mask keeps the nine permission bits and drops the file type, leaving read and write
        // for the owner alone.
        QCOMPARE(int(info.st_mode & 0777), 0600);
        QVERIFY(!QFile::exists(QString::fromStdString(tokenPath + ".new")));

        // The next start sends it back, and keeps the one that replaces it.
        m_portal->nextToken = "token-B";
        QVERIFY(RunBlocking([&] { source.openGrabber(screen.rect, &hr, &why); }));
        QCOMPARE(m_portal->selected.back().value("restore_token").toString(), QString("token-A"));
        QCOMPARE(RestoreTokenStore(tokenPath).load(), std::string("token-B"));

        // A portal that gives no new token leaves none behind (the old one is used up).
        m_portal->nextToken.clear();
        QVERIFY(RunBlocking([&] { source.openGrabber(screen.rect, &hr, &why); }));
        QVERIFY(!QFile::exists(QString::fromStdString(tokenPath)));
    }

    void theCursorComesAsMetadata()
    {
        // One buffer's cursor metadata: the cursor, a 2 x 2 image of width 2 in a row of 12 bytes.
        const size_t bitmapAt = sizeof(spa_meta_cursor);
        // The block is laid out as cursor header, bitmap header, pixels. The bitmap offset counts
        // from the start of the cursor header, while the pixel offset counts from the start of the
        // bitmap header.
        const size_t pixelsAt = bitmapAt + sizeof(spa_meta_bitmap);
        const auto meta = [&](uint32_t id, int x, int y, uint32_t format, bool withImage,
                              uint32_t height = 2) {
            // The buffer has room for two rows of 12 bytes whatever height is claimed. A height of
            // 3 therefore asks for 36 bytes of pixels where 24 exist.
            std::vector<uint8_t> bytes(pixelsAt + 12 * 2, 0);
            spa_meta_cursor cursor{};
            cursor.id = id;
            cursor.position = {x, y};
            cursor.hotspot = {1, 0};
            // Offset 0 says that no image comes with this update. The bitmap header and pixels are
            // written into the buffer all the same, so a reader that ignored the offset would pick
            // them up and the tests would notice.
            cursor.bitmap_offset = withImage ? uint32_t(bitmapAt) : 0;
            std::memcpy(bytes.data(), &cursor, sizeof(cursor));
            spa_meta_bitmap bitmap{};
            bitmap.format = format;
            bitmap.size = {2, height};
            // Two pixels of four bytes fill only 8 of the 12 bytes, which leaves 4 bytes of
            // padding after each row.
            bitmap.stride = 12;
            bitmap.offset = sizeof(spa_meta_bitmap);
            std::memcpy(bytes.data() + bitmapAt, &bitmap, sizeof(bitmap));
            // First pixel: red 0x10, green 0x20, blue 0x30, alpha 0xFF in the format's byte order.
            const uint8_t rgba[4] = {0x10, 0x20, 0x30, 0xFF}, bgra[4] = {0x30, 0x20, 0x10, 0xFF};
            std::memcpy(bytes.data() + pixelsAt, format == SPA_VIDEO_FORMAT_BGRA ? bgra : rgba, 4);
            // Row two starts at byte 12, and the alpha of its second pixel is byte 4 + 3 = 7
            // within the row, so byte 19 is set. A reader that took rows as 8 bytes wide would
            // look at bytes 12 to 15 for that pixel and get zero.
            bytes[pixelsAt + 12 + 7] = 0x80; // the last pixel's alpha, on the second row
            return bytes;
        };
        const auto update = [](const std::vector<uint8_t> &bytes, StreamCursor *cursor) {
            return UpdateStreamCursor(reinterpret_cast<const spa_meta_cursor *>(bytes.data()), bytes.size(),
                                      cursor);
        };
        // The same colour is written in both byte orders and must come out as the same value,
        // alpha in the top byte followed by red, green and blue.
        for (const uint32_t format : {uint32_t(SPA_VIDEO_FORMAT_RGBA), uint32_t(SPA_VIDEO_FORMAT_BGRA)}) {
            StreamCursor cursor;
            QVERIFY(update(meta(7, 100, 50, format, true), &cursor));
            QVERIFY(cursor.visible);
            QCOMPARE(cursor.x, 100);
            QCOMPARE(cursor.hotX, 1);
            QCOMPARE(cursor.width, 2);
            QCOMPARE(cursor.height, 2);
            QCOMPARE(cursor.argb.at(0), 0xFF102030u);
            QCOMPARE(cursor.argb.at(3), 0x80000000u); // rows read with their stride
        }
        StreamCursor cursor;
        QVERIFY(update(meta(7, 100, 50, SPA_VIDEO_FORMAT_RGBA, true), &cursor));
        // Nothing new; then a move without an image keeps the image.
        QVERIFY(!update(meta(7, 100, 50, SPA_VIDEO_FORMAT_RGBA, false), &cursor));
        // Only the position differs from the previous update, which is enough to report a change.
        // The four pixels already held must survive it.
        QVERIFY(update(meta(7, 120, 60, SPA_VIDEO_FORMAT_RGBA, false), &cursor));
        QCOMPARE(cursor.y, 60);
        QCOMPARE(cursor.argb.size(), size_t(4));
        // An image that claims more rows than the metadata holds, or of another format, is not read.
        QVERIFY(!update(meta(7, 120, 60, SPA_VIDEO_FORMAT_RGBA, true, 3), &cursor));
        QVERIFY(!update(meta(7, 120, 60, SPA_VIDEO_FORMAT_RGB, true), &cursor));
        // The earlier image is still in place after both rejected updates: the height is 2, not
        // the claimed 3, and the first pixel is unchanged.
        QCOMPARE(cursor.height, 2);
        QCOMPARE(cursor.argb.at(0), 0xFF102030u);
        // Metadata too short for the cursor itself is nothing; id 0 hides the cursor.
        QVERIFY(!UpdateStreamCursor(reinterpret_cast<const spa_meta_cursor *>(meta(7, 0, 0, 0, false).data()),
                                    8, &cursor));
        // The position equals the last one, so the change reported here is the cursor's
        // disappearance alone.
        QVERIFY(update(meta(0, 120, 60, SPA_VIDEO_FORMAT_RGBA, false), &cursor));
        QVERIFY(!cursor.visible);
    }

    void theTokenFileIsReplacedWhole()
    {
        QTemporaryDir dir;
        const std::string path = (dir.path() + "/a/b/token").toStdString();
        RestoreTokenStore store(path);
        // A missing file, and even a missing folder, reads as an empty token rather than an error.
        QCOMPARE(store.load(), std::string());
        QVERIFY(Succeeded(store.save("first")));
        QVERIFY(Succeeded(store.save("second")));
        QCOMPARE(store.load(), std::string("second"));
        struct stat folder
        {};
        QCOMPARE(::stat((dir.path() + "/a/b").toUtf8().constData(), &folder), 0);
        // The store created this folder on the first save, open to the owner only. The token's
        // file mode is checked in the screen source test.
        QCOMPARE(int(folder.st_mode & 0777), 0700);
        // A file that is no token (too long) reads as none.
        QFile big(QString::fromStdString(path));
        QVERIFY(big.open(QIODevice::WriteOnly));
        big.write(QByteArray(5000, 'x'));
        big.close();
        QCOMPARE(store.load(), std::string());
        store.forget();
        QVERIFY(!QFile::exists(QString::fromStdString(path)));
        // Where it is kept.
        qputenv("XDG_CONFIG_HOME", "/somewhere/config");
        QCOMPARE(DefaultRestoreTokenPath(), std::string("/somewhere/config/zorva/screencast-restore-token"));
        // A relative XDG_CONFIG_HOME is not used, and the path falls back to .config under HOME.
        // Both variables stay changed for the rest of the process, which suits this being the last
        // test; the others pass their token path explicitly.
        qputenv("XDG_CONFIG_HOME", "relative");
        qputenv("HOME", "/home/user");
        QCOMPARE(DefaultRestoreTokenPath(), std::string("/home/user/.config/zorva/screencast-restore-token"));
    }
};

// Creates a core application without a GUI, so the tests have the event loop they need for D-Bus
// and timers but require no display.
QTEST_GUILESS_MAIN(TestRecorderPortal)
#include "test_recorder_portal.moc"
