// The library screen with many videos from a local server: time from the reply to the first
// painted grid, memory, and thumbnail requests before any scrolling.
//   bench_library [--videos N]       (QT_QPA_PLATFORM=offscreen works; so does an X display)
#include "app/library/library_screen.h"
#include "app/library/video_grid.h"
#include "app/service/quarn_api.h"
#include "app/service/thumbnail_cache.h"
#include "app/shell/navigator.h"
#include "app/shell/quarn_app.h"
#include "tests/support/scripted_server.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTimer>

#include <cstdio>

using namespace zorva;

namespace {

long statusKb(const char *field)
{
    QFile f("/proc/self/status");
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : f.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(qsizetype(strlen(field))).trimmed().split(' ').first().toLong();
    }
    return -1;
}

// Notes the first paint of the grid after the videos arrived.
class PaintWatch : public QObject
{
public:
    bool armed = false;
    qint64 paintedAtNs = -1;
    QElapsedTimer *clock = nullptr;
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (armed && paintedAtNs < 0 && event->type() == QEvent::Paint)
            paintedAtNs = clock->nsecsElapsed();
        return false;
    }
};

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    int count = 5000;
    if (const auto i = app.arguments().indexOf("--videos"); i >= 0 && i + 1 < app.arguments().size())
        count = app.arguments()[i + 1].toInt();

    QJsonArray videos;
    for (int i = 0; i < count; ++i) {
        videos.append(
            QJsonObject{{"id", QStringLiteral("v%1").arg(i)},
                        {"title", QStringLiteral("Weekly update %1: roadmap, hiring and the launch").arg(i)},
                        {"share_slug", QStringLiteral("slug%1").arg(i)},
                        {"owner_id", "u1"},
                        {"status", i % 7 ? "ready" : "processing"},
                        {"visibility", "workspace"},
                        {"view_count", i % 50},
                        {"duration_ms", 30000 + i}});
    }
    const QByteArray body = QJsonDocument(QJsonObject{{"videos", videos}}).toJson(QJsonDocument::Compact);

    testing::ScriptedServer server;
    server.start();
    server.on("POST", "/auth/sso-exchange",
              testing::ScriptedReply::json(200, R"({"access_token":"t","user_id":"u1"})"));
    server.on("GET", "/api/videos", testing::ScriptedReply::json(200, body));
    server.on("GET", "/api/folders", testing::ScriptedReply::json(200, R"({"folders":[]})"));
    installApi(std::make_unique<QuarnApi>(server.baseUrl()));

    QuarnApp root;
    root.resize(1280, 720);
    root.show();
    const long rssBefore = statusKb("VmRSS:");

    QElapsedTimer clock;
    clock.start();
    qint64 replyAtNs = -1;
    QObject::connect(&server, &testing::ScriptedServer::requestReceived, &app, [&] {
        if (server.requests().last().path == QLatin1String("/api/videos"))
            replyAtNs = clock.nsecsElapsed(); // answered at once, in the same turn
    });

    bool signedIn = false;
    api().ssoExchange("ABCD2345").then([&](std::optional<QString>) { signedIn = true; });
    while (!signedIn)
        app.processEvents(QEventLoop::WaitForMoreEvents);

    auto *screen = new LibraryScreen;
    PaintWatch watch;
    watch.clock = &clock;
    screen->grid()->viewport()->installEventFilter(&watch);
    QObject::connect(screen, &LibraryScreen::libraryLoaded, &app, [&] { watch.armed = true; });
    root.navigator()->replace(screen);

    QTimer::singleShot(30000, &app, &QApplication::quit);
    while (watch.paintedAtNs < 0)
        app.processEvents(QEventLoop::WaitForMoreEvents);
    // Let the thumbnails of the first painted cards be asked for.
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 500)
        app.processEvents(QEventLoop::AllEvents, 50);

    std::printf("videos: %d\n", count);
    std::printf("reply_to_first_painted_grid_ms: %.1f\n", double(watch.paintedAtNs - replyAtNs) / 1e6);
    std::printf("thumbnail_requests_before_scrolling: %d\n", screen->thumbnails()->requests());
    std::printf("rss_growth_mb: %.1f\n", double(statusKb("VmRSS:") - rssBefore) / 1024.0);
    std::printf("peak_rss_mb: %.1f\n", double(statusKb("VmHWM:")) / 1024.0);
    return 0;
}
