// The whole road by keyboard alone, against a live zorva_server with the real recorder: sign in,
// open a video from the grid, react, comment, go back, record 2 s and stop. Every step is a key
// press sent to the widget that has the focus, as a person without a mouse drives the app; no
// widget is clicked or focused by the test.
#include "app/recording/recorder_screen.h"
#include "app/service/quarn_api.h"
#include "app/viewer/viewer_screen.h"
#include "runner/host_window.h"
#include "tests/support/await_task.h"
#include "tests/support/live_server.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QJsonArray>
#include <QLabel>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace zorva;
using namespace zorva::testing;

namespace {

QWidget *find(QWidget *root, const char *key)
{
    return root->findChild<QWidget *>(QLatin1String(key));
}

// A key press to whatever has the focus now.
void press(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QWidget *target = QApplication::focusWidget();
    if (!target)
        target = QApplication::activeWindow();
    QTest::keyClick(target, Qt::Key(key), modifiers);
}

// Presses Tab until the widget with that key has the focus; a description of where the focus went
// when it never comes (a control the keyboard cannot reach).
QString tabTo(const char *key, int most = 80)
{
    QStringList path;
    for (int i = 0; i <= most; ++i) {
        QWidget *focus = QApplication::focusWidget();
        if (focus && focus->objectName() == QLatin1String(key))
            return {};
        path << (focus ? focus->objectName() + "(" + focus->metaObject()->className() + ")" : "(none)");
        press(Qt::Key_Tab);
    }
    return QStringLiteral("Tab never reached %1; it went %2").arg(key, path.join(" > "));
}

// A 4 s clip to upload, so the library has a card to open.
bool makeClip(const QString &path)
{
    QProcess ff;
    ff.start("ffmpeg", {"-loglevel", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=320x240:rate=15", "-t",
                        "4", "-c:v", "libx264", "-pix_fmt", "yuv420p", path});
    return ff.waitForFinished(60000) && ff.exitStatus() == QProcess::NormalExit && ff.exitCode() == 0;
}

} // namespace

class TestKeyboardE2e : public QObject
{
    Q_OBJECT
private:
    LiveServer m_server;
    QTemporaryDir m_dir;
    QString m_slug;

private slots:
    void initTestCase()
    {
        QVERIFY2(qEnvironmentVariableIsSet("DISPLAY"), "needs the X server that scripts/test starts");
        qputenv("XDG_DATA_HOME", m_dir.filePath("data").toUtf8());
        QVERIFY(m_server.start());
        // One video in the person's library, put there through the service.
        installApi(std::make_unique<QuarnApi>(m_server.baseUrl()));
        const QString code = awaitTask(codeFromSignInPage(m_server.baseUrl(), "Kim Keys", "kim@example.com"));
        QVERIFY(!awaitTask(api().ssoExchange(code)));
        const QString clip = m_dir.filePath("clip.mp4");
        QVERIFY(makeClip(clip));
        const auto video = awaitTask(api().createVideo("Made with keys"));
        QVERIFY(video);
        m_slug = video->value("share_slug").toString();
        const QString id = video->value("id").toString();
        QVERIFY(awaitTask(api().uploadSource(id, clip)));
        QVERIFY(awaitTask(api().completeVideo(id, 4000, 320, 240)));
        installApi(nullptr);
    }

