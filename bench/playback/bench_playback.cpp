// The viewer playing a recording beside GStreamer's playbin on the same file at the same painted
// size, in turn (viewer, playbin, viewer, playbin ...) so both see the same machine. For each size
// it writes a test recording with ffmpeg (moving test pictures and a tone, H.264 + AAC in
// fragmented MP4 at 15 frames a second, as the recorder writes them), then per round plays it with
// bench_playback_viewer (the real viewer page in a 1280 x 720 window) and with
//   gst-launch-1.0 playbin video-sink="videoscale ! video/x-raw,width=W,height=H ! videoconvert !
//   ximagesink"
// where W x H is the size the viewer painted the picture at: both decode the same stream, bring it
// to the same size and put it on the X server through shared memory, and both send the sound to
// the default PulseAudio sink. Figures, each min / median / max over the rounds:
//   - CPU seconds per second of playback, read from /proc/<pid>/stat over the steady part of the
//     file (from 1.5 s after the first frame to 2.5 s before the end), and the ratio of each pair;
//   - frames never painted: the viewer's are the file's frames minus the frames its picture painted;
//     playbin's are the frames its elements report dropped in QoS messages;
//   - the viewer's sync: the player's position (which follows the audio clock) minus the time of
//     each frame when its paint begins. playbin's is not measured.
//   bench_playback [--rounds N] [--seconds S] [--sizes 1080,1440] [--keep DIR]
// Needs an X display (DISPLAY) and a PulseAudio server; bench/playback/run.sh starts both.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSize>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrl>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <optional>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kFps = 15;
constexpr double kSkipStartS = 1.5; // after the first frame: start-up work is not playback
constexpr double kSkipEndS = 2.5;   // before the end: the file's end and the teardown are not either

std::string spread(std::vector<double> v, const char *format = "%.3f")
{
    if (v.empty())
        return "-";
    std::sort(v.begin(), v.end());
    const double median = v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
    char one[32];
    std::string out;
    for (double x : {v.front(), median, v.back()}) {
        std::snprintf(one, sizeof one, format, x);
        out += out.empty() ? "" : " / ";
        out += one;
    }
    return out;
}

// CPU seconds the process has used so far (all its threads), or -1 when it is gone.
double cpuSeconds(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray line = stat.readAll();
    // The command name may hold spaces: the fields counted after its closing parenthesis.
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return -1;
    const double ticks = double(sysconf(_SC_CLK_TCK));
    return (fields[11].toDouble() + fields[12].toDouble()) / ticks; // utime, stime
}

// Reads the process's output into lines until one starts with prefix (returned) or the time is up.
class Lines
{
public:
    explicit Lines(QProcess &p) : m_p(p) {}
    std::optional<QByteArray> waitFor(const QByteArray &prefix, int ms)
    {
        QElapsedTimer t;
        t.start();
        for (;;) {
            while (m_p.canReadLine()) {
                const QByteArray line = m_p.readLine().trimmed();
                m_all.push_back(line);
                if (line.startsWith(prefix))
                    return line;
            }
            const qint64 left = ms - t.elapsed();
            if (left <= 0 || m_p.state() == QProcess::NotRunning)
                return std::nullopt;
            m_p.waitForReadyRead(int(std::min<qint64>(left, 100)));
        }
    }
    // Keeps reading (so the child never blocks on a full pipe) until the clock reaches ms.
    void drainUntil(const QElapsedTimer &clock, qint64 ms)
    {
        while (clock.elapsed() < ms && m_p.state() != QProcess::NotRunning)
            waitFor("\x01never", int(ms - clock.elapsed()));
    }
    // Reads the rest once the process ended (or was ended after ms).
    void finish(int ms)
    {
        if (!m_p.waitForFinished(ms)) {
            m_p.kill();
            m_p.waitForFinished(5000);
        }
        waitFor("\x01never", 0);
        for (const QByteArray &line : m_p.readAll().split('\n'))
            if (!line.trimmed().isEmpty())
                m_all.push_back(line.trimmed());
    }
    const std::vector<QByteArray> &all() const { return m_all; }

private:
    QProcess &m_p;
    std::vector<QByteArray> m_all;
};

