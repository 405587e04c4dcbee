/*
 * Runs private Xvfb and PulseAudio servers for tests and points this process at them through
 * DISPLAY and PULSE_SERVER. A start saves the old variable, launches the server, waits until it
 * reports or shows that it takes connections, and only then sets the variable; the destructors end
 * the server and put the old value back. Code under test finds the server through the environment
 * alone, so it has to connect after the start and while the fixture lives. The drawing calls share
 * one lazily opened X connection, separate from the one under test, which also keeps the backdrop
 * window alive.
 */
#include "server_fixtures.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcessEnvironment>
#include <QThread>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <vector>

namespace zorva::recorder::test {

namespace {

// 0xRRGGBB as a pixel of a TrueColor visual: each channel scaled to its mask.
unsigned long PixelOf(const Visual *visual, unsigned long rgb)
{
    // Scales by the mask's own width with rounding, then moves the result to the mask's place.
    // With a 5-bit mask (31), 0x80 gives (128 * 31 + 127) / 255 = 16 and 0xFF gives 31; with an
    // 8-bit mask the value is unchanged.
    const auto channel = [](unsigned long value8, unsigned long mask) {
        int shift = 0;
        // The test for zero ends the loop on an empty mask, which would otherwise shift forever;
        // such a channel adds 0 to the pixel.
        while (mask && !(mask & 1)) {
            mask >>= 1;
            ++shift;
        }
        return ((value8 * mask + 127) / 255) << shift;
    };
    return channel((rgb >> 16) & 0xFF, visual->red_mask) | channel((rgb >> 8) & 0xFF, visual->green_mask) |
           channel(rgb & 0xFF, visual->blue_mask);
}

// Whether a connection to the Unix socket at path is taken.
// The test's own connection to the display, with a few tries: Xvfb now and then resets a connection
// just after taking it when connections come and go quickly.
_XDisplay *OpenDisplay()
{
    // At most eight tries with 20 ms after each failure, so an unreachable display costs about 160
    // ms of sleep before the null result.
    for (int attempt = 0; attempt < 8; ++attempt) {
        if (Display *display = XOpenDisplay(nullptr))
            return display;
        QThread::msleep(20);
    }
    return nullptr;
}

bool Accepts(const QString &path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray name = QFile::encodeName(path);
    // A name as long as sun_path is refused too, because the terminating zero needs a byte; that
    // zero comes from the value-initialised address.
    if (size_t(name.size()) >= sizeof address.sun_path) {
        ::close(fd);
        return false;
    }
    std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
    // A file at the path is not enough: connect succeeds only when a process listens on the
    // socket. The connection is dropped at once.
    const bool connected = ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

} // namespace

PrivateXvfb::~PrivateXvfb()
{
    // The connection is closed before its server is stopped: Xlib's default handler for a lost
    // connection ends the whole process.
    if (m_display)
        XCloseDisplay(m_display);
    if (m_process.state() != QProcess::NotRunning) {
        // A polite end first, so that the server can remove its lock and socket files; after 5 s
        // it is killed.
        m_process.terminate();
        if (!m_process.waitForFinished(5000)) {
            m_process.kill();
            m_process.waitForFinished(2000);
        }
    }
    if (m_hadDisplay)
        qputenv("DISPLAY", m_oldDisplay);
    else
        qunsetenv("DISPLAY");
}

bool PrivateXvfb::start(int width, int height, QString *error, int depth)
{
    // Presence is kept apart from the value, because qgetenv returns an empty array for an unset
    // variable as well as for an empty one.
    m_hadDisplay = qEnvironmentVariableIsSet("DISPLAY");
    m_oldDisplay = qgetenv("DISPLAY");
    // -displayfd: Xvfb picks a free display number and writes it once it accepts connections.
    m_process.start("Xvfb", {"-displayfd", "1", "-screen", "0",
                             QString("%1x%2x%3").arg(width).arg(height).arg(depth), "-nolisten", "tcp"});
    if (!m_process.waitForStarted(5000)) {
        *error = "Xvfb did not start: " + m_process.errorString();
        return false;
    }
    QElapsedTimer timer;
    timer.start();
    QByteArray out;
    // Reads until the newline, so that a number arriving in pieces is not cut short. The output
    // "99\n" becomes DISPLAY ":99".
    while (!out.contains('\n') && timer.elapsed() < 15000) {
        m_process.waitForReadyRead(500);
        out += m_process.readAllStandardOutput();
    }
    if (!out.contains('\n')) {
        *error = "Xvfb gave no display number: " + m_process.readAllStandardError();
        return false;
    }
    qputenv("DISPLAY", ":" + out.trimmed());
    return true;
}

bool PrivateXvfb::showBackdrop(unsigned long rgb, int size, int hotX, int hotY)
{
    if (!m_display)
        m_display = OpenDisplay();
    if (!m_display)
        return false;
    const int screen = DefaultScreen(m_display);
    const Window root = RootWindow(m_display, screen);
    XSetWindowAttributes attributes{};
    attributes.background_pixel = PixelOf(DefaultVisual(m_display, screen), rgb);
    // Override-redirect keeps a window manager from moving, resizing or framing the window, so it
    // covers the screen from (0, 0).
    attributes.override_redirect = True;
    const Window window =
        XCreateWindow(m_display, root, 0, 0, unsigned(DisplayWidth(m_display, screen)),
                      unsigned(DisplayHeight(m_display, screen)), 0, CopyFromParent, InputOutput,
                      CopyFromParent, CWBackPixel | CWOverrideRedirect, &attributes);
    // One 1-bit pixmap serves as both the cursor's picture and its mask. Its contents are
    // undefined until filled; with each bit set, the whole square is opaque and takes the
    // foreground colour, red. The hot spot must lie inside the square.
    const Pixmap shape = XCreatePixmap(m_display, root, unsigned(size), unsigned(size), 1);
    const GC gc = XCreateGC(m_display, shape, 0, nullptr);
    XSetForeground(m_display, gc, 1);
    XFillRectangle(m_display, shape, gc, 0, 0, unsigned(size), unsigned(size));
    XFreeGC(m_display, gc);
    XColor red{}, black{};
    red.red = 0xFFFF;
    red.flags = black.flags = DoRed | DoGreen | DoBlue;
    const Cursor cursor =
        XCreatePixmapCursor(m_display, shape, shape, &red, &black, unsigned(hotX), unsigned(hotY));
    XFreePixmap(m_display, shape);
    XDefineCursor(m_display, window, cursor);
    XMapRaised(m_display, window);
    // Waits until the server has handled the requests, so a grab made over another connection
    // afterwards meets the mapped window.
    XSync(m_display, False);
    return true;
}

void PrivateXvfb::movePointer(int x, int y)
{
    if (!m_display)
        m_display = OpenDisplay();
    if (!m_display)
        return;
    // With no source window and the root as destination, x and y are absolute screen positions
    // rather than offsets.
    XWarpPointer(m_display, None, DefaultRootWindow(m_display), 0, 0, 0, 0, x, y);
    XSync(m_display, False);
}

bool PrivateXvfb::showNoise(unsigned seed)
{
    if (!m_display)
        m_display = OpenDisplay();
    if (!m_display)
        return false;
    const int screen = DefaultScreen(m_display);
    const int width = DisplayWidth(m_display, screen), height = DisplayHeight(m_display, screen);
    std::vector<uint32_t> pixels(size_t(width) * size_t(height));
    // The same seed gives the same picture. The added 1 gives seed 0 a nonzero state; the shifts
    // and XORs below would keep a state of zero at zero.
    uint32_t state = seed * 2654435761u + 1;
    for (uint32_t &p : pixels) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        p = state & 0xFFFFFF;
    }
    // Describes the vector in place: 32 bits a pixel, with a row length of 0 that lets Xlib derive
    // it from the width, as the rows are contiguous.
    XImage *image =
        XCreateImage(m_display, DefaultVisual(m_display, screen), 24, ZPixmap, 0,
                     reinterpret_cast<char *>(pixels.data()), unsigned(width), unsigned(height), 32, 0);
    if (!image)
        return false;
    const GC gc = XCreateGC(m_display, RootWindow(m_display, screen), 0, nullptr);
    XPutImage(m_display, RootWindow(m_display, screen), gc, image, 0, 0, 0, 0, unsigned(width),
              unsigned(height));
    XFreeGC(m_display, gc);
    image->data = nullptr; // the vector owns the pixels
    XDestroyImage(image);
    XSync(m_display, False);
    return true;
}

void PrivateXvfb::kill()
{
    m_process.kill();
    m_process.waitForFinished(5000);
}

PrivatePulse::~PrivatePulse()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.terminate();
        if (!m_process.waitForFinished(5000)) {
            m_process.kill();
            m_process.waitForFinished(2000);
        }
    }
    if (m_hadServer)
        qputenv("PULSE_SERVER", m_oldServer);
    else
        qunsetenv("PULSE_SERVER");
}

