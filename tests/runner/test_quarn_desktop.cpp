// The real quarn_desktop, as a user starts it: under the X server of the test run.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <optional>

namespace {

const QString kProgram = QStringLiteral(ZORVA_BIN_DIR "/quarn_desktop");

// The result of one finished program. An exit code of -1 stands for a run without a normal exit.
struct Run
{
    int exitCode = -1;
    QByteArray out, err;
};

// Runs a program to its end and collects its output. A crash gives -1 with the output so far; a
// failed start or a timeout gives -1 with no output, so a test that expects 0 or 1 fails in each
// of these cases.
Run runProgram(const QString &program, const QStringList &args, const QProcessEnvironment &env,
               int timeoutMs = 30000)
{
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(program, args);
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        // Waits for the killed process to be gone before the QProcess is destroyed.
        p.waitForFinished();
        return {};
    }
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, p.readAllStandardOutput(),
            p.readAllStandardError()};
}

// The caller's environment, DISPLAY included, with Qt held to X11: the window test looks for the
// window through Xlib and would not find a Wayland one.
QProcessEnvironment windowEnv()
{
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "xcb");
    return env;
}

// A top-level window of the display by its title.
std::optional<Window> findWindow(Display *display, const char *title)
{
    Window root = DefaultRootWindow(display), parent, *children = nullptr;
    unsigned count = 0;
    // Lists only the direct children of the root, so a window that a window manager has put inside
    // a frame is not found.
    if (!XQueryTree(display, root, &root, &parent, &children, &count))
        return std::nullopt;
    std::optional<Window> found;
    for (unsigned i = 0; i < count && !found; ++i) {
        char *name = nullptr;
        XWindowAttributes attrs;
        if (XFetchName(display, children[i], &name) && name) {
            // Unmapped windows are passed over, so a title that is set before the window shows
            // does not count yet.
            if (!strcmp(name, title) && XGetWindowAttributes(display, children[i], &attrs) &&
                attrs.map_state == IsViewable)
                found = children[i];
            XFree(name);
        }
    }
    if (children)
        XFree(children);
    return found;
}

// A window property's bytes (32-bit items as the C longs Xlib hands out, 8-bit ones as they are).
QByteArray windowProperty(Display *display, Window window, const char *name, Atom type)
{
    Atom actual = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char *data = nullptr;
    // The length is in 32-bit units, so up to 16 MiB are read in one call. A property that is not
    // set leaves data null and gives an empty array.
    if (XGetWindowProperty(display, window, XInternAtom(display, name, False), 0, 1 << 22, False, type,
                           &actual, &format, &items, &after, &data) != Success ||
        !data)
        return {};
    // Xlib stores each 32-bit item in a long: with 8-byte longs, 3 items take 24 bytes. With
    // format 8, the 20 characters of WM_CLASS take 20 bytes, its two NULs included.
    const QByteArray out(reinterpret_cast<const char *>(data),
                         qsizetype(items) * (format == 32 ? qsizetype(sizeof(long)) : format / 8));
    XFree(data);
    return out;
}

} // namespace

// Each test starts the program as a separate process and judges it from outside: by exit code,
// output, X11 window and memory map.
class TestQuarnDesktop : public QObject
{
    Q_OBJECT
private slots:
    void versionAndHelp()
    {
        const Run version = runProgram(kProgram, {"--version"}, windowEnv());
        QCOMPARE(version.exitCode, 0);
        QCOMPARE(version.out.trimmed(), QByteArray("quarn_desktop " ZORVA_VERSION));
        const Run help = runProgram(kProgram, {"--help"}, windowEnv());
        QCOMPARE(help.exitCode, 0);
        QVERIFY(help.out.contains("--base-url"));
        QVERIFY(help.out.contains("ZORVA_BASE_URL"));
    }