struct Run
{
    double cpuPerSecond = -1;
    double dropped = -1;
    double syncMedianMs = 0, syncWorstMs = 0;
    QSize painted;
    QString error;
};

// Starts program, waits for the line that says playback began, measures the CPU over the steady
// part, and lets it play to its end.
Run measure(const QString &program, const QStringList &arguments, const QByteArray &startLine, double seconds,
            QProcess &p, Lines &lines)
{
    Run r;
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "xcb");
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::SeparateChannels);
    p.start(program, arguments);
    if (!p.waitForStarted(10000)) {
        r.error = program + QStringLiteral(" did not start");
        return r;
    }
    const auto started = lines.waitFor(startLine, 60000);
    if (!started) {
        r.error =
            program + QStringLiteral(" never began to play: ") + QString::fromUtf8(p.readAllStandardError());
        lines.finish(1000);
        return r;
    }
    QElapsedTimer clock;
    clock.start();
    if (const auto size =
            QRegularExpression(QStringLiteral("(\\d+)x(\\d+)")).match(QString::fromUtf8(*started));
        size.hasMatch())
        r.painted = QSize(size.captured(1).toInt(), size.captured(2).toInt());
    lines.drainUntil(clock, qint64(kSkipStartS * 1000));
    const double c0 = cpuSeconds(p.processId());
    const qint64 t0 = clock.nsecsElapsed();
    lines.drainUntil(clock, qint64((seconds - kSkipEndS) * 1000));
    const double c1 = cpuSeconds(p.processId());
    const qint64 t1 = clock.nsecsElapsed();
    if (c0 < 0 || c1 < 0) {
        r.error = program + QStringLiteral(" ended before the end of the file: ") +
                  QString::fromUtf8(p.readAllStandardError());
        lines.finish(1000);
        return r;
    }
    r.cpuPerSecond = (c1 - c0) / (double(t1 - t0) / 1e9);
    lines.finish(int(seconds * 1000) + 30000);
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        r.error = program + QStringLiteral(" failed: ") + QString::fromUtf8(p.readAllStandardError());
    return r;
}

Run runViewer(const QString &bin, const QString &file, double seconds, const QString &shot)
{
    QProcess p;
    Lines lines(p);
    QStringList arguments{file};
    if (!shot.isEmpty())
        arguments << QStringLiteral("--shot") << shot;
    Run r = measure(bin + QStringLiteral("/bench_playback_viewer"), arguments, "playing ", seconds, p, lines);
    if (!r.error.isEmpty())
        return r;
    static const QRegularExpression framesRe(QStringLiteral("^frames: painted (\\d+) "));
    static const QRegularExpression syncRe(QStringLiteral("^sync_ms: median (\\S+) worst (\\S+)"));
    bool framesSeen = false;
    for (const QByteArray &line : lines.all()) {
        if (const auto m = framesRe.match(QString::fromUtf8(line)); m.hasMatch()) {
            r.dropped = std::max(0.0, std::round(seconds * kFps) - m.captured(1).toDouble());
            framesSeen = true;
        } else if (const auto s = syncRe.match(QString::fromUtf8(line)); s.hasMatch()) {
            r.syncMedianMs = s.captured(1).toDouble();
            r.syncWorstMs = s.captured(2).toDouble();
        }
    }
    if (!framesSeen)
        r.error = QStringLiteral("the viewer did not report its frames");
    return r;
}

QString peerSink(QSize size)
{
    return QStringLiteral("videoscale ! video/x-raw,width=%1,height=%2 ! videoconvert ! ximagesink")
        .arg(size.width())
        .arg(size.height());
}

