// The writer guard on a stand-in writer that lacks each ability in turn: gaps in audio sample times
// filled with silence, a refused audio stream left out by making the writer again, the queue bounded.
#include "fake_rig.h"
#include "runner/recorder/sink_writer_guard.h"

#include <QTemporaryDir>
#include <QTest>

using namespace zorva::recorder;
using namespace zorva::recorder::test;
using zorva::engine::EncodableMap;
using zorva::engine::EncodableValue;

namespace {

constexpr SinkWriterAbilities kAll{true, true, true};

// A guarded writer with a video stream (index 0) and a 48 kHz stereo audio stream (index 1), begun.
std::unique_ptr<SinkWriter> Begun(fake::FakeSinkWriterFactory &sinks, const std::string &path)
{
    std::unique_ptr<SinkWriter> raw;
    if (Failed(sinks.create(path, &raw)))
        return nullptr;
    auto writer = GuardWriter(sinks, path, std::move(raw));
    uint32_t video = 0, audio = 0;
    if (Failed(writer->addVideoStream({64, 32, 15, 1, 1'500'000}, &video)) ||
        Failed(writer->setVideoInput(video, {64, 32, 15, 1})) || Failed(writer->addAudioStream({}, &audio)) ||
        Failed(writer->setAudioInput(audio, {})) || Failed(writer->beginWriting()))
        return nullptr;
    return writer;
}

} // namespace

