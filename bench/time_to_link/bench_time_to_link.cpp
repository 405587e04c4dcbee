// From the Stop press to the link on the clipboard, and to "Ready to watch.", with the real
// recorder and a live zorva_server; and the app's memory while the file uploads. Beside it, the
// floor: the same file created, uploaded and completed by curl (three requests, as the app makes
// them), right after each recording, so both see the same machine. The figure is the ratio of the
// app's time from the finished file to "Ready to watch." over curl's.
//   bench_time_to_link [--seconds 10,60] [--rounds 3]     needs an X display (DISPLAY), e.g. Xvfb
#include "app/recording/recorder_screen.h"
#include "app/service/quarn_api.h"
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
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QProcess>
#include <QTemporaryFile>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <vector>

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

// One curl request; its body, or nothing when it failed.
std::optional<QByteArray> curl(const QStringList &arguments)
{
    QProcess p;
    p.start("curl", QStringList{"-sS", "--fail"} + arguments);
    if (!p.waitForFinished(120000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return std::nullopt;
    return p.readAllStandardOutput();
}

// The floor: create, upload and complete the file with curl; the milliseconds it took, or -1.
qint64 curlFloor(const QString &base, const QString &token, const QString &file, qint64 durationMs)
{
    QTemporaryFile auth; // the token goes in a header file, not on a command line others can read
    if (!auth.open())
        return -1;
    auth.write("Authorization: Bearer " + token.toUtf8() + "\n");
    auth.flush();
    const QString header = "@" + auth.fileName();
    QElapsedTimer clock;
    clock.start();
    const auto created = curl({"-H", header, "-H", "Content-Type: application/json", "--data",
                               R"({"title":"floor","capture_mode":"screen_camera","visibility":"link"})",
                               base + "/api/videos"});
    const QString id =
        created ? QJsonDocument::fromJson(*created).object().value("id").toString() : QString();
    if (id.isEmpty())
        return -1;
    if (!curl({"-H", header, "-H", "Content-Type: video/mp4", "--data-binary", "@" + file,
               base + "/api/videos/" + id + "/upload"}))
        return -1;
    const QByteArray complete =
        QJsonDocument(QJsonObject{{"duration_ms", durationMs}, {"width", 1366}, {"height", 768}}).toJson();
    if (!curl({"-H", header, "-H", "Content-Type: application/json", "--data", QString::fromUtf8(complete),
               base + "/api/videos/" + id + "/complete"}))
        return -1;
    return clock.elapsed();
}

void print(const char *name, std::vector<double> v)
{
    if (v.empty())
        return;
    std::sort(v.begin(), v.end());
    std::printf("  %s: min %.2f median %.2f max %.2f\n", name, v.front(), v[v.size() / 2], v.back());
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

    int rounds = 3;
    if (const auto i = app.arguments().indexOf("--rounds"); i >= 0 && i + 1 < app.arguments().size())
        rounds = std::max(1, app.arguments()[i + 1].toInt());

    for (int seconds : lengths) {
        std::vector<double> linkMs, readyMs, uploadMs, floorMs, ratio, stopRatio, rssGrowth;
        double fileMb = 0;
        for (int round = 0; round < rounds; ++round) {
            testing::click(&window, "newVideoBtn");
            RecorderScreen *screen = nullptr;
            waitFor([&] { return (screen = window.findChild<RecorderScreen *>("recorderScreen")); }, 5000);
            waitFor([&] { return window.findChild<QWidget *>("recordBtn")->isEnabled(); }, 10000);
            testing::click(&window, "recordBtn");
            waitFor([&] { return screen->phase() == RecPhase::recording; }, 10000);
            QTest::qWait(seconds * 1000);

            QGuiApplication::clipboard()->clear();
            qint64 link = -1, stopped = -1;
            QElapsedTimer sinceStop;
            auto watch = QObject::connect(QGuiApplication::clipboard(), &QClipboard::dataChanged, &app, [&] {
                if (link < 0 && !QGuiApplication::clipboard()->text().isEmpty())
                    link = sinceStop.elapsed();
            });
            const long rssBefore = rssKb();
            long rssPeak = rssBefore;
            sinceStop.start();
            testing::click(&window, "stopBtn");
            auto *status = window.findChild<QLabel *>("uploadStatus");
            while (sinceStop.elapsed() < 300000 && !(screen->uploaded() || screen->uploadFailed())) {
                QTest::qWait(2);
                if (stopped < 0 && screen->lastRecording())
                    stopped = sinceStop.elapsed(); // the file is final: the upload's part begins
                rssPeak = std::max(rssPeak, rssKb());
            }
            const qint64 ready = sinceStop.elapsed();
            QObject::disconnect(watch);
            const auto result = screen->lastRecording();
            if (!screen->uploaded() || !result || stopped < 0) {
                std::fprintf(stderr, "bench_time_to_link: the upload did not complete (%s)\n",
                             qPrintable(status->text()));
                return 1;
            }
            const qint64 floor =
                curlFloor(server.baseUrl(), api().accessToken(), result->path, result->durationMs);
            if (floor < 0) {
                std::fputs("bench_time_to_link: the curl floor failed\n", stderr);
                return 1;
            }
            fileMb = double(result->bytes) / 1e6;
            linkMs.push_back(double(link));
            readyMs.push_back(double(ready));
            uploadMs.push_back(double(ready - stopped));
            floorMs.push_back(double(floor));
            ratio.push_back(double(ready - stopped) / double(std::max<qint64>(floor, 1)));
            stopRatio.push_back(double(ready) / double(std::max<qint64>(floor, 1)));
            rssGrowth.push_back(double(rssPeak - rssBefore) / 1024.0);
            testing::click(&window, "recorderBack");
            QTest::qWait(500);
        }
        std::printf("recording_seconds: %d (rounds %d, file %.1f MB)\n", seconds, rounds, fileMb);
        print("stop_to_link_on_clipboard_ms", linkMs);
        print("stop_to_ready_ms", readyMs);
        print("file_to_ready_ms", uploadMs);
        print("curl_floor_ms", floorMs);
        // The app creates the video while the recorder still finishes the file, so its time from the
        // finished file leaves the creation out; the time from Stop has it and the finishing too.
        print("ratio_to_curl_floor", ratio);
        print("ratio_to_curl_floor_from_stop", stopRatio);
        print("rss_growth_during_upload_mb", rssGrowth);
    }
    return 0;
}