bool PrivatePulse::start(bool withSink, bool withMic, QString *error, int micRate)
{
    QString script;
    if (withSink)
        script +=
            "load-module module-null-sink sink_name=test_sink sink_properties=device.description=Test_Sink "
            "rate=48000 channels=2\nset-default-sink test_sink\n";
    if (withMic)
        script += QString("load-module module-sine-source source_name=test_mic frequency=880 rate=%1\n"
                          "set-default-source test_mic\n")
                      .arg(micRate);
    // With neither flag the script is empty, and the server runs without a sink or source of its
    // own.
    return startWith(script, error);
}

QString PrivatePulse::realTimeMicrophone()
{
    // A sine source posts audio seconds ahead; this one delivers as it comes, like a real microphone.
    return "load-module module-null-sink sink_name=test_sink sink_properties=device.description=Test_Sink "
           "rate=48000 channels=2\nset-default-sink test_sink\n"
           "load-module module-null-sink sink_name=mic_sink rate=48000 channels=1\n"
           "load-module module-remap-source master=mic_sink.monitor source_name=real_mic\n"
           "set-default-source real_mic\n";
}

bool PrivatePulse::startWith(const QString &devices, QString *error)
{
    m_hadServer = qEnvironmentVariableIsSet("PULSE_SERVER");
    m_oldServer = qgetenv("PULSE_SERVER");
    const QString socket = m_dir.path() + "/native";
    // After .fail a device line that fails cancels the rest of the script, so the socket line at
    // its end is not reached and the start does not pass for a good one.
    QString script = ".fail\n" + devices;
    // The socket last: once it exists, the devices are there.
    script += "load-module module-native-protocol-unix auth-anonymous=1 socket=" + socket + "\n";
    QFile file(m_dir.path() + "/test.pa");
    if (!file.open(QIODevice::WriteOnly) || file.write(script.toUtf8()) < 0) {
        *error = "cannot write test.pa";
        return false;
    }
    // Closing flushes the script to disk before the server is launched to read it.
    file.close();
    for (const char *sub : {"/home", "/runtime", "/config"})
        QDir().mkpath(m_dir.path() + sub);
    // A runtime directory has to belong to its user alone, so it gets mode 0700.
    QFile::setPermissions(m_dir.path() + "/runtime",
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Home, runtime and configuration directories inside the temporary one keep the user's own
    // PulseAudio settings and running server out of the test.
    env.insert("HOME", m_dir.path() + "/home");
    env.insert("XDG_RUNTIME_DIR", m_dir.path() + "/runtime");
    env.insert("XDG_CONFIG_HOME", m_dir.path() + "/config");
    env.remove("PULSE_SERVER");
    m_process.setProcessEnvironment(env);
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    m_process.start("pulseaudio",
                    {"-n", "-F", m_dir.path() + "/test.pa", "--daemonize=no", "--exit-idle-time=-1",
                     "--disallow-exit=yes", "--use-pid-file=no", "--log-target=stderr"});
    if (!m_process.waitForStarted(5000)) {
        *error = "pulseaudio did not start: " + m_process.errorString();
        return false;
    }
    QElapsedTimer timer;
    timer.start();
    // Ends early when the process dies, so a broken script is reported with the server's output
    // and does not use up the 15 s. The same timer also limits the wait for connections below.
    while (!QFile::exists(socket) && timer.elapsed() < 15000 && m_process.state() == QProcess::Running)
        QThread::msleep(50);
    if (!QFile::exists(socket)) {
        *error = "pulseaudio made no socket: " + m_process.readAll();
        return false;
    }
    // The socket's file exists from its bind; connections are taken once it listens.
    while (!Accepts(socket) && timer.elapsed() < 15000 && m_process.state() == QProcess::Running)
        QThread::msleep(20);
    if (!Accepts(socket)) {
        *error = "pulseaudio takes no connection: " + m_process.readAll();
        return false;
    }
    m_address = ("unix:" + socket).toUtf8();
    qputenv("PULSE_SERVER", m_address);
    return true;
}

bool PrivatePulse::pactl(const QStringList &arguments)
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The address is given explicitly, so the command reaches this server even while a
    // NoPulseServer has changed the variable.
    env.insert("PULSE_SERVER", QString::fromUtf8(m_address));
    process.setProcessEnvironment(env);
    process.start("pactl", arguments);
    return process.waitForFinished(10000) && process.exitStatus() == QProcess::NormalExit &&
           process.exitCode() == 0;
}

void PrivatePulse::kill()
{
    // PULSE_SERVER goes on naming the dead server until the destructor restores it, so later
    // connections meet a server that has gone.
    m_process.kill();
    m_process.waitForFinished(5000);
}

NoPulseServer::NoPulseServer()
    : m_old(qgetenv("PULSE_SERVER")), m_had(qEnvironmentVariableIsSet("PULSE_SERVER"))
{
    // An address without a socket makes a client's connection fail; with the variable merely
    // unset, the client would look for the user's default server.
    qputenv("PULSE_SERVER", "unix:/nonexistent/zorva-test/native");
}

NoPulseServer::~NoPulseServer()
{
    if (m_had)
        qputenv("PULSE_SERVER", m_old);
    else
        qunsetenv("PULSE_SERVER");
}

} // namespace zorva::recorder::test
