// A recording stored by a live zorva_server plays in the viewer: the position advances, the whole
// length is known from the start, a seek lands, and 2x plays twice as fast.
#include "app/service/quarn_api.h"
#include "app/shell/navigator.h"
#include "app/shell/quarn_app.h"
#include "app/viewer/video_surface.h"
#include "app/viewer/viewer_screen.h"
#include "tests/support/await_task.h"
#include "tests/support/live_server.h"
#include "tests/support/widget_driver.h"

#include <QElapsedTimer>
#include <QMediaPlayer>
#include <QMenu>
#include <QProcess>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

using namespace zorva;
using namespace zorva::testing;

namespace {

// A 10 s clip written the way the recorder writes: H.264 and AAC in movie fragments.
bool makeRecording(const QString &path)
{
    QProcess ff;
    ff.start("ffmpeg", {"-loglevel",
                        "error",
                        "-y",
                        "-f",
                        "lavfi",
                        "-i",
                        "testsrc=size=640x360:rate=15",
                        "-f",
                        "lavfi",
                        "-i",
                        "sine=frequency=440:sample_rate=48000",
                        "-t",
                        "10",
                        "-c:v",
                        "libx264",
                        "-pix_fmt",
                        "yuv420p",
                        "-c:a",
                        "aac",
                        "-movflags",
                        "+frag_keyframe+empty_moov+delay_moov+default_base_moof",
                        path});
    return ff.waitForFinished(60000) && ff.exitStatus() == QProcess::NormalExit && ff.exitCode() == 0;
}

// The streams playing into the sound server now (every client's).
int playingStreams()
{
    QProcess pactl;
    pactl.start("pactl", {"list", "short", "sink-inputs"});
    if (!pactl.waitForFinished(5000) || pactl.exitCode() != 0)
        return -1;
    return int(pactl.readAllStandardOutput().count('\n'));
}

} // namespace

class TestViewerPlaybackE2e : public QObject
{
    Q_OBJECT
private:
    LiveServer m_server;
    QTemporaryDir m_dir;
    QString m_slug, m_id;

private slots:
    void initTestCase()
    {
        QVERIFY2(qEnvironmentVariableIsSet("DISPLAY"), "needs the X server that scripts/test starts");
        QVERIFY(m_server.start());
        installApi(std::make_unique<QuarnApi>(m_server.baseUrl()));
        const QString code =
            awaitTask(codeFromSignInPage(m_server.baseUrl(), "Robin Vale", "robin@example.com"));
        const auto failure = awaitTask(api().ssoExchange(code)); // a sentence when it fails
        QVERIFY2(!failure, qPrintable(failure.value_or(QString())));

        const QString clip = m_dir.filePath("rec.mp4");
        QVERIFY(makeRecording(clip));
        const auto video = awaitTask(api().createVideo("Playback"));
        QVERIFY(video);
        m_id = video->value("id").toString();
        m_slug = video->value("share_slug").toString();
        QVERIFY(awaitTask(api().uploadSource(m_id, clip)));
        QVERIFY(awaitTask(api().completeVideo(m_id, 10000, 640, 360)));
    }

    void playsSeeksAndSpeedsUp()
    {
        QuarnApp app;
        app.resize(1280, 720);
        app.navigator()->replace(new QWidget);
        app.show(); // opened from a window already on screen, as a click on a card opens it
        QVERIFY(QTest::qWaitForWindowExposed(&app));
        auto *viewer = new ViewerScreen(m_slug, m_id, true);
        app.navigator()->push(viewer);
        QMediaPlayer *player = viewer->player();
        QVERIFY(player);

        // It plays at once and keeps playing: past the first second that the sound output buffers
        // (a picture output that stalls the pipeline lets the position stop about there).
        QTRY_VERIFY_WITH_TIMEOUT(
            player->playbackState() == QMediaPlayer::PlayingState && player->position() > 300, 20000);
        QTRY_VERIFY2_WITH_TIMEOUT(player->position() > 3000, qPrintable(QString::number(player->position())),
                                  6000);
        // The picture reaches the page: the test pattern's colour bars, not a black box.
        auto *surface = byKey<VideoSurface>(&app, "videoSurface");
        QVERIFY(surface);
        QTRY_VERIFY_WITH_TIMEOUT(!surface->frame().isNull(), 5000);
        const QImage shown = surface->grab().toImage();
        int coloured = 0;
        for (int x = 0; x < shown.width(); x += 8) {
            const QColor c = shown.pixelColor(x, shown.height() / 4);
            coloured += c.saturation() > 150 && c.value() > 150 ? 1 : 0;
        }
        QVERIFY2(coloured > shown.width() / 8 / 2, qPrintable(QString::number(coloured)));
        // (A fragmented file streamed as it was uploaded reported only its first fragment, 2 s.)
        QTRY_VERIFY2_WITH_TIMEOUT(std::abs(player->duration() - 10000) < 300,
                                  qPrintable(QString::number(player->duration())), 10000);

        // 2x from the speed menu: about twice the wall-clock time passes in the video.
        auto *speed = byKey<QToolButton>(&app, "speedBtn");
        speed->menu()->actions().at(4)->trigger();
        QCOMPARE(speed->text(), QStringLiteral("2x"));
        QTest::qWait(300); // the new rate takes hold
        const qint64 before = player->position();
        QElapsedTimer wall;
        wall.start();
        QTest::qWait(2000);
        const double ratio = double(player->position() - before) / double(wall.elapsed());
        QVERIFY2(ratio > 1.4 && ratio < 2.6, qPrintable(QString::number(ratio))); // 1x would give 1

        // A seek lands where it was sent, and playback goes on from there.
        speed->menu()->actions().at(1)->trigger();
        viewer->_seekTo(6000);
        QTRY_VERIFY_WITH_TIMEOUT(player->position() >= 6000 && player->position() < 8000, 5000);
        const qint64 afterSeek = player->position();
        QTRY_VERIFY_WITH_TIMEOUT(player->position() > afterSeek + 300, 5000);
        player->pause(); // a playing position moves between two reads
        QTRY_COMPARE(player->playbackState(), QMediaPlayer::PausedState);
        QCOMPARE(viewer->_positionMs(), player->position());
        player->play();

        // Full screen covers the screen with the picture and its controls, Escape puts them back in
        // their box.
        QWidget *content = surface->parentWidget();
        QWidget *box = content->parentWidget();
        QVERIFY(click(&app, "fullScreenBtn"));
        QTRY_VERIFY(content->isWindow() && content->isVisible());
        QCOMPARE(content->geometry(), content->screen()->geometry());
        QVERIFY(byKey(content, "playerControls")->isVisible());
        QTest::keyClick(surface, Qt::Key_Escape);
        QVERIFY(!content->isWindow() && !content->isFullScreen());
        QCOMPARE(content->parentWidget(), box);
        QTRY_VERIFY(surface->isVisible());
        QTRY_COMPARE(surface->width(), box->width()); // laid out in the box again

        // Back while it plays: its sound ends with the page.
        QVERIFY(playingStreams() > 0);
        app.navigator()->pop();
        QTRY_COMPARE(playingStreams(), 0);
    }
};

QTEST_MAIN(TestViewerPlaybackE2e)
#include "test_viewer_playback_e2e.moc"
