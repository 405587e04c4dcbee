// Recordings off the happy path, on the real backends: screens of other depths, a Wayland session without a
// portal, devices and servers that stall or go away, a folder that disappears, a full disk, a stalled or
// killed recorder. Some record through the channel in this process; those that stop, kill or starve the
// recorder run it as a process of its own (recorder_test_child).
#include "child_recording.h"
#include "media_inspect.h"
#include "runner/recorder/recorder_channel.h"
#include "server_fixtures.h"
#include "tone_player.h"

#include "engine/method_channel.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <map>
#include <optional>

using namespace zorva::recorder;
using namespace zorva::recorder::test;
using zorva::engine::EncodableMap;
using zorva::engine::EncodableValue;
using zorva::engine::MethodOutcome;

namespace {

// The program that records in a process of its own.
QString ChildProgram()
{
    return QCoreApplication::applicationDirPath() + "/recorder_test_child";
}

constexpr double kMarkerTone = 1500;

int64_t SteadyNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::string Describe(const StepReport &r)
{
    return r.error + " red " + std::to_string(r.earliest) + ".." + std::to_string(r.latest) + " tone " +
           std::to_string(r.toneAt) + " video " + std::to_string(r.videoStart) + ".." +
           std::to_string(r.videoEnd) + " audio " + std::to_string(r.audioStart) + ".." +
           std::to_string(r.audioEnd);
}

} // namespace

class TestRecorderRobustness : public QObject
{
    Q_OBJECT
private:
    zorva::engine::Messenger m_messenger;
    std::optional<zorva::engine::MethodChannel> m_ui;
    QTemporaryDir m_dir;

    std::string path(const char *name) const { return (m_dir.path() + "/" + name).toStdString(); }

    MethodOutcome call(const std::string &method, EncodableValue args = {})
    {
        std::optional<MethodOutcome> outcome;
        m_ui->invokeMethod(method, args, [&](MethodOutcome o) { outcome = std::move(o); });
        if (!QTest::qWaitFor([&] { return outcome.has_value(); }, 30000))
            return MethodOutcome::error("test_timeout", "no outcome within 30 s");
        return *outcome;
    }

    MethodOutcome start(const std::string &file, bool systemAudio = false)
    {
        return call("start", EncodableMap{{"path", file}, {"systemAudio", systemAudio}});
    }

private slots:
    void initTestCase()
    {
        RegisterRecorderChannel(&m_messenger);
        m_ui.emplace(&m_messenger, "quarn_desktop/recorder");
    }

    void screensOfOtherDepthsAreRecorded()
    {
        // 16-bit and 30-bit screens, once refused after "start" had succeeded: recorded in their own
        // format, the backdrop's colour and the cursor in the picture.
        for (const int depth : {16, 30}) {
            NoPulseServer noAudio;
            PrivateXvfb xvfb;
            QString error;
            QVERIFY2(xvfb.start(640, 480, &error, depth), qPrintable(error));
            QVERIFY(xvfb.showBackdrop(0x2080C0, 24, 0, 0));
            xvfb.movePointer(300, 200);
            const std::string file = path("depth.mp4");
            const MethodOutcome started = start(file);
            QVERIFY2(started.isSuccess(), (std::to_string(depth) + ": " + started.code).c_str());
            QTest::qWait(1000);
            const MethodOutcome stopped = call("stop");
            QVERIFY2(stopped.isSuccess(), stopped.code.c_str());
            const int64_t frames = stopped.value.find("frames")->as<int64_t>();
            QVERIFY2(frames >= 8, std::to_string(frames).c_str());
            RgbFrame last;
            QCOMPARE(DecodeVideo(file, -1, &last), int(frames));
            const auto near = [&](int x, int y, int r, int g, int b) {
                const uint8_t *p = last.at(x, y);
                return std::abs(p[0] - r) < 40 && std::abs(p[1] - g) < 40 && std::abs(p[2] - b) < 40;
            };
            QVERIFY2(near(100, 100, 0x20, 0x80, 0xC0), std::to_string(depth).c_str());
            QVERIFY2(near(312, 212, 255, 0, 0), std::to_string(depth).c_str()); // the cursor's square
        }
    }