Run runPeer(const QString &file, QSize size, double seconds)
{
    QProcess p;
    Lines lines(p);
    // -m prints the bus's messages, among them the QoS reports of frames dropped.
    const QStringList arguments{QStringLiteral("-m"), QStringLiteral("playbin"),
                                QStringLiteral("uri=") + QUrl::fromLocalFile(file).toString(),
                                QStringLiteral("video-sink=") + peerSink(size)};
    Run r = measure(QStringLiteral("gst-launch-1.0"), arguments, "Setting pipeline to PLAYING", seconds, p,
                    lines);
    r.painted = size;
    if (!r.error.isEmpty())
        return r;
    // Each element's QoS reports carry its running total: the last one of each counts.
    static const QRegularExpression qosRe(
        QStringLiteral("from element \"([^\"]+)\" \\(qos\\).*dropped=\\(guint64\\)(\\d+)"));
    std::map<QString, double> dropped;
    for (const QByteArray &line : lines.all())
        if (const auto m = qosRe.match(QString::fromUtf8(line)); m.hasMatch())
            dropped[m.captured(1)] = m.captured(2).toDouble();
    r.dropped = 0;
    for (const auto &[element, n] : dropped)
        r.dropped += n;
    return r;
}

bool makeRecording(const QString &path, QSize size, double seconds)
{
    // The recorder's settings: libx264 veryfast/zerolatency, width x height x 15 / 8 bit/s, a key
    // frame every 2 s, AAC stereo at 48 kHz, fragmented MP4.
    const qint64 bitrate =
        std::clamp<qint64>(qint64(size.width()) * size.height() * kFps / 8, 1500000, 10000000);
    QProcess ff;
    ff.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    ff.start(QStringLiteral("ffmpeg"),
             {"-hide_banner",
              "-loglevel",
              "error",
              "-y",
              "-f",
              "lavfi",
              "-i",
              QStringLiteral("testsrc2=size=%1x%2:rate=%3").arg(size.width()).arg(size.height()).arg(kFps),
              "-f",
              "lavfi",
              "-i",
              "sine=frequency=440:sample_rate=48000",
              "-t",
              QString::number(seconds),
              "-c:v",
              "libx264",
              "-preset",
              "veryfast",
              "-tune",
              "zerolatency",
              "-b:v",
              QString::number(bitrate),
              "-g",
              QString::number(2 * kFps),
              "-pix_fmt",
              "yuv420p",
              "-c:a",
              "aac",
              "-ac",
              "2",
              "-b:a",
              "128k",
              "-movflags",
              "frag_keyframe+delay_moov+default_base_moof",
              path});
    return ff.waitForFinished(600000) && ff.exitStatus() == QProcess::NormalExit && ff.exitCode() == 0;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const auto option = [&](const char *name, const QString &fallback) {
        const auto i = args.indexOf(QLatin1String(name));
        return i >= 0 && i + 1 < args.size() ? args[i + 1] : fallback;
    };
    const int rounds = std::max(1, option("--rounds", QStringLiteral("5")).toInt());
    const double seconds = std::max(8.0, option("--seconds", QStringLiteral("20")).toDouble());
    const QStringList sizes = option("--sizes", QStringLiteral("1080,1440")).split(',');
    const QString keep = option("--keep", QString());
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        std::fputs("bench_playback: needs an X display (set DISPLAY; bench/playback/run.sh starts one)\n",
                   stderr);
        return 1;
    }
    for (const char *tool : {"ffmpeg", "gst-launch-1.0"}) {
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty()) {
            std::fprintf(stderr, "bench_playback: %s is missing (scripts/setup installs it)\n", tool);
            return 1;
        }
    }
    QTemporaryDir temp;
    const QString folder = keep.isEmpty() ? temp.path() : keep;
    QDir().mkpath(folder);
    const QString bin = QCoreApplication::applicationDirPath();

    std::printf("bench_playback: %d rounds per size, each the viewer then playbin on a %.0f s file\n", rounds,
                seconds);
    std::printf(
        "peer: gst-launch-1.0 playbin, video-sink \"%s\" (W x H: the viewer's painted size), sound to "
        "the default PulseAudio sink\n",
        qPrintable(peerSink(QSize(0, 0))
                       .replace(QStringLiteral("width=0,height=0"), QStringLiteral("width=W,height=H"))));
    std::printf("CPU over the steady part: %.1f s after the first frame to %.1f s before the end\n",
                kSkipStartS, kSkipEndS);
    int failures = 0;
    for (const QString &name : sizes) {
        const int height = name.toInt();
        if (height < 144) {
            std::fprintf(stderr, "bench_playback: %s is not a picture height\n", qPrintable(name));
            return 2;
        }
        const QSize size(height * 16 / 9 / 2 * 2, height);
        const QString file = QStringLiteral("%1/playback-%2p%3.mp4").arg(folder).arg(height).arg(kFps);
        if (!QFileInfo::exists(file) && !makeRecording(file, size, seconds)) {
            std::fprintf(stderr, "bench_playback: ffmpeg could not write %s\n", qPrintable(file));
            return 1;
        }
        std::vector<double> viewerCpu, peerCpu, ratio, viewerDropped, peerDropped, syncMedian, syncWorst;
        QSize painted;
        for (int round = 0; round < rounds; ++round) {
            const QString shot = keep.isEmpty() || round > 0
                                     ? QString()
                                     : QStringLiteral("%1/viewer-%2p.png").arg(folder).arg(height);
            const Run a = runViewer(bin, file, seconds, shot);
            if (!a.error.isEmpty()) {
                std::fprintf(stderr, "bench_playback: %dp round %d: %s\n", height, round + 1,
                             qPrintable(a.error));
                ++failures;
                continue;
            }
            painted = a.painted;
            const Run b = runPeer(file, a.painted, seconds);
            if (!b.error.isEmpty()) {
                std::fprintf(stderr, "bench_playback: %dp round %d: %s\n", height, round + 1,
                             qPrintable(b.error));
                ++failures;
                continue;
            }
            std::printf("  %dp round %d: viewer %.3f cpu s/s, %g dropped; playbin %.3f cpu s/s, %g dropped\n",
                        height, round + 1, a.cpuPerSecond, a.dropped, b.cpuPerSecond, b.dropped);
            std::fflush(stdout);
            viewerCpu.push_back(a.cpuPerSecond);
            peerCpu.push_back(b.cpuPerSecond);
            ratio.push_back(a.cpuPerSecond / b.cpuPerSecond);
            viewerDropped.push_back(a.dropped);
            peerDropped.push_back(b.dropped);
            syncMedian.push_back(a.syncMedianMs);
            syncWorst.push_back(a.syncWorstMs);
        }
        std::printf("== %dp%d (%dx%d H.264 + AAC, %.0f s, %.0f frames), painted at %dx%d, %zu rounds, "
                    "min / median / max\n",
                    height, kFps, size.width(), size.height(), seconds, seconds * kFps, painted.width(),
                    painted.height(), ratio.size());
        std::printf("viewer_cpu_s_per_s: %s\n", spread(viewerCpu).c_str());
        std::printf("playbin_cpu_s_per_s: %s\n", spread(peerCpu).c_str());
        std::printf("ratio_viewer_to_playbin: %s\n", spread(ratio, "%.2f").c_str());
        std::printf("viewer_frames_never_painted: %s\n", spread(viewerDropped, "%.0f").c_str());
        std::printf("playbin_frames_dropped_qos: %s\n", spread(peerDropped, "%.0f").c_str());
        std::printf("viewer_sync_median_ms: %s (picture behind sound when positive)\n",
                    spread(syncMedian, "%.1f").c_str());
        std::printf("viewer_sync_worst_ms: %s\n", spread(syncWorst, "%.1f").c_str());
        std::printf("playbin_sync: not measured\n");
        std::fflush(stdout);
    }
    return failures ? 1 : 0;
}
