// The library screen with many videos from a local server: time from the reply (the last byte of
// the list in the app) to the first painted grid, over several loads; then a scroll through the
// whole grid end to end with every thumbnail served, with the UI thread's time per scroll step and
// the memory left afterwards. The server runs in a child process (this program with --serve), so
// its work and memory are not counted as the app's.
//   bench_library [--videos N] [--rounds R] [--no-scroll] [--dark] [--shot file.png]
// --shot saves the window after the first load (and skips the scroll), to look at.
// (QT_QPA_PLATFORM=offscreen works; so does an X display)
#include "app/library/library_screen.h"
#include "app/library/video_grid.h"
#include "app/service/quarn_api.h"
#include "app/service/thumbnail_cache.h"
#include "app/shell/navigator.h"
#include "app/shell/quarn_app.h"
#include "app/shell/theme.h"
#include "tests/support/scripted_server.h"

#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QPainter>
#include <QProcess>
#include <QScrollBar>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <malloc.h>
#include <numeric>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>
#include <vector>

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

// The calling thread's own counters: CPU time, times it was made to yield the core, page faults.
struct ThreadUse
{
    double cpuMs = 0;
    long preempted = 0;
    long waited = 0;
    long faults = 0;
    static ThreadUse now()
    {
        ThreadUse use;
        timespec ts{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
        use.cpuMs = double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
        rusage ru{};
        getrusage(RUSAGE_THREAD, &ru);
        use.preempted = ru.ru_nivcsw;
        use.waited = ru.ru_nvcsw;
        use.faults = ru.ru_minflt + ru.ru_majflt;
        return use;
    }
    // What passed between two readings.
    ThreadUse operator-(const ThreadUse &before) const
    {
        return {cpuMs - before.cpuMs, preempted - before.preempted, waited - before.waited,
                faults - before.faults};
    }
};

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

// A 640 x 360 JPEG like the service's thumbnails.
QByteArray thumbnailJpeg()
{
    QImage image(640, 360, QImage::Format_RGB32);
    QPainter p(&image);
    QLinearGradient g(0, 0, 640, 360);
    g.setColorAt(0, QColor(40, 60, 120));
    g.setColorAt(1, QColor(220, 140, 60));
    p.fillRect(image.rect(), g);
    p.setPen(Qt::white);
    p.setFont(QFont(QStringLiteral("Sans"), 40));
    p.drawText(image.rect(), Qt::AlignCenter, QStringLiteral("Weekly update"));
    p.end();
    QByteArray bytes;
    QBuffer out(&bytes);
    out.open(QIODevice::WriteOnly);
    image.save(&out, "JPEG", 80);
    return bytes;
}

struct Spread
{
    double min = 0, median = 0, max = 0;
};

Spread spread(std::vector<double> v)
{
    if (v.empty())
        return {};
    std::sort(v.begin(), v.end());
    return {v.front(), v[v.size() / 2], v.back()};
}

void print(const char *name, const Spread &s)
{
    std::printf("%s: min %.1f median %.1f max %.1f\n", name, s.min, s.median, s.max);
}

// Runs the event loop for about ms milliseconds and gives the longest single turn in it.
double spin(QApplication &app, int ms)
{
    QElapsedTimer total, turn;
    total.start();
    double longest = 0;
    while (total.elapsed() < ms) {
        turn.start();
        app.processEvents(QEventLoop::AllEvents, 5);
        longest = std::max(longest, double(turn.nsecsElapsed()) / 1e6);
    }
    return longest;
}

// --serve N: the videos and their thumbnails on a scripted server; prints "<address> <reply bytes>"
// once it listens and serves until the parent ends (its standard input closes).
int serve(QGuiApplication &app, int count)
{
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
                        {"duration_ms", 30000 + i},
                        {"created_at", "2026-12-01T10:00:00Z"}});
    }
    const QByteArray body = QJsonDocument(QJsonObject{{"videos", videos}}).toJson(QJsonDocument::Compact);

    testing::ScriptedServer server;
    if (!server.start())
        return 1;
    server.on("POST", "/auth/sso-exchange",
              testing::ScriptedReply::json(200, R"({"access_token":"t","user_id":"u1"})"));
    server.on("GET", "/api/videos", testing::ScriptedReply::json(200, body));
    server.on("GET", "/api/folders", testing::ScriptedReply::json(200, R"({"folders":[]})"));
    testing::ScriptedReply picture;
    picture.headers = {{"Content-Type", "image/jpeg"}};
    picture.body = thumbnailJpeg();
    for (int i = 0; i < count; ++i)
        server.on("GET", QStringLiteral("/api/videos/v%1/thumbnail").arg(i), picture);
    std::printf("%s %lld\n", qPrintable(server.baseUrl()), static_cast<long long>(body.size()));
    std::fflush(stdout);
    QSocketNotifier closed(0, QSocketNotifier::Read);
    QObject::connect(&closed, &QSocketNotifier::activated, &app, [&] {
        char byte;
        if (::read(0, &byte, 1) <= 0)
            app.quit();
    });
    return app.exec();
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc == 3 && qstrcmp(argv[1], "--serve") == 0) {
        qputenv("QT_QPA_PLATFORM", "offscreen"); // it draws its thumbnail, and shows nothing
        QGuiApplication serverApp(argc, argv);
        return serve(serverApp, std::max(0, atoi(argv[2])));
    }
    QApplication app(argc, argv);
    int count = 50000;
    int rounds = 5;
    const QStringList args = app.arguments();
    if (const auto i = args.indexOf("--videos"); i >= 0 && i + 1 < args.size())
        count = args[i + 1].toInt();
    if (const auto i = args.indexOf("--rounds"); i >= 0 && i + 1 < args.size())
        rounds = std::max(1, args[i + 1].toInt());
    QString shot;
    if (const auto i = args.indexOf("--shot"); i >= 0 && i + 1 < args.size())
        shot = args[i + 1];
    const bool scroll = !args.contains("--no-scroll") && shot.isEmpty();
    if (args.contains("--dark"))
        themeNotifier().setValue(ThemeMode::Dark);

    // The server: this program again, in --serve mode; it prints its address once it listens.
    QProcess serverProcess;
    serverProcess.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    serverProcess.start(QCoreApplication::applicationFilePath(), {"--serve", QString::number(count)});
    if (!serverProcess.waitForStarted() || !serverProcess.waitForReadyRead(120000)) {
        std::fputs("bench_library: the server process did not start\n", stderr);
        return 1;
    }
    const QStringList served = QString::fromUtf8(serverProcess.readLine()).trimmed().split(' ');
    if (served.size() < 2) {
        std::fputs("bench_library: the server process said nothing usable\n", stderr);
        return 1;
    }
    const QString baseUrl = served.at(0);
    const double bodyMb = served.at(1).toDouble() / 1e6;
    installApi(std::make_unique<QuarnApi>(baseUrl));

    QuarnApp root;
    root.resize(1280, 720);
    root.show();

    QElapsedTimer clock;
    clock.start();
    // The client logs each reply once its last byte is in; the list's line is the moment to
    // measure from.
    static QElapsedTimer *logClock = &clock;
    static qint64 replyAtNs = -1;
    QLoggingCategory::setFilterRules(QStringLiteral("zorva.api.debug=true"));
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &context, const QString &message) {
        if (type == QtDebugMsg && qstrcmp(context.category, "zorva.api") == 0) {
            if (message.contains(QLatin1String("\"/api/videos\" -> \"200\"")))
                replyAtNs = logClock->nsecsElapsed();
            return;
        }
        std::fprintf(stderr, "%s\n", qPrintable(message));
    });

    bool signedIn = false;
    api().ssoExchange("ABCD2345").then([&](std::optional<QString>) { signedIn = true; });
    while (!signedIn)
        app.processEvents(QEventLoop::WaitForMoreEvents);
    const long rssBefore = statusKb("VmRSS:");

    QTimer::singleShot(600000, &app, [] { std::_Exit(2); }); // a bench that hangs says so
    std::vector<double> replyToPaint;
    LibraryScreen *screen = nullptr;
    for (int round = 0; round < rounds; ++round) {
        screen = new LibraryScreen;
        PaintWatch watch;
        watch.clock = &clock;
        screen->grid()->viewport()->installEventFilter(&watch);
        QObject::connect(screen, &LibraryScreen::libraryLoaded, &app, [&watch, &clock, count] {
            watch.armed = true;
            if (count == 0) // no grid to paint: the empty state shows
                watch.paintedAtNs = clock.nsecsElapsed();
        });
        root.navigator()->replace(screen);
        // The page it replaced goes now, as it would in the app's event loop (this loop of the
        // bench's own runs outside exec(), where deferred deletes wait).
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        while (watch.paintedAtNs < 0)
            app.processEvents(QEventLoop::WaitForMoreEvents);
        replyToPaint.push_back(double(watch.paintedAtNs - replyAtNs) / 1e6);
        screen->grid()->viewport()->removeEventFilter(&watch);
        spin(app, 300); // the first cards' thumbnails
    }
    std::printf("videos: %d (reply %.1f MB)\n", count, bodyMb);
    print("reply_to_first_painted_grid_ms", spread(replyToPaint));
    std::printf("thumbnail_requests_before_scrolling: %d\n", screen->thumbnails()->requests());
    std::printf("rss_after_load_mb: %.1f (growth %.1f)\n", double(statusKb("VmRSS:")) / 1024.0,
                double(statusKb("VmRSS:") - rssBefore) / 1024.0);
    if (!shot.isEmpty()) {
        spin(app, 1500); // thumbnails in
        root.window()->grab().save(shot);
    }
    if (!scroll)
        return 0;

    // End to end, a viewport at a time, as a user dragging the scroll bar steadily would; the
    // thumbnails of each stop are fetched and decoded while the next steps come.
    VideoGrid *grid = screen->grid();
    QScrollBar *bar = grid->verticalScrollBar();
    const int step = std::max(1, grid->viewport()->height());
    std::vector<double> paintMs;
    std::vector<ThreadUse> stepUse; // the UI thread's own counters over each step
    double longestTurn = 0;
    QElapsedTimer paint;
    for (int value = 0;; value = std::min(bar->maximum(), value + step)) {
        const ThreadUse before = ThreadUse::now();
        paint.start();
        bar->setValue(value);
        grid->viewport()->repaint();
        paintMs.push_back(double(paint.nsecsElapsed()) / 1e6);
        stepUse.push_back(ThreadUse::now() - before);
        longestTurn = std::max(longestTurn, spin(app, 15));
        if (value >= bar->maximum())
            break;
    }
    longestTurn = std::max(longestTurn, spin(app, 1000));
    std::printf("scroll_steps: %zu (thumbnail requests %d, cached %.1f MB)\n", paintMs.size(),
                screen->thumbnails()->requests(), double(screen->thumbnails()->cachedBytes()) / 1e6);
    const Spread frames = spread(paintMs);
    print("scroll_step_paint_ms", frames);
    std::vector<double> cpuMs;
    for (const ThreadUse &use : stepUse)
        cpuMs.push_back(use.cpuMs);
    print("scroll_step_thread_cpu_ms", spread(cpuMs));
    // The slowest steps, each with the UI thread's own CPU time in it, how often the thread was
    // made to give up the core or waited for something, and its page faults: a step far longer
    // than its CPU time was waiting, not painting.
    std::vector<std::size_t> order(paintMs.size());
    std::iota(order.begin(), order.end(), std::size_t(0));
    const std::size_t shown = std::min<std::size_t>(order.size(), 5);
    std::partial_sort(order.begin(), order.begin() + std::ptrdiff_t(shown), order.end(),
                      [&paintMs](std::size_t a, std::size_t b) { return paintMs[a] > paintMs[b]; });
    const auto over = std::count_if(paintMs.begin(), paintMs.end(), [](double ms) { return ms > 16.0; });
    std::printf("scroll_steps_over_16_ms: %td\n", over);
    std::printf("slowest_steps:");
    for (std::size_t k = 0; k < shown; ++k) {
        const std::size_t i = order[k];
        const ThreadUse &use = stepUse[i];
        std::printf("%s#%zu %.1f ms (cpu %.1f, preempted %ld, waited %ld, faults %ld)", k ? ", " : " ", i,
                    paintMs[i], use.cpuMs, use.preempted, use.waited, use.faults);
    }
    std::printf("\n");
    std::printf("longest_event_loop_turn_ms: %.1f\n", longestTurn);
    std::printf("rss_after_scroll_mb: %.1f (peak %.1f)\n", double(statusKb("VmRSS:")) / 1024.0,
                double(statusKb("VmHWM:")) / 1024.0);
    // What of it is free memory the allocator keeps.
    const long rss = statusKb("VmRSS:");
    malloc_trim(0);
    std::printf("rss_after_trim_mb: %.1f (freed memory the allocator kept: %.1f)\n",
                double(statusKb("VmRSS:")) / 1024.0, double(rss - statusKb("VmRSS:")) / 1024.0);
    return 0;
}