class TestRecorderWriterGuard : public QObject
{
    Q_OBJECT
private:
    QTemporaryDir m_dir;
    std::string path(const char *name) const { return (m_dir.path() + "/" + name).toStdString(); }

private slots:
    void gapsInAudioAreFilledWithSilence()
    {
        // Blocks of 10 ms at 0 and 10 ms, then one at 500 ms: 480 ms of silence go in before it when the
        // backend would take the blocks back to back; nothing is added for one that keeps time itself.
        for (const bool fills : {false, true}) {
            fake::FakeSinkWriterFactory sinks;
            sinks.setScript(Script([&](fake::SinkScript &s) { s.abilities = {fills, true, true}; }));
            auto writer = Begun(sinks, path("gap.mp4"));
            QVERIFY(writer);
            const std::vector<uint8_t> block(480 * 4, 7);
            for (const int64_t ms : {0, 10, 500})
                QCOMPARE(writer->writeSample(1, {block.data(), block.size(), ms * kHnsPerMs, 100'000}), kOk);
            const fake::SinkRecord record = sinks.record();
            int64_t silent = 0, end = 0;
            for (const fake::WrittenSample &w : record.accepted) {
                QCOMPARE(w.timeHns, end); // back to back, from 0
                end = w.timeHns + w.durationHns;
                if (std::all_of(w.audio.begin(), w.audio.end(), [](uint8_t b) { return b == 0; }))
                    silent += w.durationHns;
                if (fills)
                    break; // only the first is contiguous: the backend keeps the gap itself
            }
            if (fills) {
                QCOMPARE(record.accepted.size(), size_t(3));
            } else {
                QCOMPARE(silent, 480 * kHnsPerMs);
                QCOMPARE(end, 510 * kHnsPerMs);
                QCOMPARE(record.accepted.back().audio, block);
            }
        }
    }

    void aRefusedAudioStreamIsLeftOut()
    {
        // A backend that cannot remove a stream refuses to begin while one has no input: the guard
        // makes the writer again with the video alone, and the recording goes on.
        fake::FakeSinkWriterFactory sinks;
        sinks.setScript(Script([](fake::SinkScript &s) {
            s.abilities = {true, false, true};
            s.setAudioInput = kInvalidMediaType;
        }));
        std::unique_ptr<SinkWriter> raw;
        QCOMPARE(sinks.create(path("refused.mp4"), &raw), kOk);
        auto writer = GuardWriter(sinks, path("refused.mp4"), std::move(raw));
        uint32_t video = 9, audio = 9;
        QCOMPARE(writer->addVideoStream({64, 32, 15, 1, 1'500'000}, &video), kOk);
        QCOMPARE(writer->setVideoInput(video, {64, 32, 15, 1}), kOk);
        QCOMPARE(writer->addAudioStream({}, &audio), kOk);
        QCOMPARE(writer->setAudioInput(audio, {}), kInvalidMediaType);
        QCOMPARE(writer->beginWriting(), kOk);
        const std::vector<uint8_t> frame(64 * 32 * 4, 1), pcm(1920, 0);
        QCOMPARE(writer->writeSample(video, {frame.data(), frame.size(), 0, kFrameIntervalHns}), kOk);
        QCOMPARE(writer->writeSample(audio, {pcm.data(), pcm.size(), 0, 100'000}), kInvalidStream);
        QCOMPARE(writer->finalize(), kOk);
        const std::vector<std::string> calls{
            "create", "addVideoStream", "setVideoInput", "addAudioStream", "setAudioInput", "destroy",
            "create", "addVideoStream", "setVideoInput", "beginWriting",   "write",         "finalize"};
        QCOMPARE(sinks.record().calls, calls);
        QCOMPARE(sinks.record().acceptedCount, int64_t(1));
    }

    void theQueueIsBounded()
    {
        int64_t queued = 0;
        fake::FakeSinkWriterFactory sinks;
        sinks.setScript(Script([&](fake::SinkScript &s) {
            s.abilities = {true, true, false};
            s.queued = [&](uint32_t) { return queued; };
        }));
        auto writer = Begun(sinks, path("queue.mp4"));
        QVERIFY(writer);
        const std::vector<uint8_t> frame(64 * 32 * 4, 1), pcm(1920, 0);
        const MediaSample video{frame.data(), frame.size(), 0, kFrameIntervalHns};
        const MediaSample audio{pcm.data(), pcm.size(), 0, 100'000};
        const struct
        {
            int64_t queued;
            Hresult video, audio;
        } cases[] = {{0, kOk, kOk},
                     {7, kOk, kOk},
                     {8, kNotAccepting, kOk},
                     {399, kNotAccepting, kOk},
                     {400, kNotAccepting, kNotAccepting}};
        for (const auto &c : cases) {
            queued = c.queued;
            QCOMPARE(writer->writeSample(0, video), c.video);
            QCOMPARE(writer->writeSample(1, audio), c.audio);
        }
        // A writer that bounds its own queue is not wrapped at all.
        sinks.setScript(Script([](fake::SinkScript &s) { s.abilities = kAll; }));
        std::unique_ptr<SinkWriter> raw;
        QCOMPARE(sinks.create(path("plain.mp4"), &raw), kOk);
        SinkWriter *plain = raw.get();
        QCOMPARE(GuardWriter(sinks, path("plain.mp4"), std::move(raw)).get(), plain);
    }

    void aRecordingGoesOnWithoutTheRefusedAudio()
    {
        FakeRig rig(false, true);
        rig.audio.setResult({true, 0, "", ""});
        rig.sinks.setScript(Script([](fake::SinkScript &s) {
            s.abilities = {true, false, true};
            s.setAudioInput = kInvalidMediaType;
        }));
        ChannelRig channel(*rig.session);
        const auto started = channel.call("start", EncodableMap{{"path", path("session.mp4")}});
        QVERIFY(started.isSuccess());
        QCOMPARE(*started.value.find("audio"), EncodableValue(false));
        QTRY_VERIFY(rig.sinks.record().acceptedCount >= 2);
        const auto stopped = channel.call("stop");
        QVERIFY(stopped.isSuccess());
        QCOMPARE(*stopped.value.find("hadAudio"), EncodableValue(false));
        QVERIFY(stopped.value.find("frames")->as<int64_t>() >= 2);
    }
};

QTEST_GUILESS_MAIN(TestRecorderWriterGuard)
#include "test_recorder_writer_guard.moc"
