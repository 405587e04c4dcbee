// Sign in, New video, Record, 3 s, Stop: the link is on the clipboard before the upload ends, the
// status ends at "Ready to watch.", the service holds the recording the recorder reported, and
// "Open viewer" opens it.
#include "app/recording/recorder_screen.h"
#include "app/service/quarn_api.h"
#include "app/viewer/viewer_screen.h"
#include "runner/host_window.h"
#include "tests/support/await_task.h"
#include "tests/support/live_server.h"
#include "tests/support/widget_driver.h"

#include <QApplication>
#include <QClipboard>
#include <QFileInfo>
#include <QLabel>
#include <QTest>

using namespace zorva;
using namespace zorva::testing;

class TestRecordingE2e : public QObject
{
    Q_OBJECT
private:
    LiveServer m_server;
    QString m_base;

    QWidget *find(QWidget *root, const char *key) const
    {
        return root->findChild<QWidget *>(QLatin1String(key));
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(qEnvironmentVariableIsSet("DISPLAY"), "needs the X server that scripts/test starts");
        QVERIFY(m_server.start());
        m_base = m_server.baseUrl();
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
    }
};

QTEST_MAIN(TestRecordingE2e)
#include "test_recording_e2e.moc"
