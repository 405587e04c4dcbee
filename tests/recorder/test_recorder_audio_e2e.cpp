// Recordings with sound through the recorder channel, on the real backends: a private Xvfb, and the
// PulseAudio that scripts/test starts (test_sink as the playback device, test_mic an 880 Hz tone as
// the microphone) or a private one for other device sets. The sound is read back from the file and
// looked at in its spectrum.
#include "media_inspect.h"
#include "runner/recorder/recorder_channel.h"
#include "server_fixtures.h"
#include "tone_player.h"

#include "engine/method_channel.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <cmath>
#include <optional>

using namespace zorva::recorder;
using namespace zorva::recorder::test;
using zorva::engine::EncodableMap;
using zorva::engine::EncodableValue;
using zorva::engine::MethodOutcome;

namespace {

constexpr double kMicTone = 880;       // test_mic
constexpr double kComputerTone = 1500; // what the tests play into the default sink
constexpr double kNoTone = 1210;       // a frequency nobody plays

int64_t SteadyNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::string Levels(double a, double b, double c)
{
    return std::to_string(a) + " / " + std::to_string(b) + " / " + std::to_string(c);
}

} // namespace

class TestRecorderAudioE2e : public QObject
{
    Q_OBJECT
private:
    zorva::engine::Messenger m_messenger;
    std::optional<zorva::engine::MethodChannel> m_ui;
    QTemporaryDir m_dir;
    PrivateXvfb m_xvfb;

    std::string path(const char *name) const { return (m_dir.path() + "/" + name).toStdString(); }

    MethodOutcome call(const std::string &method, EncodableValue args = {})
    {
        std::optional<MethodOutcome> outcome;
        m_ui->invokeMethod(method, args, [&](MethodOutcome o) { outcome = std::move(o); });
        if (!QTest::qWaitFor([&] { return outcome.has_value(); }, 30000))
            return MethodOutcome::error("test_timeout", "no outcome within 30 s");
        return *outcome;
    }

    MethodOutcome start(const std::string &file, bool systemAudio)
    {
        return call("start", EncodableMap{{"path", file}, {"systemAudio", systemAudio}});
    }

private slots:
    void initTestCase()
    {
        QString error;
        QVERIFY2(m_xvfb.start(320, 240, &error), qPrintable(error));
        QVERIFY(m_xvfb.showBackdrop(0x000000, 8, 0, 0));
        RegisterRecorderChannel(&m_messenger);
        m_ui.emplace(&m_messenger, "quarn_desktop/recorder");
    }

