// quarn_desktop: opens the main window, hosts the UI library and the native recorder.
#include "engine/version.h"
#include "host_window.h"
#include "recorder/recorder_channel.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QIcon>
#include <QTimer>
#include <QWindow>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <utility>

namespace {

// Calls done once, when the watched window is first exposed.
class ExposeWatch : public QObject
{
public:
    ExposeWatch(std::function<void()> done, QObject *parent) : QObject(parent), m_done(std::move(done)) {}
    void watch(QWindow *window)
    {
        if (!window)
            return;
        if (window->isExposed())
            finish();
        else
            window->installEventFilter(this);
    }
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Expose && static_cast<QWindow *>(watched)->isExposed()) {
            watched->removeEventFilter(this);
            QTimer::singleShot(0, this, [this] { finish(); }); // after the window's own paint
        }
        return false;
    }

private:
    void finish()
    {
        if (auto done = std::exchange(m_done, nullptr))
            done();
    }
    std::function<void()> m_done;
};

void printHelp()
{
    std::puts("Usage: quarn_desktop [options]\n"
              "Records the screen and shares it as an instant link.\n"
              "\n"
              "Options (also read from the environment variable named in brackets):\n"
              "  --base-url URL             the service's base address [ZORVA_BASE_URL]\n"
              "                             (default http://127.0.0.1:8787)\n"
              "  --sign-in-url URL          the web sign-in page [ZORVA_SIGN_IN_URL]\n"
              "                             (default: the service's host + /desktop-auth)\n"
              "  --manifest-url URL         the update manifest [ZORVA_MANIFEST_URL]\n"
              "  --installer-publisher FPR  fingerprint of the primary key that signs installers\n"
              "                             [ZORVA_INSTALLER_PUBLISHER] (default: the shipped key's)\n"
              "  --keep-uploaded-days N     days an uploaded recording stays on disk\n"
              "                             [ZORVA_KEEP_UPLOADED_DAYS] (default 3)\n"
              "  --help                     show this text\n"
              "  --version                  show the version");
}

bool hasDisplay()
{
    const char *platform = std::getenv("QT_QPA_PLATFORM");
    if (platform && *platform && std::strncmp(platform, "xcb", 3) != 0 &&
        std::strncmp(platform, "wayland", 7) != 0)
        return true; // offscreen and friends need no display
    const char *x11 = std::getenv("DISPLAY");
    const char *wayland = std::getenv("WAYLAND_DISPLAY");
    return (x11 && *x11) || (wayland && *wayland);
}

// The window's icon, compiled in, in the sizes window managers and task switchers show. The larger
// ones belong to the desktop entry's icon theme: the window sends every size it has to the display
// server as it is created, and decoding and sending 256 and 512 px pictures cost a tenth of the
// start.
QIcon appIcon()
{
    QIcon icon;
    for (int size : {16, 22, 24, 32, 48, 64, 128})
        icon.addFile(QStringLiteral(":/icons/zorva-%1.png").arg(size), QSize(size, size));
    return icon;
}

} // namespace

int main(int argc, char *argv[])
{
    QElapsedTimer sinceStart;
    sinceStart.start();

    QStringList entryArguments;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--help")) {
            printHelp();
            return EXIT_SUCCESS;
        }
        if (!std::strcmp(argv[i], "--version")) {
            std::printf("quarn_desktop %s\n", zorva::engine::version());
            return EXIT_SUCCESS;
        }
        entryArguments.append(QString::fromLocal8Bit(argv[i]));
    }
    if (!hasDisplay()) {
        std::fputs("quarn_desktop: no display to open a window on (DISPLAY is not set)\n", stderr);
        return EXIT_FAILURE;
    }

    QApplication app(argc, argv);
    // Desktops match the window with its entry com.zorva.Desktop.desktop: by this name on Wayland
    // (the app id), by the WM_CLASS class ("ZORVA", the entry's StartupWMClass) on X11. Both are
    // set before the first window exists.
    QGuiApplication::setDesktopFileName(QStringLiteral("com.zorva.Desktop"));
    QCoreApplication::setApplicationName(QStringLiteral("ZORVA"));
    QApplication::setWindowIcon(appIcon());

    zorva::engine::Project project;
    project.entrypointArguments = entryArguments;
    zorva::runner::HostWindow window(project);
    QString error;
    if (!window.createTopLevel(QStringLiteral("quarn_desktop"), QPoint(10, 10), QSize(1280, 720), &error)) {
        std::fprintf(stderr, "quarn_desktop: %s\n", qPrintable(error));
        return EXIT_FAILURE;
    }

    // For the start-up benchmark: report when the first frame is really on screen, then quit. The
    // window paints and flushes the exposed area while it handles the first expose; the report
    // comes after that and a round trip to the display server, so the server has drawn it.
    if (qEnvironmentVariableIsSet("QUARN_STARTUP_PROBE")) {
        const auto report = [&] {
            QGuiApplication::sync();
            std::printf("first-frame-ms: %lld\n", static_cast<long long>(sinceStart.elapsed()));
            std::fflush(stdout);
            QTimer::singleShot(0, &app, &QCoreApplication::quit);
        };
        auto *exposed = new ExposeWatch(report, &app);
        QObject::connect(&window, &zorva::runner::HostWindow::firstFrameShown, &app,
                         [&window, exposed] { exposed->watch(window.windowHandle()); });
    }

    app.exec();
    // A recording still running when the window closes is stopped like "stop", so its file is
    // finalised before the process ends.
    zorva::recorder::StopRecordingAtExit();
    return EXIT_SUCCESS;
}