    void aWaylandSessionWithoutAPortalSaysSo()
    {
        // A Wayland session records through the desktop portal; without one (here: no session bus at
        // all) the probe and the start say so, and the X11 grab can still be forced.
        NoPulseServer noAudio;
        PrivateXvfb xvfb;
        QString error;
        QVERIFY2(xvfb.start(320, 240, &error), qPrintable(error));
        const QByteArray bus = qgetenv("DBUS_SESSION_BUS_ADDRESS");
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + QFile::encodeName(m_dir.path()) + "/no-bus");
        qputenv("XDG_SESSION_TYPE", "wayland");
        const MethodOutcome probe = call("probe");
        const MethodOutcome refused = start(path("wayland.mp4"));
        qputenv("ZORVA_RECORDER_SCREEN", "x11");
        const MethodOutcome forced = start(path("forced.mp4"));
        const MethodOutcome stopped = call("stop");
        qunsetenv("ZORVA_RECORDER_SCREEN");
        qunsetenv("XDG_SESSION_TYPE");
        if (bus.isEmpty())
            qunsetenv("DBUS_SESSION_BUS_ADDRESS");
        else
            qputenv("DBUS_SESSION_BUS_ADDRESS", bus);
        const std::string sentence =
            "this Wayland session has no screen sharing portal (org.freedesktop.portal.ScreenCast did not "
            "answer on the session bus), so its screen cannot be recorded. Install xdg-desktop-portal and "
            "the portal of your desktop, then try again.";
        QCOMPARE(*probe.value.find("screenAvailable"), EncodableValue(false));
        QCOMPARE(*probe.value.find("screenError"), EncodableValue(sentence));
        QCOMPARE(refused.code, std::string("no_screen"));
        QCOMPARE(refused.message.value_or(""), sentence);
        QVERIFY2(forced.isSuccess(), (forced.code + " " + forced.message.value_or("")).c_str());
        QVERIFY2(stopped.isSuccess(), (stopped.code + " " + stopped.message.value_or("")).c_str());
    }

    void aFolderDeletedWhileRecordingFailsTheStop()
    {
        NoPulseServer noAudio;
        PrivateXvfb xvfb;
        QString error;
        QVERIFY2(xvfb.start(320, 240, &error), qPrintable(error));
        QTemporaryDir folder;
        const std::string file = (folder.path() + "/rec.mp4").toStdString();
        QVERIFY(start(file).isSuccess());
        QTest::qWait(500);
        QVERIFY(folder.remove());
        QTest::qWait(500);
        const MethodOutcome stopped = call("stop");
        QCOMPARE(stopped.code, std::string("stop_failed"));
        QCOMPARE(stopped.message.value_or(""), std::string("file hr=0x80070003"));
        QCOMPARE(stopped.details, EncodableValue(EncodableMap{{"path", file}}));
    }

    void theAudioServerGoingAwayEndsTheSound()
    {
        struct Case
        {
            const char *name;
            bool systemAudio;
            std::vector<std::string> errors; // the first source found gone is named
        };
        const Case cases[] = {
            {"microphone alone", false, {"mic read hr=0x88890010"}},
            {"computer audio and microphone",
             true,
             {"computer audio lost hr=0x88890010", "mic lost hr=0x88890010"}},
        };
        for (const Case &c : cases) {
            PrivateXvfb xvfb;
            QString error;
            QVERIFY2(xvfb.start(320, 240, &error), qPrintable(error));
            PrivatePulse pulse;
            QVERIFY2(pulse.start(true, true, &error), qPrintable(error));
            const std::string file = path("gone.mp4");
            const MethodOutcome started = start(file, c.systemAudio);
            QCOMPARE(*started.value.find("audio"), EncodableValue(true));
            QTest::qWait(1500);
            pulse.kill();
            QTest::qWait(1000);
            const MethodOutcome stopped = call("stop");
            QVERIFY2(stopped.isSuccess(), c.name);
            QVERIFY2(*stopped.value.find("hadAudio") == EncodableValue(true), c.name);
            const EncodableValue *ended = stopped.value.find("audioEndedAtMs");
            QVERIFY2(ended, c.name);
            // Where the file's sound ends: about when the server went (a sine source posts ahead).
            QVERIFY2(ended->as<int64_t>() >= 1000 && ended->as<int64_t>() <= 4000,
                     (std::string(c.name) + ": " + std::to_string(ended->as<int64_t>())).c_str());
            const std::string audioError = stopped.value.find("audioError")->as<std::string>();
            QVERIFY2(std::find(c.errors.begin(), c.errors.end(), audioError) != c.errors.end(),
                     (std::string(c.name) + ": " + audioError).c_str());
            QVERIFY2(stopped.value.find("durationMs")->as<int64_t>() >= 2200, c.name);
        }
    }

    void dummyOutputIsNoPlaybackDevice()
    {
        NoPulseServer none;
        PrivateXvfb xvfb;
        QString error;
        QVERIFY2(xvfb.start(320, 240, &error), qPrintable(error));
        PrivatePulse pulse;
        // Without a sink PulseAudio makes "Dummy Output" (auto_null); its monitor is the default source.
        QVERIFY2(pulse.startWith("load-module module-always-sink\n", &error), qPrintable(error));
        const MethodOutcome probe = call("probe");
        QCOMPARE(*probe.value.find("systemAudioAvailable"), EncodableValue(false));
        QVERIFY(!probe.value.find("systemAudioName") && !probe.value.find("systemAudioError"));
        QVERIFY(!probe.value.find("micName"));
        const MethodOutcome started = start(path("dummy.mp4"), true);
        QCOMPARE(*started.value.find("audio"), EncodableValue(false));
        QVERIFY(
            started.value.find("systemAudioError")->as<std::string>().starts_with("no audio output device"));
        QVERIFY(call("stop").isSuccess());
    }

    void aMicrophonePauseKeepsSoundAndPictureInStep()
    {
        // 19 s of the microphone alone; its source is suspended for 2 s (PulseAudio reports no hole
        // for it). Near the end the screen turns red and a tone starts in the microphone at the same
        // moment: they must agree within 100 ms, and sound and picture both run to the end.
        PrivateXvfb xvfb;
        QString error;
        QVERIFY2(xvfb.start(320, 240, &error), qPrintable(error));
        QVERIFY(xvfb.showBackdrop(0x000000, 8, 0, 0));
        PrivatePulse pulse;
        QVERIFY2(pulse.startWith(PrivatePulse::realTimeMicrophone(), &error), qPrintable(error));
        TonePlayer voice, marker;
        QVERIFY2(voice.start(880, 0.2, true, &error, "mic_sink"), qPrintable(error));
        QVERIFY2(marker.start(kMarkerTone, 0.3, false, &error, "mic_sink"), qPrintable(error));
        QTest::qWait(1500); // the remapped monitor delivers once the sink runs
        const std::string file = path("pause.mp4");
        const MethodOutcome started = start(file);
        QVERIFY2(started.isSuccess() && *started.value.find("audio") == EncodableValue(true),
                 started.code.c_str());
        QTest::qWait(4000);
        QVERIFY(pulse.pactl({"suspend-source", "real_mic", "1"}));
        QTest::qWait(2000);
        QVERIFY(pulse.pactl({"suspend-source", "real_mic", "0"}));
        QTest::qWait(11000);
        QVERIFY(xvfb.showBackdrop(0xFF0000, 8, 0, 0));
        const int64_t redNs = SteadyNs();
        const int64_t toneNs = marker.switchOn();
        QTest::qWait(2500);
        const MethodOutcome stopped = call("stop");
        QVERIFY2(stopped.isSuccess(), stopped.code.c_str());

        const StepReport step = MeasureStep(file, 40, 40, kMarkerTone, double(toneNs - redNs) / 1e9);
        qInfo("%s", Describe(step).c_str());
        QVERIFY2(step.measured, step.error.c_str());
        QVERIFY2(std::abs(step.offset()) < 0.1, Describe(step).c_str());
        QVERIFY2(std::abs(step.audioEnd - step.videoEnd) < 0.15, Describe(step).c_str());
        QVERIFY(step.videoEnd > 18);
    }

    void aStalledRecorderKeepsSoundAndPictureInStep()
    {
        // Computer audio with the microphone; the recorder's process stands still for 2 s (as on a
        // machine too busy to run it) while the audio server keeps its audio, which then arrives in a
        // burst. Near the end the screen turns red and a tone starts: they must agree within 100 ms.
        PrivateXvfb xvfb;
        QString error;
        QVERIFY2(xvfb.start(320, 240, &error), qPrintable(error));
        QVERIFY(xvfb.showBackdrop(0x000000, 8, 0, 0));
        PrivatePulse pulse;
        QVERIFY2(pulse.startWith(PrivatePulse::realTimeMicrophone(), &error), qPrintable(error));
        TonePlayer computer;
        QVERIFY2(computer.start(kMarkerTone, 0.3, false, &error), qPrintable(error));
        QTest::qWait(1500);
        const std::string file = path("stall.mp4");
        ChildRecording child;
        QVERIFY2(
            child.start({ChildProgram(), "--out", QString::fromStdString(file), "--system-audio"}, &error),
            qPrintable(error));
        QCOMPARE(child.started().at("audio"), std::string("true"));
        QTest::qWait(4000);
        child.signal(SIGSTOP);
        QTest::qWait(2000);
        child.signal(SIGCONT);
        QTest::qWait(11000);
        QVERIFY(xvfb.showBackdrop(0xFF0000, 8, 0, 0));
        const int64_t redNs = SteadyNs();
        const int64_t toneNs = computer.switchOn();
        QTest::qWait(2500);
        ChildRecording::Answer stopped;
        QVERIFY(child.stop(&stopped));

        const StepReport step = MeasureStep(file, 40, 40, kMarkerTone, double(toneNs - redNs) / 1e9);
        qInfo("%s", Describe(step).c_str());
        QVERIFY2(step.measured, step.error.c_str());
        QVERIFY2(std::abs(step.offset()) < 0.1, Describe(step).c_str());
        QVERIFY2(std::abs(step.audioEnd - step.videoEnd) < 0.15, Describe(step).c_str());
    }

    void aKillDuringAStallKeepsAllButTheLastSeconds()
    {
        // The microphone is suspended 2.5 s into the recording, and the recorder is killed 7 s later,
        // the microphone still silent. The file keeps everything but the last seconds, its sound (the
        // silence of the stall) included.
        PrivateXvfb xvfb;
        QString error;
        QVERIFY2(xvfb.start(320, 240, &error), qPrintable(error));
        PrivatePulse pulse;
        QVERIFY2(pulse.startWith(PrivatePulse::realTimeMicrophone(), &error), qPrintable(error));
        TonePlayer voice;
        QVERIFY2(voice.start(880, 0.2, true, &error, "mic_sink"), qPrintable(error));
        QTest::qWait(1500);
        const std::string file = path("killed.mp4");
        ChildRecording child;
        QVERIFY2(child.start({ChildProgram(), "--out", QString::fromStdString(file)}, &error),
                 qPrintable(error));
        QCOMPARE(child.started().at("audio"), std::string("true"));
        QTest::qWait(2500);
        QVERIFY(pulse.pactl({"suspend-source", "real_mic", "1"}));
        QTest::qWait(7000);
        child.signal(SIGKILL);
        QVERIFY(child.waitForEnd(5000));

        const MediaInfo info = InspectMedia(file);
        QVERIFY2(info.opened, info.error.c_str());
        QCOMPARE(info.streams.size(), size_t(2));
        const double videoEnd = info.streams[0].start + info.streams[0].seconds;
        const double audioEnd = info.streams[1].start + info.streams[1].seconds;
        qInfo("killed at 9.5 s: video to %.2f s, sound to %.2f s", videoEnd, audioEnd);
        QVERIFY2(videoEnd > 6.5, std::to_string(videoEnd).c_str());
        QVERIFY2(audioEnd > 6.0, std::to_string(audioEnd).c_str());
        RgbFrame last;
        QVERIFY(DecodeVideo(file, -1, &last) >= 90);
    }

    void aLostDisplayFinalisesTheFile()
    {
        NoPulseServer noAudio;
        PrivateXvfb xvfb;
        QString error;
        QVERIFY2(xvfb.start(320, 240, &error), qPrintable(error));
        const std::string file = path("lost.mp4");
        ChildRecording child;
        QVERIFY2(child.start({ChildProgram(), "--out", QString::fromStdString(file)}, &error),
                 qPrintable(error));
        QTest::qWait(2000);
        xvfb.kill();
        QTest::qWait(1000);
        ChildRecording::Answer stopped;
        QVERIFY2(child.stop(&stopped), stopped["code"].c_str()); // the process lived on, and stopped well
        QCOMPARE(stopped.at("videoError"), std::string("screen lost hr=0x8007048f"));
        const int64_t endedAt = std::stoll(stopped.at("videoEndedAtMs"));
        QVERIFY2(endedAt >= 1500 && endedAt <= 3500, std::to_string(endedAt).c_str());
        const int frames = std::stoi(stopped.at("frames"));
        QVERIFY2(frames >= 20, std::to_string(frames).c_str());
        RgbFrame last;
        QCOMPARE(DecodeVideo(file, -1, &last), frames); // finalised: every frame, to the last one
    }

    void aFullDiskFailsTheStopAndNamesTheFile()
    {
        NoPulseServer noAudio;
        PrivateXvfb xvfb;
        QString error;
        QVERIFY2(xvfb.start(640, 480, &error), qPrintable(error));
        const std::string file = path("full.mp4");
        ChildRecording child;
        QVERIFY2(
            child.start({ChildProgram(), "--out", QString::fromStdString(file), "--file-limit", "150000"},
                        &error),
            qPrintable(error));
        // A picture that changes all the time, so the file grows past the limit.
        QElapsedTimer timer;
        timer.start();
        for (unsigned step = 0; timer.elapsed() < 5000; ++step) {
            QVERIFY(xvfb.showNoise(step));
            QTest::qWait(100);
        }
        ChildRecording::Answer stopped;
        QVERIFY(!child.stop(&stopped));
        QCOMPARE(stopped.at("code"), std::string("stop_failed"));
        QCOMPARE(stopped.at("message"), std::string("finalize hr=0x80070070"));
        QCOMPARE(stopped.at("details.path"), file);
        const int64_t bytes = std::stoll(stopped.at("details.bytes"));
        QVERIFY2(bytes > 0 && bytes <= 150000, std::to_string(bytes).c_str());
        QCOMPARE(QFileInfo(QString::fromStdString(file)).size(), bytes);
    }
};

QTEST_GUILESS_MAIN(TestRecorderRobustness)
#include "test_recorder_robustness.moc"
