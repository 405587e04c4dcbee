// From the Stop press to the link on the clipboard, and to "Ready to watch.", with the real
// recorder and a live zorva_server; and the app's memory while the file uploads.
//   bench_time_to_link [--seconds 10,60]        needs an X display (DISPLAY), e.g. Xvfb
#include "app/recording/recorder_screen.h"
#include "runner/host_window.h"
#include "tests/support/await_task.h"
#include "tests/support/live_server.h"
#include "tests/support/widget_driver.h"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QTest>

#include <cstdio>

using namespace zorva;

namespace {

long rssKb()
{
    QFile f("/proc/self/status");
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : f.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    }
    return -1;
}

bool waitFor(const std::function<bool()> &done, int ms)
{
    return QTest::qWaitFor(done, ms);
}

} // namespace

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    QList<int> lengths{10, 60};
    if (const auto i = app.arguments().indexOf("--seconds"); i >= 0 && i + 1 < app.arguments().size()) {
        lengths.clear();
        for (const QString &s : app.arguments()[i + 1].split(','))
            lengths << s.toInt();
    }
    testing::LiveServer server;
    if (!server.start()) {
        std::fputs("bench_time_to_link: zorva_server did not start\n", stderr);
        return 1;
    }
    engine::Project project;
    project.appLibrary = ZORVA_BIN_DIR "/data/app.so";
    project.entrypointArguments = {"--base-url", server.baseUrl()};
    runner::HostWindow window(project);
    QString error;
    if (!window.createTopLevel("quarn_desktop", {10, 10}, {1280, 720}, &error)) {
        std::fprintf(stderr, "bench_time_to_link: %s\n", qPrintable(error));
        return 1;
    }
    const QString code =
        testing::awaitTask(testing::codeFromSignInPage(server.baseUrl(), "Bench", "bench@example.com"));
    testing::typeInto(&window, "ssoCodeField", code);
    testing::pressEnter(&window, "ssoCodeField");
    if (!waitFor([&] { return window.findChild<QWidget *>("libraryScreen"); }, 10000))
        return 1;

    for (int seconds : lengths) {
        testing::click(&window, "newVideoBtn");
        RecorderScreen *screen = nullptr;
        waitFor([&] { return (screen = window.findChild<RecorderScreen *>("recorderScreen")); }, 5000);
        waitFor([&] { return window.findChild<QWidget *>("recordBtn")->isEnabled(); }, 10000);
        testing::click(&window, "recordBtn");
        waitFor([&] { return screen->phase() == RecPhase::recording; }, 10000);
        QTest::qWait(seconds * 1000);

        QGuiApplication::clipboard()->clear();
        qint64 linkMs = -1;
        QElapsedTimer sinceStop;
        auto watch = QObject::connect(QGuiApplication::clipboard(), &QClipboard::dataChanged, &app, [&] {
            if (linkMs < 0 && !QGuiApplication::clipboard()->text().isEmpty())
                linkMs = sinceStop.elapsed();
        });
        const long rssBefore = rssKb();
        long rssPeak = rssBefore;
        sinceStop.start();
        testing::click(&window, "stopBtn");
        auto *status = window.findChild<QLabel *>("uploadStatus");
        while (sinceStop.elapsed() < 300000 && !(screen->uploaded() || screen->uploadFailed())) {
            QTest::qWait(10);
            rssPeak = std::max(rssPeak, rssKb());
        }
        const qint64 readyMs = sinceStop.elapsed();
        QObject::disconnect(watch);
        const auto &result = screen->lastRecording();
        std::printf("recording_seconds: %d\n", seconds);
        std::printf("  file_mb: %.1f\n", result ? double(result->bytes) / 1e6 : 0.0);
        std::printf("  stop_to_link_on_clipboard_ms: %lld\n", static_cast<long long>(linkMs));
        std::printf("  stop_to_ready_ms: %lld (%s)\n", static_cast<long long>(readyMs),
                    qPrintable(status->text()));
        std::printf("  rss_growth_during_upload_mb: %.1f\n", double(rssPeak - rssBefore) / 1024.0);
        testing::click(&window, "recorderBack");
        QTest::qWait(500);
    }
    return 0;
}
