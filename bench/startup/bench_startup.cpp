// Process start to first frame of quarn_desktop, measured from outside: the time from spawning
// the program until it reports that its window is on screen with the first frame drawn.
//   bench_startup [--runs N]      needs an X display (DISPLAY), for example Xvfb
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>

#include <algorithm>
#include <cstdio>
#include <vector>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    int runs = 7;
    const QStringList args = app.arguments();
    if (const auto i = args.indexOf("--runs"); i >= 0 && i + 1 < args.size())
        runs = std::max(1, args[i + 1].toInt());
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        std::fputs("bench_startup: needs an X display (set DISPLAY, for example to an Xvfb server)\n",
                   stderr);
        return 1;
    }

    auto env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "xcb");
    env.insert("QUARN_STARTUP_PROBE", "1");

    std::vector<double> outside, inside;
    for (int i = 0; i < runs; ++i) {
        QProcess p;
        p.setProcessEnvironment(env);
        QElapsedTimer timer;
        timer.start();
        p.start(QStringLiteral(ZORVA_BIN_DIR "/quarn_desktop"), {"--base-url", "http://127.0.0.1:9"});
        double seen = -1;
        while (p.waitForReadyRead(20000)) {
            const QByteArray line = p.readLine();
            if (line.startsWith("first-frame-ms:")) {
                seen = double(timer.nsecsElapsed()) / 1e6;
                inside.push_back(line.mid(15).trimmed().toDouble());
                break;
            }
        }
        p.waitForFinished(10000);
        if (seen < 0) {
            std::fprintf(stderr, "bench_startup: run %d never reported a first frame\n", i + 1);
            return 1;
        }
        outside.push_back(seen);
    }
    const auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
    };
    std::printf("runs: %d\n", runs);
    std::printf("first_frame_ms_median: %.1f\n", median(outside));
    std::printf("first_frame_ms_min: %.1f\n", *std::min_element(outside.begin(), outside.end()));
    std::printf("first_frame_ms_max: %.1f\n", *std::max_element(outside.begin(), outside.end()));
    std::printf("in_process_ms_median: %.1f\n", median(inside));
    return 0;
}
