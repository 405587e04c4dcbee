// Real recordings of a private X server through the recorder channel, as the UI makes them: the
// registered handler, the process's capture session and its Linux backends. Read back with the
// FFmpeg libraries.
#include "media_inspect.h"
#include "runner/recorder/recorder_channel.h"
#include "server_fixtures.h"

#include "engine/method_channel.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <optional>

using namespace zorva::recorder;
using namespace zorva::recorder::test;
using zorva::engine::EncodableMap;
using zorva::engine::EncodableValue;
using zorva::engine::MethodOutcome;

class TestRecorderE2e : public QObject
{
    Q_OBJECT
private:
    zorva::engine::Messenger m_messenger;
    std::optional<zorva::engine::MethodChannel> m_ui;
    QTemporaryDir m_dir;
    std::optional<NoPulseServer> m_noAudio; // the probe's audio is not what these tests look at

    std::string path(const char *name) const { return (m_dir.path() + "/" + name).toStdString(); }

    MethodOutcome call(const std::string &method, EncodableValue args = {})
    {
        std::optional<MethodOutcome> outcome;
        m_ui->invokeMethod(method, args, [&](MethodOutcome o) { outcome = std::move(o); });
        if (!QTest::qWaitFor([&] { return outcome.has_value(); }, 30000))
            return MethodOutcome::error("test_timeout", "no outcome within 30 s");
        return *outcome;
    }

    // How long a recording ran at least and at most, by this thread's clock: from the start's answer
    // to the stop's call, and from the start's call to the stop's answer.
    struct Span
    {
        qint64 shortestMs = 0, longestMs = 0;
    };

    // Records for about seconds while the pointer moves across the screen; returns the stop outcome.
    MethodOutcome record(PrivateXvfb &xvfb, const std::string &file, double seconds, int width, int height,
                         Span *span = nullptr)
    {
        QElapsedTimer whole;
        whole.start();
        const MethodOutcome started = call("start", EncodableMap{{"path", file}});
        if (!started.isSuccess())
            return started;
        QElapsedTimer timer;
        timer.start();
        for (int step = 0; timer.elapsed() < qint64(seconds * 1000); ++step) {
            xvfb.movePointer((step * 17) % width, (step * 11) % height);
            QTest::qWait(30);
        }
        const qint64 shortest = timer.elapsed();
        MethodOutcome stopped = call("stop");
        if (span)
            *span = {shortest, whole.elapsed()};
        return stopped;
    }

private slots:
    void initTestCase()
    {
        m_noAudio.emplace();
        RegisterRecorderChannel(&m_messenger);
        m_ui.emplace(&m_messenger, "quarn_desktop/recorder");
    }