    void missingOrBrokenLibraryEndsWithOneLine_data()
    {
        QTest::addColumn<QByteArray>("library"); // empty: no file at all
        QTest::addColumn<QByteArray>("says");
        QTest::newRow("missing") << QByteArray() << QByteArray("does not exist");
        QTest::newRow("broken") << QByteArray("this is not a shared library") << QByteArray("cannot load");
    }
    void missingOrBrokenLibraryEndsWithOneLine()
    {
        QFETCH(QByteArray, library);
        QFETCH(QByteArray, says);
        // A copy of the program and the engine, with a data folder that lacks a working app.so.
        QTemporaryDir dir;
        QVERIFY(QFile::copy(kProgram, dir.filePath("quarn_desktop")));
        QVERIFY(QFile::copy(ZORVA_BIN_DIR "/libzorva_engine.so", dir.filePath("libzorva_engine.so")));
        QFile(dir.filePath("quarn_desktop")).setPermissions(QFile::ReadOwner | QFile::ExeOwner);
        QDir(dir.path()).mkdir("data");
        // In the "missing" row the data folder exists but stays empty.
        if (!library.isEmpty()) {
            // The file object ends with this block, which writes out and closes the file before
            // the program starts.
            QFile f(dir.filePath("data/app.so"));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(library);
        }
        const Run run = runProgram(dir.filePath("quarn_desktop"), {}, windowEnv());
        QCOMPARE(run.exitCode, 1);
        // Only the last line is checked, so warnings that libraries print earlier do no harm.
        const QList<QByteArray> lines = run.err.trimmed().split('\n');
        QVERIFY2(lines.last().startsWith("quarn_desktop: ") && lines.last().contains(says),
                 run.err.constData());
    }

    // Does not use windowEnv(), because the platform choice has to go along with both display
    // variables. The expected 1 also rules out an abort inside Qt, which runProgram() would report
    // as -1.
    void noDisplayIsExitCodeOne()
    {
        auto env = QProcessEnvironment::systemEnvironment();
        env.remove("DISPLAY");
        env.remove("WAYLAND_DISPLAY");
        env.remove("QT_QPA_PLATFORM");
        const Run run = runProgram(kProgram, {}, env);
        QCOMPARE(run.exitCode, 1);
        QVERIFY(run.err.contains("no display"));
    }

    void windowAppearsAndClosingItExitsWithZero()
    {
        // Opens the display named by DISPLAY, the same one the child process inherits.
        Display *display = XOpenDisplay(nullptr);
        QVERIFY2(display, "this test needs the X server of scripts/test");

        QProcess app;
        app.setProcessEnvironment(windowEnv());
        app.start(kProgram, {"--base-url", "http://127.0.0.1:9"});
        QVERIFY(app.waitForStarted());

        std::optional<Window> window;
        // Searches again on each try, since the window appears some time after the process has
        // started; the last search leaves its result in window.
        QTRY_VERIFY_WITH_TIMEOUT((window = findWindow(display, "quarn_desktop")).has_value(), 20000);

        // The desktop can match the window with its entry (StartupWMClass=ZORVA), and shows the app's
        // icon for it.
        QCOMPARE(windowProperty(display, *window, "WM_CLASS", XA_STRING),
                 QByteArray("quarn_desktop\0ZORVA\0", 20));
        const QByteArray icon = windowProperty(display, *window, "_NET_WM_ICON", XA_CARDINAL);
        QVERIFY2(icon.size() > 64 * 64 * 4, qPrintable(QString::number(icon.size())));

        // The start found the video player's media back end but loads none of it: the plug-in
        // and the media framework load with the first player.
        QFile maps(QStringLiteral("/proc/%1/maps").arg(app.processId()));
        QVERIFY(maps.open(QIODevice::ReadOnly));
        const QByteArray mapped = maps.readAll();
        // Shows that the map was read and the app is loaded; without it the two negative checks
        // below would also pass on an empty listing.
        QVERIFY(mapped.contains("/data/app.so"));
        QVERIFY(!mapped.contains("mediaplugin.so"));
        QVERIFY(!mapped.contains("/libgstreamer-1.0.so"));

        // The window is a direct child of the root, so x and y are screen positions.
        XWindowAttributes attrs;
        QVERIFY(XGetWindowAttributes(display, *window, &attrs));
        QCOMPARE(attrs.width, 1280);
        QCOMPARE(attrs.height, 720);
        QCOMPARE(attrs.x, 10);
        QCOMPARE(attrs.y, 10);

        // Close it as a window manager would.
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = *window;
        event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
        event.xclient.format = 32;
        // For a WM_PROTOCOLS message the first item names the protocol and the second carries the
        // time.
        event.xclient.data.l[0] = long(XInternAtom(display, "WM_DELETE_WINDOW", False));
        event.xclient.data.l[1] = CurrentTime;
        // With an empty event mask the X server delivers the event to the client that created the
        // window, which is the app.
        XSendEvent(display, *window, False, NoEventMask, &event);
        // XSendEvent only queues the request in Xlib's buffer.
        XFlush(display);
        XCloseDisplay(display);

        QVERIFY(app.waitForFinished(20000));
        // Checked first because the exit code means nothing after a crash.
        QCOMPARE(app.exitStatus(), QProcess::NormalExit);
        QCOMPARE(app.exitCode(), 0);
    }
};

QTEST_GUILESS_MAIN(TestQuarnDesktop)
#include "test_quarn_desktop.moc"
