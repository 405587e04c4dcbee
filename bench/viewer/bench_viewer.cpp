// The viewer page with a long transcript from a local server: time from the transcript's reply to
// the first painted transcript list, and the UI thread's time per scroll step of the list and of
// the page over it. Each figure is min / median / max over the runs.
//   bench_viewer [--cues N] [--runs N] [--shots DIR]   (QT_QPA_PLATFORM=offscreen works; so does an X
//   display)
#include "app/service/quarn_api.h"
#include "app/shell/navigator.h"
#include "app/shell/quarn_app.h"
#include "app/shell/theme.h"
#include "app/viewer/seek_list.h"
#include "app/viewer/transcript_section.h"
#include "app/viewer/viewer_screen.h"
#include "tests/support/scripted_server.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

using namespace zorva;

namespace {

// Notes the first paint of the list once it holds the cues.
class PaintWatch : public QObject
{
public:
    const SeekList *list = nullptr;
    int rows = 0;
    qint64 paintedAtNs = -1;
    QElapsedTimer *clock = nullptr;
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (paintedAtNs < 0 && event->type() == QEvent::Paint && list->model()->rowCount() == rows)
            paintedAtNs = clock->nsecsElapsed();
        return false;
    }
};

QByteArray vttOf(int cues)
{
    QByteArray vtt = "WEBVTT\n\n";
    const char *words[] = {"roadmap", "launch", "hiring",    "the", "design",
                           "review",  "and",    "customers", "next"};
    for (int i = 0; i < cues; ++i) {
        const qint64 start = qint64(i) * 2000;
        const auto stamp = [](qint64 ms) {
            return QString::asprintf("%02lld:%02lld:%02lld.%03lld", ms / 3600000, ms / 60000 % 60,
                                     ms / 1000 % 60, ms % 1000)
                .toUtf8();
        };
        vtt += stamp(start) + " --> " + stamp(start + 1900) + "\n";
        // Mostly a line; every tenth cue long enough to wrap.
        const int length = i % 10 == 0 ? 40 : 6 + i % 7;
        QByteArray text = "Cue " + QByteArray::number(i) + ":";
        for (int w = 0; w < length; ++w)
            text += QByteArray(" ") + words[(i + w) % 9];
        vtt += text + "\n\n";
    }
    return vtt;
}

std::string spread(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    char buf[96];
    std::snprintf(buf, sizeof buf, "%.1f / %.1f / %.1f", v.front(), v[v.size() / 2], v.back());
    return buf;
}

