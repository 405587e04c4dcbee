// recorder_bench: one recording through the real recorder channel in this process (probe, start,
// wait, stop), on whatever $DISPLAY shows. Prints "name: value" lines.
//   recorder_bench --seconds N --out FILE [--system-audio]
#include "runner/recorder/recorder_channel.h"

#include "engine/method_channel.h"
#include "engine/plugin_channels.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <sys/resource.h>

using zorva::engine::EncodableMap;
using zorva::engine::EncodableValue;
using zorva::engine::MethodOutcome;

namespace {

// User plus system time of the whole process, all its threads included, so work the recorder does
// off the main thread is counted too. The figure runs from process start, so only a difference of
// two calls measures a stretch of work. A failed query gives 0.
double CpuSeconds()
{
    rusage usage{};
    if (getrusage(RUSAGE_SELF, &usage) != 0)
        return 0;
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

long PeakMemoryKb()
{
    // On Linux ru_maxrss is in kilobytes and is a high-water mark: it never falls, so it covers
    // everything since the process began, not just the recording.
    rusage usage{};
    return getrusage(RUSAGE_SELF, &usage) == 0 ? usage.ru_maxrss : 0;
}

// The longest time the main thread's event loop went without running a 1 ms timer while a call was
// in flight: how long the window would have stood still.
class StallWatch
{
public:
    StallWatch()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(1);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            // The gap includes the timer's own 1 ms interval, so an idle loop reads about 1 ms,
            // not 0.
            m_longestNs = std::max(m_longestNs, m_sinceTick.nsecsElapsed());
            m_sinceTick.restart();
        });
    }
    void start()
    {
        m_longestNs = 0;
        m_sinceTick.start();
        m_timer.start();
    }
    double stopMs()
    {
        m_timer.stop();
        // Counts the gap still open at the stop. If a call blocks the thread for 40 ms and answers
        // before the loop runs again, no tick has fired, and only this line records the 40 ms.
        m_longestNs = std::max(m_longestNs, m_sinceTick.nsecsElapsed());
        return double(m_longestNs) / 1e6;
    }

private:
    QTimer m_timer;
    QElapsedTimer m_sinceTick;
    qint64 m_longestNs = 0;
};

// Makes the asynchronous channel call look synchronous by running a nested event loop until the
// answer arrives. Main-thread events go on being handled meanwhile, which lets StallWatch tick
// during the call.
MethodOutcome Call(const zorva::engine::MethodChannel &channel, const std::string &method,
                   EncodableValue args = {})
{
    std::optional<MethodOutcome> outcome;
    QEventLoop loop;
    channel.invokeMethod(method, args, [&](MethodOutcome o) {
        outcome = std::move(o);
        loop.quit();
    });
    QTimer::singleShot(60'000, &loop, &QEventLoop::quit); // bounded: a hung call ends the bench
    // The answer may come inside invokeMethod itself. quit() on a loop that is not yet running has
    // no effect, so entering exec() then would wait out the full 60 s.
    if (!outcome)
        loop.exec();
    return outcome ? *outcome : MethodOutcome::error("timeout", "no answer within 60 s");
}

// A missing key gives -1, which the report prints as it is, so -1 there means the value was not
// supplied.
int64_t Int(const EncodableValue &map, const char *key)
{
    const EncodableValue *value = map.find(key);
    return value ? value->toInt64() : -1;
}

// False for a missing key and for a value that is not a bool, as well as for a real false.
bool Bool(const EncodableValue &map, const char *key)
{
    const EncodableValue *value = map.find(key);
    const bool *flag = value ? value->getIf<bool>() : nullptr;
    return flag && *flag;
}

int Usage()
{
    std::fputs("usage: recorder_bench --seconds N --out FILE [--system-audio]\n", stderr);
    return 2;
}

} // namespace