    void threeSecondsOfAFullScreen()
    {
        PrivateXvfb xvfb;
        QString error;
        QVERIFY2(xvfb.start(1366, 768, &error), qPrintable(error));
        const MethodOutcome probe = call("probe");
        QVERIFY(probe.isSuccess());
        QCOMPARE(*probe.value.find("screenWidth"), EncodableValue(int32_t(1366)));
        QCOMPARE(*probe.value.find("screenHeight"), EncodableValue(int32_t(768)));
        QCOMPARE(*probe.value.find("screenAvailable"), EncodableValue(true));

        const std::string file = path("three.mp4");
        Span span;
        const MethodOutcome stopped = record(xvfb, file, 3.0, 1366, 768, &span);
        QVERIFY2(stopped.isSuccess(), (stopped.code + " " + stopped.message.value_or("")).c_str());
        const EncodableValue &reply = stopped.value;
        QCOMPARE(*reply.find("path"), EncodableValue(file));
        QCOMPARE(*reply.find("width"), EncodableValue(int32_t(1366)));
        QCOMPARE(*reply.find("height"), EncodableValue(int32_t(768)));
        QCOMPARE(*reply.find("hadAudio"), EncodableValue(false));
        const int64_t frames = reply.find("frames")->as<int64_t>();
        const int64_t dropped = reply.find("droppedFrames")->as<int64_t>();
        const int64_t durationMs = reply.find("durationMs")->as<int64_t>();
        const std::string counts = std::to_string(frames) + " frames, " + std::to_string(dropped) +
                                   " dropped, " + std::to_string(durationMs) + " ms; ran " +
                                   std::to_string(span.shortestMs) + ".." + std::to_string(span.longestMs) +
                                   " ms";
        // About 3 s: it ran from before the start's answer to after the stop's call (the last frame
        // may end up to 200 ms before the stop), and no longer than the calls took.
        QVERIFY2(durationMs >= span.shortestMs - 200 && durationMs <= span.longestMs, counts.c_str());
        // 15 turns a second, each a frame or a dropped frame: a busy machine may drop some, but none
        // goes uncounted and none is added.
        const double turnsDue = double(durationMs) * 15 / 1000;
        QVERIFY2(double(frames + dropped) >= turnsDue - 1 && double(frames + dropped) <= turnsDue + 4,
                 counts.c_str());
        QVERIFY2(frames >= (frames + dropped) / 2, counts.c_str());
        QCOMPARE(reply.find("bytes")->as<int64_t>(), int64_t(QFileInfo(QString::fromStdString(file)).size()));
        QVERIFY(reply.find("bytes")->as<int64_t>() > 10'000);

        const MediaInfo info = InspectMedia(file);
        QVERIFY2(info.opened, info.error.c_str());
        QCOMPARE(info.streams.size(), size_t(1));
        const StreamInfo &video = info.streams[0];
        QCOMPARE(video.codec, std::string("h264"));
        QCOMPARE(video.width, 1366);
        QCOMPARE(video.height, 768);
        QCOMPARE(video.packets, frames);
        // At most 15 frames a second over the file, with the frames the stop counted as dropped making
        // up the rest (the nominal rate of measured stamps is checked with exact stamps in the
        // writer's own test; a loaded machine may stretch single gaps here).
        const double rate = double(video.packets) / video.seconds;
        const double turnRate = double(video.packets + dropped) / video.seconds;
        QVERIFY2(rate < 15.3 && turnRate > 13.5,
                 (std::to_string(rate) + " frames, " + std::to_string(turnRate) + " turns a second").c_str());
        // The video runs from its first grab to durationMs on the recording's clock.
        const double endMs = (video.start + video.seconds) * 1000;
        QVERIFY2(std::abs(endMs - double(durationMs)) < 2 && video.start < 0.5,
                 (std::to_string(video.start) + " + " + std::to_string(video.seconds) + " s").c_str());
        RgbFrame last;
        QCOMPARE(DecodeVideo(file, -1, &last), int(frames));
    }

    void anOddScreenIsRecordedEven()
    {
        PrivateXvfb xvfb;
        QString error;
        QVERIFY2(xvfb.start(1365, 767, &error), qPrintable(error));
        const MethodOutcome probe = call("probe");
        QCOMPARE(*probe.value.find("screenWidth"), EncodableValue(int32_t(1365)));
        const std::string file = path("odd.mp4");
        const MethodOutcome stopped = record(xvfb, file, 1.0, 1365, 767);
        QVERIFY2(stopped.isSuccess(), stopped.code.c_str());
        QCOMPARE(*stopped.value.find("width"), EncodableValue(int32_t(1364)));
        QCOMPARE(*stopped.value.find("height"), EncodableValue(int32_t(766)));
        const MediaInfo info = InspectMedia(file);
        QVERIFY(info.opened);
        QCOMPARE(info.streams.at(0).width, 1364);
        QCOMPARE(info.streams.at(0).height, 766);
    }

    void theCursorIsInTheFrames()
    {
        PrivateXvfb xvfb;
        QString error;
        QVERIFY2(xvfb.start(1366, 768, &error), qPrintable(error));
        QVERIFY(xvfb.showBackdrop(0x2080C0, 24, 0, 0));
        xvfb.movePointer(700, 400);
        const std::string file = path("cursor.mp4");
        QVERIFY(call("start", EncodableMap{{"path", file}}).isSuccess());
        QTest::qWait(700);
        const MethodOutcome stopped = call("stop");
        QVERIFY2(stopped.isSuccess(), stopped.code.c_str());
        RgbFrame frame;
        QVERIFY(DecodeVideo(file, -1, &frame) > 0);
        const auto near = [&](int x, int y, int r, int g, int b) {
            const uint8_t *p = frame.at(x, y);
            return std::abs(p[0] - r) < 40 && std::abs(p[1] - g) < 40 && std::abs(p[2] - b) < 40;
        };
        // A red 24 x 24 square whose hot spot, its top-left corner, is at the pointer.
        QVERIFY(near(712, 412, 255, 0, 0));
        QVERIFY(near(703, 403, 255, 0, 0));
        QVERIFY(near(720, 420, 255, 0, 0));
        QVERIFY(near(696, 412, 0x20, 0x80, 0xC0));
        QVERIFY(near(712, 396, 0x20, 0x80, 0xC0));
        QVERIFY(near(728, 412, 0x20, 0x80, 0xC0));
        QVERIFY(near(100, 100, 0x20, 0x80, 0xC0));
    }

    void aMissingFolderFailsAtTheWriter()
    {
        PrivateXvfb xvfb;
        QString error;
        QVERIFY2(xvfb.start(640, 480, &error), qPrintable(error));
        const MethodOutcome failed = call("start", EncodableMap{{"path", path("no/such/folder/rec.mp4")}});
        QVERIFY(failed.isError());
        QCOMPARE(failed.code, std::string("sink_failed"));
        QCOMPARE(failed.message.value_or(""), std::string("create hr=0x80070003"));
        QCOMPARE(call("stop").code, std::string("not_recording"));
        // Nothing was left running: a new start works at once.
        QVERIFY(call("start", EncodableMap{{"path", path("after.mp4")}}).isSuccess());
        QTest::qWait(300);
        QVERIFY(call("stop").isSuccess());
    }

    void theEndOfTheProcessFinalisesARunningRecording()
    {
        PrivateXvfb xvfb;
        QString error;
        QVERIFY2(xvfb.start(640, 480, &error), qPrintable(error));
        const std::string file = path("exit.mp4");
        const MethodOutcome started = call("start", EncodableMap{{"path", file}});
        QVERIFY2(started.isSuccess(), (started.code + " " + started.message.value_or("")).c_str());
        QTest::qWait(2500);    // past the first fragment
        StopRecordingAtExit(); // what quarn_desktop's main does once its window has closed
        QCOMPARE(call("stop").code, std::string("not_recording"));
        // Finalised: every frame is in the file, also those after the last complete fragment.
        const MediaInfo info = InspectMedia(file);
        QVERIFY(info.opened);
        QVERIFY2(info.streams.at(0).packets >= 30, std::to_string(info.streams.at(0).packets).c_str());
        QVERIFY2(info.streams.at(0).seconds > 2.2, std::to_string(info.streams.at(0).seconds).c_str());
        StopRecordingAtExit(); // nothing running: nothing happens
    }

    void noDisplayIsNoScreen()
    {
        const QByteArray old = qgetenv("DISPLAY");
        qputenv("DISPLAY", ":4094");
        const MethodOutcome probe = call("probe");
        const MethodOutcome start = call("start", EncodableMap{{"path", path("none.mp4")}});
        qputenv("DISPLAY", old);
        QCOMPARE(*probe.value.find("screenAvailable"), EncodableValue(false));
        QCOMPARE(start.code, std::string("no_screen"));
        QCOMPARE(start.message.value_or(""), std::string("GetSystemMetrics reported no primary display"));
    }
};

QTEST_GUILESS_MAIN(TestRecorderE2e)
#include "test_recorder_e2e.moc"