void settle(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const auto option = [&](const char *name, int fallback) {
        const auto i = app.arguments().indexOf(QLatin1String(name));
        return i >= 0 && i + 1 < app.arguments().size() ? app.arguments()[i + 1].toInt() : fallback;
    };
    const int cues = option("--cues", 3000);
    const int runs = option("--runs", 7);
    // --shots DIR: also saves pictures of the page in both themes there.
    const qsizetype shotsAt = app.arguments().indexOf(QStringLiteral("--shots"));
    const QString shots =
        shotsAt >= 0 && shotsAt + 1 < app.arguments().size() ? app.arguments()[shotsAt + 1] : QString();

    testing::ScriptedServer server;
    server.start();
    server.on("GET", "/api/public/videos/abc",
              testing::ScriptedReply::json(200, R"({"video":{"title":"Demo"}})"));
    server.on("POST", "/api/public/videos/abc/view",
              testing::ScriptedReply::json(200, R"({"view_count":1})"));
    testing::ScriptedReply held;
    held.held = true;
    server.on("GET", "/api/videos/v1/transcript", held);
    const testing::ScriptedReply transcript = testing::ScriptedReply::json(
        200,
        QJsonDocument(QJsonObject{{"vtt", QString::fromUtf8(vttOf(cues))}}).toJson(QJsonDocument::Compact));
    installApi(std::make_unique<QuarnApi>(server.baseUrl()));

    QuarnApp root;
    root.resize(1280, 720);
    root.navigator()->replace(new QWidget);
    root.show();

    QElapsedTimer clock;
    clock.start();
    std::vector<double> painted, measured, stalls, listSteps, pageSteps;
    for (int run = 0; run < runs; ++run) {
        auto *viewer = new ViewerScreen(QStringLiteral("abc"), QStringLiteral("v1"), false);
        root.navigator()->push(viewer);
        while (viewer->loading() || server.heldCount("GET", "/api/videos/v1/transcript") == 0)
            QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        // The transcript is in view before its reply comes.
        auto *page = viewer->findChild<QScrollArea *>(QStringLiteral("viewerBody"));
        TranscriptSection *section = viewer->transcriptSection();
        settle(100);
        page->verticalScrollBar()->setValue(section->mapTo(page->widget(), QPoint(0, 0)).y());
        settle(100);

        PaintWatch watch;
        watch.list = section->list();
        watch.rows = cues;
        watch.clock = &clock;
        section->list()->viewport()->installEventFilter(&watch);
        // The longest the event loop is kept from a 1 ms timer while the reply is handled and the
        // rows are measured: how long the window does not answer.
        qint64 lastTickNs = -1, longestGapNs = 0;
        QTimer ticker;
        ticker.setTimerType(Qt::PreciseTimer);
        QObject::connect(&ticker, &QTimer::timeout, &app, [&] {
            const qint64 now = clock.nsecsElapsed();
            if (lastTickNs >= 0)
                longestGapNs = std::max(longestGapNs, now - lastTickNs);
            lastTickNs = now;
        });
        const qint64 replyAtNs = clock.nsecsElapsed();
        ticker.start(1);
        server.release("GET", "/api/videos/v1/transcript", transcript);
        QElapsedTimer limit;
        limit.start();
        while (watch.paintedAtNs < 0 && limit.elapsed() < 30000)
            QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        if (watch.paintedAtNs < 0) {
            std::printf("the transcript was not painted within 30 s\n");
            return 1;
        }
        painted.push_back(double(watch.paintedAtNs - replyAtNs) / 1e6);
        // Every row measured: the last row has its place.
        const QModelIndex last = section->list()->model()->index(cues - 1, 0);
        while (!section->list()->visualRect(last).isValid() && limit.elapsed() < 30000)
            QApplication::processEvents(QEventLoop::AllEvents, 5);
        measured.push_back(double(clock.nsecsElapsed() - replyAtNs) / 1e6);
        settle(100);
        ticker.stop();
        stalls.push_back(double(longestGapNs) / 1e6);
        section->list()->viewport()->removeEventFilter(&watch);
        settle(150);

        // Scrolling: each step moves by a wheel notch's worth and paints at once.
        QScrollBar *listBar = section->list()->verticalScrollBar();
        for (int step = 0; step < 40; ++step) {
            QElapsedTimer t;
            t.start();
            listBar->setValue(listBar->value() + 90);
            section->list()->viewport()->repaint();
            listSteps.push_back(double(t.nsecsElapsed()) / 1e6);
        }
        QScrollBar *pageBar = page->verticalScrollBar();
        pageBar->setValue(0);
        settle(50);
        for (int step = 0; step < 40; ++step) {
            QElapsedTimer t;
            t.start();
            pageBar->setValue(step % 2 ? pageBar->value() - 90 : pageBar->value() + 180);
            page->viewport()->repaint();
            pageSteps.push_back(double(t.nsecsElapsed()) / 1e6);
        }
        if (run == 0 && !shots.isEmpty()) {
            // Pictures of the page in both themes: its top, and the transcript in view.
            for (ThemeMode mode : {ThemeMode::Light, ThemeMode::Dark}) {
                themeNotifier().setValue(mode);
                settle(QuarnApp::kThemeAnimationMs + 200);
                const QString name =
                    mode == ThemeMode::Dark ? QStringLiteral("dark") : QStringLiteral("light");
                pageBar->setValue(0);
                settle(100);
                root.grab().save(shots + QStringLiteral("/viewer-top-") + name + QStringLiteral(".png"));
                pageBar->setValue(section->mapTo(page->widget(), QPoint(0, 0)).y() - 200);
                section->list()->verticalScrollBar()->setValue(1500 * 30);
                settle(100);
                root.grab().save(shots + QStringLiteral("/viewer-transcript-") + name +
                                 QStringLiteral(".png"));
            }
            themeNotifier().setValue(ThemeMode::Light);
            settle(QuarnApp::kThemeAnimationMs + 100);
        }
        root.navigator()->pop();
        settle(200);
    }

    std::printf("cues: %d, runs: %d\n", cues, runs);
    std::printf("reply_to_painted_transcript_ms_min_median_max: %s\n", spread(painted).c_str());
    std::printf("reply_to_every_row_measured_ms_min_median_max: %s\n", spread(measured).c_str());
    std::printf("longest_ui_stall_ms_min_median_max: %s\n", spread(stalls).c_str());
    std::printf("transcript_scroll_step_ms_min_median_max: %s\n", spread(listSteps).c_str());
    std::printf("page_scroll_step_ms_min_median_max: %s\n", spread(pageSteps).c_str());
    return 0;
}