    void theWholeRoadByKeys()
    {
        engine::Project project;
        project.appLibrary = ZORVA_BIN_DIR "/data/app.so";
        project.entrypointArguments = {"--base-url", m_server.baseUrl()};
        auto window = std::make_unique<runner::HostWindow>(project);
        QString error;
        QVERIFY2(window->createTopLevel("quarn_desktop", {10, 10}, {1280, 720}, &error), qPrintable(error));
        QTRY_VERIFY_WITH_TIMEOUT(window->isVisible(), 10000); // shown with its first frame
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        window->activateWindow(); // no window manager on the test's X server gives it the focus
        QTRY_VERIFY(window->isActiveWindow());

        // Sign in: Tab to the code field, type the code, Enter.
        const QString code = awaitTask(codeFromSignInPage(m_server.baseUrl(), "Kim Keys", "kim@example.com"));
        QTRY_VERIFY_WITH_TIMEOUT(find(window.get(), "ssoCodeField"), 10000);
        QString lost = tabTo("ssoCodeField");
        QVERIFY2(lost.isEmpty(), qPrintable(lost));
        QTest::keyClicks(QApplication::focusWidget(), code.toLower());
        press(Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(find(window.get(), "libraryScreen"), 10000);

        // The library: Tab into the grid (its first card becomes current), Enter opens it.
        auto *grid = qobject_cast<QAbstractItemView *>(find(window.get(), "videoGrid"));
        QVERIFY(grid);
        QTRY_COMPARE_WITH_TIMEOUT(grid->model()->rowCount(), 1, 10000);
        lost = tabTo("videoGrid");
        QVERIFY2(lost.isEmpty(), qPrintable(lost));
        press(Qt::Key_Return);
        QTRY_VERIFY(window->findChild<ViewerScreen *>("viewerScreen"));
        auto *viewer = window->findChild<ViewerScreen *>("viewerScreen");
        QCOMPARE(viewer->shareSlug, m_slug);
        QTRY_VERIFY_WITH_TIMEOUT(!viewer->loading(), 10000);

        // React with Space on "Love", then comment: Tab to the field, type, Enter.
        lost = tabTo("react_heart");
        QVERIFY2(lost.isEmpty(), qPrintable(lost));
        press(Qt::Key_Space);
        lost = tabTo("commentField");
        QVERIFY2(lost.isEmpty(), qPrintable(lost));
        QTest::keyClicks(QApplication::focusWidget(), "Typed without a mouse");
        press(Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                for (auto *body : window->findChildren<QLabel *>("commentBody"))
                    if (body->text() == "Typed without a mouse")
                        return true;
                return false;
            }(),
            10000);

        // The service holds both (asked through the app's own client).
        const auto stored = awaitTask(api().publicVideo(m_slug));
        QVERIFY(stored);
        const QJsonArray reactions = stored->value("reactions").toArray();
        QCOMPARE(reactions.size(), 1);
        QCOMPARE(reactions.at(0).toObject().value("emoji").toString(), QStringLiteral("heart"));
        const QJsonArray comments = stored->value("comments").toArray();
        QCOMPARE(comments.size(), 1);
        QCOMPARE(comments.at(0).toObject().value("body").toString(), QStringLiteral("Typed without a mouse"));

        // Back with Alt+Left: the library again.
        press(Qt::Key_Left, Qt::AltModifier);
        QTRY_VERIFY(!window->findChild<ViewerScreen *>("viewerScreen"));
        QVERIFY(find(window.get(), "libraryScreen")->isVisible());

        // New video, Record, 2 s, Stop: each by Tab and Space.
        lost = tabTo("newVideoBtn");
        QVERIFY2(lost.isEmpty(), qPrintable(lost));
        press(Qt::Key_Space);
        QTRY_VERIFY(window->findChild<RecorderScreen *>("recorderScreen"));
        auto *recorder = window->findChild<RecorderScreen *>("recorderScreen");
        QTRY_VERIFY_WITH_TIMEOUT(find(window.get(), "recordBtn")->isEnabled(), 10000);
        lost = tabTo("recordBtn");
        QVERIFY2(lost.isEmpty(), qPrintable(lost));
        press(Qt::Key_Space);
        QTRY_VERIFY_WITH_TIMEOUT(recorder->phase() == RecPhase::recording, 10000);
        QTest::qWait(2000);
        lost = tabTo("stopBtn");
        QVERIFY2(lost.isEmpty(), qPrintable(lost));
        press(Qt::Key_Space);
        QTRY_VERIFY_WITH_TIMEOUT(recorder->phase() == RecPhase::done, 20000);
        QTRY_COMPARE_WITH_TIMEOUT(window->findChild<QLabel *>("uploadStatus")->text(),
                                  QStringLiteral("Ready to watch."), 60000);
        QVERIFY(recorder->lastRecording());
        QVERIFY2(recorder->lastRecording()->durationMs >= 1800,
                 qPrintable(QString::number(recorder->lastRecording()->durationMs)));

        window.reset();
        installApi(nullptr);
        QCoreApplication::processEvents();
    }
};

QTEST_MAIN(TestKeyboardE2e)
#include "test_keyboard_e2e.moc"