    void eachPathRecordsItsSound()
    {
        struct Case
        {
            const char *name;
            bool systemAudio;
            int channels;       // of the AAC track: the microphone's own, or the mix's stereo
            bool computerHeard; // the tone played into the default sink
        };
        const Case cases[] = {
            {"microphone alone", false, 1, false},
            {"computer audio and microphone", true, 2, true},
        };
        for (const Case &c : cases) {
            // A null sink that was idle keeps its long default latency until its current block ends
            // (up to 2 s, longer on a busy machine: once 3.3 s), and its monitor is quiet until then:
            // the tone starts 2 s before the recording and the last second of 4 is looked at.
            TonePlayer player;
            QString error;
            QVERIFY2(player.start(kComputerTone, 0.3, true, &error), qPrintable(error));
            QTest::qWait(2000);
            const std::string file = path("sound.mp4");
            const MethodOutcome started = start(file, c.systemAudio);
            QVERIFY2(started.isSuccess(), c.name);
            QVERIFY2(started.value == EncodableValue(EncodableMap{{"audio", true}}), c.name);
            QTest::qWait(4000);
            const MethodOutcome stopped = call("stop");
            QVERIFY2(stopped.isSuccess(), c.name);
            QVERIFY2(*stopped.value.find("hadAudio") == EncodableValue(true), c.name);

            const MediaInfo info = InspectMedia(file);
            QVERIFY2(info.opened && info.streams.size() == 2, c.name);
            QVERIFY2(info.streams[1].codec == "aac" && info.streams[1].sampleRate == 48'000, c.name);
            QVERIFY2(info.streams[1].channels == c.channels, c.name);
            DecodedAudio audio;
            QVERIFY2(DecodeAudio(file, &audio), c.name);
            QVERIFY2(audio.left.size() > 3 * 48'000 + 9'600, std::to_string(audio.left.size()).c_str());
            const size_t last = audio.left.size() - 48'000 - 4'800;
            for (const std::vector<float> *channel : {&audio.left, &audio.right}) {
                const double mic = ToneLevel(*channel, last, 48'000, kMicTone, 48'000);
                const double computer = ToneLevel(*channel, last, 48'000, kComputerTone, 48'000);
                const double none = ToneLevel(*channel, last, 48'000, kNoTone, 48'000);
                qInfo("%s: 880 Hz %.4f, 1500 Hz %.4f, 1210 Hz %.4f", c.name, mic, computer, none);
                QVERIFY2(mic > 0.1 && (c.computerHeard ? computer > 0.1 : computer < 0.01) && none < 0.01,
                         (std::string(c.name) + ": " + Levels(mic, computer, none)).c_str());
            }
        }
    }

    void otherDeviceSets()
    {
        const std::string noPlayback = "no audio output device on this machine -- computer audio cannot be "
                                       "captured. Connect or enable a playback device and try again.";
        struct Case
        {
            const char *name;
            bool sink, mic;
            int micRate;
            bool systemAudio;
            EncodableMap reply;
        };
        const Case cases[] = {
            // Computer audio asked for without a playback device: no audio at all, the microphone
            // included.
            {"no playback device", false, true, 48'000, true,
             EncodableMap{{"audio", false}, {"systemAudioError", noPlayback}}},
            {"a 16 kHz microphone", true, true, 16'000, false,
             EncodableMap{{"audio", false}, {"micError", "mic format unsupported for AAC hr=0x80070057"}}},
            {"computer audio without a microphone", true, false, 48'000, true, EncodableMap{{"audio", true}}},
            {"no microphone", true, false, 48'000, false, EncodableMap{{"audio", false}}},
        };
        for (const Case &c : cases) {
            PrivatePulse pulse;
            QString error;
            QVERIFY2(pulse.start(c.sink, c.mic, &error, c.micRate), qPrintable(error));
            const std::string file = path("devices.mp4");
            const MethodOutcome started = start(file, c.systemAudio);
            QVERIFY2(started.isSuccess(), c.name);
            QVERIFY2(started.value == EncodableValue(c.reply), c.name);
            QTest::qWait(400);
            const MethodOutcome stopped = call("stop");
            QVERIFY2(stopped.isSuccess(), c.name);
            QVERIFY2(*stopped.value.find("hadAudio") == c.reply.at("audio"), c.name);
            const MediaInfo info = InspectMedia(file);
            QVERIFY2(info.opened, c.name);
            QVERIFY2(info.streams.size() == (c.reply.at("audio").as<bool>() ? 2u : 1u), c.name);
        }
    }

    void soundAndPictureStayInStep()
    {
        // 30 s of recording; near the end the screen turns red and a tone starts at the same moment.
        // Where the tone starts in the sound and where the red starts in the picture must agree within
        // 100 ms, and both streams must span the recording.
        TonePlayer player;
        QString error;
        QVERIFY2(player.start(kComputerTone, 0.3, false, &error), qPrintable(error));
        const std::string file = path("sync.mp4");
        const MethodOutcome started = start(file, true);
        QVERIFY2(started.isSuccess(), started.code.c_str());
        QCOMPARE(started.value, EncodableValue(EncodableMap{{"audio", true}}));
        QTest::qWait(28'000);
        QVERIFY(m_xvfb.showBackdrop(0xFF0000, 8, 0, 0)); // drawn once this returns
        const int64_t redNs = SteadyNs();
        const int64_t toneNs = player.switchOn();
        QVERIFY(toneNs > 0);
        QTest::qWait(1'500);
        const MethodOutcome stopped = call("stop");
        QVERIFY2(stopped.isSuccess(), stopped.code.c_str());

        const std::vector<FrameProbe> frames = ProbeVideoFrames(file, 40, 40); // away from the pointer
        QVERIFY(frames.size() > 400);
        size_t red = 0;
        while (red < frames.size() && !(frames[red].r > 150 && frames[red].g < 80))
            ++red;
        QVERIFY2(red > 0 && red < frames.size(),
                 ("no red frame; first " + std::to_string(frames[0].r) + "," + std::to_string(frames[0].g) +
                  "," + std::to_string(frames[0].b) + " at " + std::to_string(frames[0].time))
                     .c_str());
        // The red appeared on the recording's time line after the last black grab and by the first red
        // one; the tone started (toneNs - redNs) after it.
        const double delay = double(toneNs - redNs) / 1e9;
        const double earliest = frames[red - 1].time + delay, latest = frames[red].time + delay;

        DecodedAudio audio;
        QVERIFY(DecodeAudio(file, &audio));
        const size_t from = size_t(std::max(0.0, (frames[red - 1].time - 1.0 - audio.start) * 48'000));
        const double steady = ToneLevel(audio.left, from + 96'000, 24'000, kComputerTone, 48'000);
        QVERIFY2(steady > 0.1, std::to_string(steady).c_str());
        size_t onset = from;
        while (onset + 480 < audio.left.size() &&
               ToneLevel(audio.left, onset, 480, kComputerTone, 48'000) < steady / 2)
            onset += 48;
        const double toneAt = audio.start + double(onset + 240) / 48'000;
        qInfo("red between %.3f and %.3f s, tone due %.1f ms later, heard at %.3f s: %.1f ms from the window",
              frames[red - 1].time, frames[red].time, delay * 1000, toneAt,
              1000 * (toneAt < earliest ? toneAt - earliest
                      : toneAt > latest ? toneAt - latest
                                        : 0.0));
        QVERIFY2(toneAt > earliest - 0.1 && toneAt < latest + 0.1,
                 (std::to_string(toneAt) + " not within 100 ms of " + std::to_string(earliest) + ".." +
                  std::to_string(latest))
                     .c_str());

        // Both streams run from the start to the stop.
        const double videoEnd = frames.back().time + 1.0 / 15;
        const double audioEnd = audio.start + double(audio.left.size()) / 48'000;
        qInfo("video %.3f to %.3f s, audio %.3f to %.3f s", frames.front().time, videoEnd, audio.start,
              audioEnd);
        QVERIFY2(std::abs(audio.start - frames.front().time) < 0.1 && std::abs(audioEnd - videoEnd) < 0.1,
                 (std::to_string(audio.start) + ".." + std::to_string(audioEnd)).c_str());
        QVERIFY(videoEnd > 29);
    }
};

QTEST_GUILESS_MAIN(TestRecorderAudioE2e)
#include "test_recorder_audio_e2e.moc"
