// The viewer playing a local file, for bench_playback: the real viewer page (ViewerScreen, its
// PlayerBox and VideoSurface) in a 1280 x 720 window, its calls answered by a local scripted server,
// its player pointed at the file. Prints, on standard output:
//   playing WxH                  once the first frame is painted (the picture's painted size)
//   frames: painted N surface_painted N surface_dropped N     once the file has played to its end
// (painted: distinct frames, by their time; surface_*: the picture's own counts)
//   sync_ms: median M worst W samples N
// The sync figure is, for each newly painted frame, the player's position when the paint begins
// minus the frame's own time: how far the picture trails the sound (the position follows the
// audio clock). bench_playback runs it and measures its CPU from outside.
//   bench_playback_viewer FILE [--shot PNG]     needs an X display; sound goes to the default sink
#include "app/service/quarn_api.h"
#include "app/shell/navigator.h"
#include "app/shell/quarn_app.h"
#include "app/viewer/player_box.h"
#include "app/viewer/video_surface.h"
#include "app/viewer/viewer_screen.h"
#include "tests/support/scripted_server.h"

#include <QApplication>
#include <QFileInfo>
#include <QMediaPlayer>
#include <QScreen>
#include <QTimer>
#include <QUrl>
#include <QVideoFrame>
#include <QVideoSink>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>
#include <vector>

using namespace zorva;

namespace {

// Notes, as each paint of the surface begins, whether a frame arrived since the last one and how far
// its time is behind the player's position.
class PaintProbe : public QObject
{
public:
    PaintProbe(VideoSurface *surface, QMediaPlayer *player) : m_player(player)
    {
        // Connected after the surface's own slot: both are queued from the sink's thread in this
        // order, so a paint that takes a new frame comes after this has seen it.
        connect(surface->videoSink(), &QVideoSink::videoFrameChanged, this, [this](const QVideoFrame &f) {
            if (f.isValid()) {
                m_latestUs = f.startTime();
                m_fresh = true;
            }
        });
        surface->installEventFilter(this);
    }

    std::vector<double> offsetsMs;
    std::set<qint64> paintedTimes; // the frames painted, by their time: one given twice counts once

    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && m_fresh) {
            m_fresh = false;
            paintedTimes.insert(m_latestUs);
            if (m_latestUs >= 0 && m_player->playbackState() == QMediaPlayer::PlayingState)
                offsetsMs.push_back(double(m_player->position()) - double(m_latestUs) / 1000.0);
        }
        return false;
    }

private:
    QMediaPlayer *m_player;
    qint64 m_latestUs = -1;
    bool m_fresh = false;
};

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 2 || !QFileInfo(args[1]).isFile()) {
        std::fputs("usage: bench_playback_viewer FILE [--shot PNG]\n", stderr);
        return 2;
    }
    const QString file = QFileInfo(args[1]).absoluteFilePath();
    const qsizetype shotAt = args.indexOf(QStringLiteral("--shot"));
    const QString shot = shotAt >= 0 && shotAt + 1 < args.size() ? args[shotAt + 1] : QString();

    // The page's own calls: the public record answers, the rest are left unanswered (nothing else
    // on the page runs while it waits) and the stream is replaced by the local file below.
    testing::ScriptedServer server;
    server.start();
    server.on("GET", "/api/public/videos/abc",
              testing::ScriptedReply::json(200, R"({"video":{"title":"Playback"}})"));
    server.on("POST", "/api/public/videos/abc/view",
              testing::ScriptedReply::json(200, R"({"view_count":1})"));
    server.on("GET", "/api/public/videos/abc/stream", testing::ScriptedReply::noAnswer());
    installApi(std::make_unique<QuarnApi>(server.baseUrl()));

    QuarnApp root;
    root.resize(1280, 720);
    root.move(0, 0);
    root.navigator()->replace(new QWidget);
    root.show();

    auto *viewer = new ViewerScreen(QStringLiteral("abc"), QString(), false);
    root.navigator()->push(viewer);
    QMediaPlayer *player = viewer->player();
    auto *surface = viewer->playerBox()->findChild<VideoSurface *>();
    if (!surface) {
        std::fputs("bench_playback_viewer: the player has no picture\n", stderr);
        return 1;
    }
    PaintProbe probe(surface, player);
    player->setSource(QUrl::fromLocalFile(file));
    player->play();

    bool started = false;
    QTimer watch;
    watch.setInterval(5);
    QObject::connect(&watch, &QTimer::timeout, &app, [&] {
        if (!started && surface->framesPainted() > 0) {
            started = true;
            const QSize painted = surface->frame().deviceIndependentSize().toSize();
            std::printf("playing %dx%d\n", painted.width(), painted.height());
            std::fflush(stdout);
            watch.setInterval(200);
            if (!shot.isEmpty()) {
                // A picture of the whole screen a few seconds in, to look at.
                QTimer::singleShot(4000, &app, [&] { root.screen()->grabWindow(0).save(shot); });
            }
        }
    });
    watch.start();
    QObject::connect(player, &QMediaPlayer::errorOccurred, &app,
                     [&](QMediaPlayer::Error, const QString &why) {
                         std::fprintf(stderr, "bench_playback_viewer: %s\n", qPrintable(why));
                         app.exit(1);
                     });
    QObject::connect(player, &QMediaPlayer::mediaStatusChanged, &app, [&](QMediaPlayer::MediaStatus status) {
        if (status != QMediaPlayer::EndOfMedia)
            return;
        // The last frame's paint comes after the end is reported.
        QTimer::singleShot(300, &app, [&] {
            std::vector<double> v = probe.offsetsMs;
            std::sort(v.begin(), v.end());
            double worst = 0;
            for (double o : v)
                worst = std::max(worst, std::abs(o));
            std::printf("frames: painted %zu surface_painted %llu surface_dropped %llu\n",
                        probe.paintedTimes.size(), static_cast<unsigned long long>(surface->framesPainted()),
                        static_cast<unsigned long long>(surface->framesDropped()));
            std::printf("sync_ms: median %.1f worst %.1f samples %zu\n", v.empty() ? 0.0 : v[v.size() / 2],
                        worst, v.size());
            std::fflush(stdout);
            app.quit();
        });
    });
    // A file that never ends is a fault of its own.
    QTimer::singleShot(180000, &app, [&] {
        std::fputs("bench_playback_viewer: the file did not play to its end within 180 s\n", stderr);
        app.exit(1);
    });
    return app.exec();
}
