// Process start to first frame on screen of quarn_desktop, beside a bare Qt Widgets window of the
// same size (bench_startup_peer), measured from outside: the time from spawning each program until
// it reports that its window is exposed with its first frame painted and flushed. The two run in
// turn (A B A B ...) so both see the same machine; the figure is the ratio of each pair.
//   bench_startup [--runs N]      needs an X display (DISPLAY), for example Xvfb
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// Spawns program and waits for its "first-frame-ms:" line: the time seen from outside, or -1.
double firstFrame(const QString &program, const QStringList &arguments, const QProcessEnvironment &env,
                  double *inside)
{
    QProcess p;
    p.setProcessEnvironment(env);
    QElapsedTimer timer;
    timer.start();
    p.start(program, arguments);
    double seen = -1;
    while (p.waitForReadyRead(20000)) {
        const QByteArray line = p.readLine();
        if (line.startsWith("first-frame-ms:")) {
            seen = double(timer.nsecsElapsed()) / 1e6;
            *inside = line.mid(15).trimmed().toDouble();
            break;
        }
    }
    p.waitForFinished(10000);
    return seen;
}

struct Spread
{
    double min, median, max;
};

Spread spread(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const double median = v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
    return {v.front(), median, v.back()};
}

void print(const char *name, const std::vector<double> &v, int decimals = 1)
{
    const Spread s = spread(v);
    std::printf("%s: min %.*f median %.*f max %.*f\n", name, decimals, s.min, decimals, s.median, decimals,
                s.max);
}

} // namespace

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

    std::vector<double> desktop, peer, ratio, desktopInside;
    for (int i = 0; i < runs; ++i) {
        double inside = 0, peerInside = 0;
        const double a = firstFrame(QStringLiteral(ZORVA_BIN_DIR "/quarn_desktop"),
                                    {"--base-url", "http://127.0.0.1:9"}, env, &inside);
        const double b =
            firstFrame(QStringLiteral(ZORVA_BIN_DIR "/bench_startup_peer"), {}, env, &peerInside);
        if (a < 0 || b < 0) {
            std::fprintf(stderr, "bench_startup: run %d: %s never reported a first frame\n", i + 1,
                         a < 0 ? "quarn_desktop" : "the bare window");
            return 1;
        }
        desktop.push_back(a);
        peer.push_back(b);
        ratio.push_back(a / b);
        desktopInside.push_back(inside);
    }
    std::printf("runs: %d (each: quarn_desktop, then the bare window)\n", runs);
    print("first_frame_ms", desktop);
    print("bare_window_first_frame_ms", peer);
    print("ratio_to_bare_window", ratio, 2);
    print("in_process_ms", desktopInside);
    return 0;
}
