// The whole road against a live zorva_server with the real recorder:
// - Sign in, New video, Record, 3 s, Stop: the link is on the clipboard before the upload ends, the
//   status ends at "Ready to watch.", the service holds the recording the recorder reported,
//   "Open viewer" opens it, and the recording stays on disk through its grace period.
// - The service goes down as the upload begins: the card offers a retry; once the service is back
//   the retry completes the same video and its link plays.
// - The app is killed (SIGKILL) while it records: the next start offers the recording, and
//   uploading it gives a video that plays all but its last seconds.
#include "app/library/recovery_banner.h"
#include "app/recording/recorder_screen.h"
#include "app/recording/recording_store.h"
#include "app/service/quarn_api.h"
#include "app/viewer/viewer_screen.h"
#include "runner/host_window.h"
#include "tests/support/await_task.h"
#include "tests/support/live_server.h"
#include "tests/support/widget_driver.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLabel>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <sys/prctl.h>

#include <csignal>
#include <cstdio>

using namespace zorva;
using namespace zorva::testing;

namespace {

QWidget *find(QWidget *root, const char *key)
{
    return root->findChild<QWidget *>(QLatin1String(key));
}

// The main window of a new start of the app, as quarn_desktop makes it.
std::unique_ptr<runner::HostWindow> startApp(const QString &base)
{
    engine::Project project;
    project.appLibrary = ZORVA_BIN_DIR "/data/app.so";
    project.entrypointArguments = {"--base-url", base};
    auto window = std::make_unique<runner::HostWindow>(project);
    QString error;
    if (!window->createTopLevel("quarn_desktop", {10, 10}, {1280, 720}, &error)) {
        qWarning() << error;
        return nullptr;
    }
    return window;
}

// Types the web page's one-time code into the sign-in screen; true once the library shows.
bool signIn(QWidget *window, const QString &code)
{
    return QTest::qWaitFor([window] { return window->isVisible() && find(window, "ssoCodeField"); }, 10000) &&
           code.size() == 8 && typeInto(window, "ssoCodeField", code.toLower()) &&
           pressEnter(window, "ssoCodeField") &&
           QTest::qWaitFor([window] { return find(window, "libraryScreen") != nullptr; }, 10000);
}

// New video, Record: true once the recorder records.
bool startRecording(QWidget *window)
{
    if (!click(window, "newVideoBtn") ||
        !QTest::qWaitFor([window] { return find(window, "recorderScreen"); }))
        return false;
    auto *recorder = window->findChild<RecorderScreen *>("recorderScreen");
    return QTest::qWaitFor([window] { return find(window, "recordBtn")->isEnabled(); }, 10000) &&
           click(window, "recordBtn") &&
           QTest::qWaitFor([recorder] { return recorder->phase() == RecPhase::recording; }, 10000);
}

// Ends a start of the app as closing it would, while the test goes on: the window goes, then the
// service client with it, so requests still open (thumbnails of the library) end now.
void closeApp(std::unique_ptr<runner::HostWindow> &window)
{
    window.reset();
    installApi(nullptr);
    QCoreApplication::processEvents();
}

struct Played
{
    bool ok = false;
    double seconds = 0;
    QString errors;
};

// Decodes every video frame of what the address serves, as a player would, and reads its length.
Played playThrough(const QString &url)
{
    Played p;
    QProcess probe;
    probe.start("ffprobe",
                {"-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                 "stream=nb_read_frames:format=duration", "-of", "default=noprint_wrappers=1", url});
    const bool probed =
        probe.waitForFinished(120000) && probe.exitStatus() == QProcess::NormalExit && probe.exitCode() == 0;
    p.errors = QString::fromUtf8(probe.readAllStandardError()).trimmed();
    qint64 frames = 0;
    for (const QString &line : QString::fromUtf8(probe.readAllStandardOutput()).split(u'\n')) {
        if (line.startsWith("nb_read_frames="))
            frames = line.mid(15).toLongLong();
        else if (line.startsWith("duration="))
            p.seconds = line.mid(9).toDouble();
    }
    p.ok = probed && p.errors.isEmpty() && frames > 0 && p.seconds > 0;
    if (!p.ok && p.errors.isEmpty())
        p.errors = QStringLiteral("%1 frames decoded, %2 s").arg(frames).arg(p.seconds);
    return p;
}

// The child's part in the crash test: sign in, record, say so, and run until killed.
int recordUntilKilled()
{
    auto window = startApp(qEnvironmentVariable("ZORVA_E2E_BASE"));
    const char *failed = !window                                                         ? "no window"
                         : !signIn(window.get(), qEnvironmentVariable("ZORVA_E2E_CODE")) ? "no sign-in"
                         : !startRecording(window.get())                                 ? "no recording"
                                                                                         : nullptr;
    if (failed) {
        std::fprintf(stderr, "recording child: %s\n", failed);
        return 1;
    }
    std::puts("recording");
    std::fflush(stdout);
    return QApplication::exec();
}

} // namespace

class TestRecordingE2e : public QObject
{
    Q_OBJECT
private:
    LiveServer m_server;
    QString m_base;
    std::unique_ptr<QTemporaryDir> m_dataHome;

private slots:
    void initTestCase()
    {
        QVERIFY2(qEnvironmentVariableIsSet("DISPLAY"), "needs the X server that scripts/test starts");
        QVERIFY(m_server.start());
        m_base = m_server.baseUrl();
    }

    // Each start of the app keeps its recordings in a data folder of the test's own.
    void init()
    {
        m_dataHome = std::make_unique<QTemporaryDir>();
        qputenv("XDG_DATA_HOME", m_dataHome->path().toUtf8());
    }

    void recordShareAndUpload()
    {
        engine::Project project;
        project.appLibrary = ZORVA_BIN_DIR "/data/app.so";
        project.entrypointArguments = {"--base-url", m_base};
        runner::HostWindow window(project);
        QString error;
        QVERIFY2(window.createTopLevel("quarn_desktop", {10, 10}, {1280, 720}, &error), qPrintable(error));
        QTRY_VERIFY(window.isVisible());

        // Sign in with the code the web page gives.
        const QString code = awaitTask(codeFromSignInPage(m_base, "Robin Vale", "robin@example.com"));
        QCOMPARE(code.size(), 8);
        QVERIFY(typeInto(&window, "ssoCodeField", code.toLower()));
        QVERIFY(pressEnter(&window, "ssoCodeField"));
        QTRY_VERIFY_WITH_TIMEOUT(find(&window, "libraryScreen"), 10000);

        // New video, Record, 3 s, Stop.
        QVERIFY(click(&window, "newVideoBtn"));
        QTRY_VERIFY(find(&window, "recorderScreen"));
        auto *recorder = window.findChild<RecorderScreen *>("recorderScreen");
        QTRY_VERIFY_WITH_TIMEOUT(find(&window, "recordBtn")->isEnabled(), 10000);
        QVERIFY(click(&window, "recordBtn"));
        QTRY_VERIFY_WITH_TIMEOUT(recorder->phase() == RecPhase::recording, 10000);
        QTest::qWait(3000);
        QVERIFY(click(&window, "stopBtn"));

        // The link is shown and copied while the upload is still running.
        auto *status = window.findChild<QLabel *>("uploadStatus");
        QString statusWhenCopied;
        bool uploadedWhenCopied = true;
        QObject::connect(QGuiApplication::clipboard(), &QClipboard::dataChanged, &window, [&] {
            statusWhenCopied = status->text();
            uploadedWhenCopied = recorder->uploaded();
        });
        QTRY_VERIFY_WITH_TIMEOUT(recorder->phase() == RecPhase::done, 20000);
        const QString link = recorder->shareUrl();
        QVERIFY(link.startsWith(m_base + "/s/"));
        QCOMPARE(QGuiApplication::clipboard()->text(), link);
        QCOMPARE(statusWhenCopied, QStringLiteral("Uploading in the background..."));
        QVERIFY(!uploadedWhenCopied);
        QTRY_COMPARE_WITH_TIMEOUT(status->text(), QStringLiteral("Ready to watch."), 60000);

        // The service holds the recording the recorder reported.
        const RecordingResult result = recorder->lastRecording().value();
        QVERIFY(result.frames >= 30);
        QCOMPARE(QFileInfo(result.path).size(), result.bytes);
        const auto videos = awaitTask(api().listVideos());
        QCOMPARE(videos.size(), 1);
        const QJsonObject video = videos.first();
        QCOMPARE(video.value("status").toString(), QStringLiteral("ready"));
        // Stored as a progressive copy of the same media: the fragment boxes go, one index comes.
        const qint64 stored = qint64(video.value("size_bytes").toDouble());
        QVERIFY2(std::abs(stored - result.bytes) < result.bytes / 20,
                 qPrintable(QStringLiteral("stored %1, recorded %2").arg(stored).arg(result.bytes)));
        QVERIFY2(std::abs(qint64(video.value("duration_ms").toDouble()) - result.durationMs) < 250,
                 qPrintable(QStringLiteral("service %1 ms, recorder %2 ms")
                                .arg(video.value("duration_ms").toDouble())
                                .arg(result.durationMs)));
        QVERIFY(link.endsWith(video.value("share_slug").toString()));

        // "Open viewer" shows the new video, as its owner.
        QVERIFY(click(&window, "openViewerBtn"));
        QTRY_VERIFY(find(&window, "viewerScreen"));
        auto *viewer = qobject_cast<ViewerScreen *>(find(&window, "viewerScreen"));
        QVERIFY(viewer);
        QCOMPARE(viewer->shareSlug, video.value("share_slug").toString());
        QCOMPARE(viewer->videoId, video.value("id").toString());
        QVERIFY(viewer->isOwner);

        // Completed, the recording stays on disk: the start-up scan keeps it through the grace
        // period (3 days by default) and removes it after.
        const QString folder = QFileInfo(result.path).absolutePath();
        QVERIFY(folder.startsWith(m_dataHome->path() + "/zorva/recordings/quarn_rec_"));
        QTRY_VERIFY(readState(folder) && readState(folder)->completed);
        QCOMPARE(readState(folder)->videoId, video.value("id").toString());
        const QDateTime now = QDateTime::currentDateTimeUtc();
        const ScanResult atNextStart = scanRecordings(recordingsRoot(), now, keepSeconds());
        QVERIFY(atNextStart.removed.isEmpty());
        QVERIFY(atNextStart.unfinished.isEmpty()); // nothing to offer
        QCOMPARE(QFileInfo(result.path).size(), result.bytes);
        const ScanResult afterTheGrace = scanRecordings(recordingsRoot(), now.addDays(3), keepSeconds());
        QCOMPARE(afterTheGrace.removed, QStringList{folder});
        QVERIFY(!QFileInfo::exists(result.path));
    }

    void serviceStopsDuringTheUpload()
    {
        auto window = startApp(m_base);
        QVERIFY(window);
        const QString code = awaitTask(codeFromSignInPage(m_base, "Kim Lee", "kim@example.com"));
        QVERIFY(signIn(window.get(), code));
        QVERIFY(startRecording(window.get()));
        auto *recorder = window->findChild<RecorderScreen *>("recorderScreen");
        QTest::qWait(3000);

        // The link exists and goes on the clipboard; the service dies before the file lands.
        bool killed = false;
        const auto watching =
            QObject::connect(QGuiApplication::clipboard(), &QClipboard::dataChanged, window.get(), [&] {
                if (!killed && recorder->phase() == RecPhase::done) {
                    killed = true;
                    m_server.kill();
                }
            });
        QVERIFY(click(window.get(), "stopBtn"));
        QTRY_VERIFY_WITH_TIMEOUT(recorder->uploadFailed(), 30000);
        QObject::disconnect(watching);
        QVERIFY(killed);
        const QString link = recorder->shareUrl();
        QVERIFY(link.startsWith(m_base + "/s/"));
        auto *status = window->findChild<QLabel *>("uploadStatus");
        QVERIFY2(status->text().startsWith("Upload failed: ") && status->text().contains("Trying again in"),
                 qPrintable(status->text()));
        QVERIFY(find(window.get(), "retryUploadBtn")->isVisible());

        // The service comes back; "Retry upload" goes on with the same video.
        QVERIFY(m_server.restart());
        if (find(window.get(), "retryUploadBtn")->isVisible()) // unless its own next try runs already
            QVERIFY(click(window.get(), "retryUploadBtn"));
        QTRY_COMPARE_WITH_TIMEOUT(status->text(), QStringLiteral("Ready to watch."), 60000);
        QCOMPARE(recorder->shareUrl(), link);
        const auto videos = awaitTask(api().listVideos());
        QCOMPARE(videos.size(), 1);
        const QJsonObject video = videos.first();
        QCOMPARE(video.value("status").toString(), QStringLiteral("ready"));
        QVERIFY(link.endsWith("/s/" + video.value("share_slug").toString()));

        // The link plays: its stream decodes to the end, as long as the recording.
        const qint64 recordedMs = recorder->lastRecording()->durationMs;
        const Played played = playThrough(api().streamUrl(video.value("share_slug").toString()));
        QVERIFY2(played.ok, qPrintable(played.errors));
        QVERIFY2(
            std::abs(played.seconds * 1000 - recordedMs) < 500,
            qPrintable(QStringLiteral("plays %1 s, recorded %2 ms").arg(played.seconds).arg(recordedMs)));
        closeApp(window);
    }

    void killedWhileRecordingIsOfferedAtTheNextStart()
    {
        // The app records in a process of its own, which is killed as a crash would end it.
        const QString code = awaitTask(codeFromSignInPage(m_base, "Lee Park", "lee@example.com"));
        QProcess app;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("ZORVA_E2E_ROLE", "record-until-killed");
        env.insert("ZORVA_E2E_BASE", m_base);
        env.insert("ZORVA_E2E_CODE", code);
        app.setProcessEnvironment(env);
        app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        app.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
        app.start(QCoreApplication::applicationFilePath(), {});
        QVERIFY(app.waitForStarted(10000));
        QByteArray said;
        QTRY_VERIFY_WITH_TIMEOUT((said += app.readAllStandardOutput()).contains("recording") ||
                                     app.state() == QProcess::NotRunning,
                                 90000);
        QVERIFY2(app.state() == QProcess::Running, said.constData());
        QElapsedTimer recording;
        recording.start();
        QTest::qWait(7000);
        const qint64 recordedMs = recording.elapsed();
        ::kill(pid_t(app.processId()), SIGKILL);
        QVERIFY(app.waitForFinished(10000));
        QCOMPARE(app.exitStatus(), QProcess::CrashExit);
        const QStringList folders =
            QDir(recordingsRoot()).entryList({"quarn_rec_*"}, QDir::Dirs | QDir::NoDotAndDotDot);
        QCOMPARE(folders.size(), 1);
        const QString folder = QDir(recordingsRoot()).filePath(folders.first());
        QVERIFY(!readState(folder)->stopped); // it never stopped

        // The next start offers it once the library shows.
        auto window = startApp(m_base);
        QVERIFY(window);
        const QString again = awaitTask(codeFromSignInPage(m_base, "Lee Park", "lee@example.com"));
        QVERIFY(signIn(window.get(), again));
        auto *banner = window->findChild<RecoveryBanner *>("recoveryBanner");
        QTRY_VERIFY_WITH_TIMEOUT(banner->isVisible(), 10000);
        QCOMPARE(window->findChild<QLabel *>("recoveryTitle")->text(),
                 QStringLiteral("1 recording was not uploaded"));
        const std::optional<RecordingState> recovered = readState(folder);
        QVERIFY(recovered->stopped && recovered->recovered); // finalised: its torn end cut off
        QCOMPARE(QFileInfo(recovered->filePath()).size(), recovered->bytes);

        QVERIFY(click(window.get(), "recoveryUploadBtn"));
        QTRY_VERIFY_WITH_TIMEOUT(!banner->isVisible(), 60000);
        const auto videos = awaitTask(api().listVideos());
        QCOMPARE(videos.size(), 1);
        const QJsonObject video = videos.first();
        QCOMPARE(video.value("status").toString(), QStringLiteral("ready"));
        QVERIFY(readState(folder)->completed);

        // It plays all but the last seconds: the fragment being built (a key frame every 2 s) and
        // what the encoder and the muxer still held when the process died.
        const Played played = playThrough(api().streamUrl(video.value("share_slug").toString()));
        QVERIFY2(played.ok, qPrintable(played.errors));
        const QString figures = QStringLiteral("plays %1 s of %2 ms recorded; the service says %3 ms")
                                    .arg(played.seconds)
                                    .arg(recordedMs)
                                    .arg(video.value("duration_ms").toDouble());
        qInfo().noquote() << figures;
        QVERIFY2(played.seconds * 1000 >= recordedMs - 3000 && played.seconds * 1000 <= recordedMs + 1000,
                 qPrintable(figures));
        closeApp(window);
    }
};

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    if (qEnvironmentVariable("ZORVA_E2E_ROLE") == QLatin1String("record-until-killed"))
        return recordUntilKilled();
    TestRecordingE2e test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "test_recording_e2e.moc"