int main(int argc, char *argv[])
{
    double seconds = 10;
    std::string out;
    bool systemAudio = false;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--seconds") && i + 1 < argc)
            seconds = std::atof(argv[++i]);
        else if (!std::strcmp(argv[i], "--out") && i + 1 < argc)
            out = argv[++i];
        else if (!std::strcmp(argv[i], "--system-audio"))
            systemAudio = true;
        else
            return Usage();
    }
    // atof turns text that is no number into 0, which is refused here. The upper bound keeps the
    // later milliseconds at 3,600,000 or less, well within an int.
    if (out.empty() || seconds <= 0 || seconds > 3600)
        return Usage();

    QCoreApplication app(argc, argv);
    zorva::engine::Messenger messenger;
    zorva::recorder::RegisterRecorderChannel(&messenger);
    zorva::engine::MethodChannel ui(&messenger, QString::fromLatin1(zorva::channels::kRecorder));

    const MethodOutcome probe = Call(ui, "probe");
    if (!probe.isSuccess()) {
        std::fprintf(stderr, "probe failed: %s\n", probe.code.c_str());
        return 1;
    }
    std::printf("screen: %lldx%lld\n", static_cast<long long>(Int(probe.value, "screenWidth")),
                static_cast<long long>(Int(probe.value, "screenHeight")));

    // Read after the probe, so its cost is left out, while the work of start and stop is included.
    const double cpuBefore = CpuSeconds();
    StallWatch stalls;
    stalls.start();
    const MethodOutcome started =
        Call(ui, "start", EncodableMap{{"path", out}, {"systemAudio", systemAudio}});
    const double startStallMs = stalls.stopMs();
    if (!started.isSuccess()) {
        std::fprintf(stderr, "start failed: %s %s\n", started.code.c_str(),
                     started.message.value_or("").c_str());
        return 1;
    }
    QElapsedTimer recording;
    recording.start();
    {
        QEventLoop wait;
        // A precise timer: a coarse one (Qt's default past 2 s) may fire 5 % early.
        QTimer::singleShot(int(seconds * 1000), Qt::PreciseTimer, &wait, &QEventLoop::quit);
        wait.exec();
    }
    // Taken before stop is called, so the time spent finishing the file does not lower the frame
    // rate.
    const double wallSeconds = double(recording.nsecsElapsed()) / 1e9;
    QElapsedTimer stopping;
    stopping.start();
    stalls.start();
    const MethodOutcome stopped = Call(ui, "stop");
    const double stopStallMs = stalls.stopMs();
    const double stopMs = double(stopping.nsecsElapsed()) / 1e6;
    const double cpu = CpuSeconds() - cpuBefore;
    if (!stopped.isSuccess()) {
        std::fprintf(stderr, "stop failed: %s %s\n", stopped.code.c_str(),
                     stopped.message.value_or("").c_str());
        return 1;
    }
    const int64_t frames = Int(stopped.value, "frames");
    const int64_t durationMs = Int(stopped.value, "durationMs");

    // A duration of 0, or the -1 of a missing key, falls back to the wall clock, which keeps the
    // division below meaningful. 10000 ms gives 10 s.
    const double recordedSeconds = durationMs > 0 ? double(durationMs) / 1000 : wallSeconds;
    std::printf("recorded size: %lldx%lld\n", static_cast<long long>(Int(stopped.value, "width")),
                static_cast<long long>(Int(stopped.value, "height")));
    std::printf("frames: %lld\n", static_cast<long long>(frames));
    std::printf("dropped frames: %lld\n", static_cast<long long>(Int(stopped.value, "droppedFrames")));
    std::printf("duration ms: %lld\n", static_cast<long long>(durationMs));
    // Measured against the wall clock, not the duration the recorder reports: 150 frames in 10 s
    // print 15.00.
    std::printf("achieved fps: %.2f\n", double(frames) / wallSeconds);
    std::printf("cpu seconds per recorded second: %.3f\n", cpu / recordedSeconds);
    std::printf("peak memory mb: %.1f\n", double(PeakMemoryKb()) / 1024);
    std::printf("stop latency ms: %.1f\n", stopMs);
    std::printf("longest ui stall during start ms: %.1f\n", startStallMs);
    std::printf("longest ui stall during stop ms: %.1f\n", stopStallMs);
    std::printf("file bytes: %lld\n", static_cast<long long>(Int(stopped.value, "bytes")));
    std::printf("audio: %s\n", Bool(stopped.value, "hadAudio") ? "yes" : "no");
    return 0;
}
