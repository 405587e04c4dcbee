// The audio path on stand-in endpoints, a stand-in microphone and a manual clock: the endpoint
// capture (format table, sample conversion, ring, trim, interpolating read, consumption), the mixer's
// pacing, summing and clipping, the microphone's timestamps, the setup texts of both paths, and a
// recording that carries the mix.
#include "fake_rig.h"
#include "runner/recorder/audio_capture.h"
#include "runner/recorder/mic_timeline.h"
#include "runner/recorder/platform/fake/endpoint_capture_fake.h"
#include "runner/recorder/platform/fake/microphone_reader_fake.h"

#include <QTemporaryDir>
#include <QTest>

#include <climits>
#include <cstring>

using namespace zorva::recorder;
using namespace zorva::recorder::fake;
using namespace zorva::recorder::test;
using zorva::engine::EncodableMap;
using zorva::engine::EncodableValue;

namespace {

constexpr EndpointFormat kFloatStereo48{SampleEncoding::Float, 32, 48'000, 2};
constexpr EndpointFormat kFloatMono48{SampleEncoding::Float, 32, 48'000, 1};

// An endpoint capture of format on the stand-in endpoint of mode, started.
bool OpenFake(FakeEndpointCaptureFactory &factory, CaptureMode mode, const EndpointFormat &format,
              EndpointCapture *capture)
{
    FakeEndpointScript script;
    script.format = format;
    // The script has to be in place before the capture is initialised, since the set-up calls take
    // their results from it. The caller resets the capture when done.
    factory.setScript(mode, script);
    std::string error;
    return Succeeded(InitEndpointCapture(factory, {"dev", "Device"}, mode, capture, &error));
}

std::vector<int16_t> Pcm(const WrittenSample &sample)
{
    // Two bytes a sample, copied so that the byte buffer needs no alignment. Stereo is
    // interleaved: frame n has its left sample at 2n and its right one at 2n + 1, so 960 frames
    // give 1920 values.
    std::vector<int16_t> pcm(sample.audio.size() / 2);
    std::memcpy(pcm.data(), sample.audio.data(), pcm.size() * 2);
    return pcm;
}

// A writer with one 48 kHz stereo audio stream, and the context of an audio thread writing into it.
struct ThreadRig
{
    ManualClock clock;
    FakeSinkWriterFactory sinks;
    std::unique_ptr<SinkWriter> writer;
    std::mutex lock;
    std::atomic<bool> stop{false};
    // Holds pointers to the rig's own writer, lock, clock and stop flag, so a rig has to stay
    // where it was built while a thread function uses it.
    AudioThreadContext context;

    // The start time is read from the clock here. A test that advances the clock after building
    // the rig therefore gives the thread that much audio to catch up with: 20 ms mean 960 frames
    // at 48 kHz.
    ThreadRig()
    {
        sinks.create("/dev/null", &writer);
        uint32_t index = 0;
        writer->addAudioStream({}, &index);
        context = {writer.get(), &lock, index, &clock, clock.nowHns(), &stop};
    }
    // Sets the stop flag at the start of sleep number lastSleep (0-based).
    void stopAtSleep(int lastSleep, std::function<void(int)> before = {})
    {
        // The thread functions are called directly on the test's thread, so this hook runs inside
        // their sleeps and the sequence is the same in each run. The callback goes first: packets
        // it queues and the stop flag can belong to the same sleep.
        clock.setSleepHook([this, lastSleep, before](int index, int64_t) {
            if (before)
                before(index);
            if (index == lastSleep)
                stop = true;
        });
    }
};

} // namespace

// Qt Test runs each private slot as a test of its own, in the order of declaration. The slots
// share nothing but the temporary directory and build their own fakes, so one can be run alone or
// moved.
class TestRecorderAudio : public QObject
{
    Q_OBJECT
private:
    QTemporaryDir m_dir;

private slots:
    void formatTable()
    {
        struct Case
        {
            const char *name;
            EndpointFormat format;
            Hresult status;
            uint32_t bytes;
            bool isFloat;
        };
        // Three layouts pass: 32-bit float, 16-bit integer and 32-bit integer. The other rows
        // change one property each, so that a zero rate or channel count is refused even with a
        // good encoding.
        const Case cases[] = {
            {"float 32", {SampleEncoding::Float, 32, 48'000, 2}, kOk, 4, true},
            {"integer 16", {SampleEncoding::Integer, 16, 44'100, 2}, kOk, 2, false},
            {"integer 32", {SampleEncoding::Integer, 32, 96'000, 6}, kOk, 4, false},
            {"float 64", {SampleEncoding::Float, 64, 48'000, 2}, kInvalidArg, 0, false},
            {"float 16", {SampleEncoding::Float, 16, 48'000, 2}, kInvalidArg, 0, false},
            {"integer 24", {SampleEncoding::Integer, 24, 48'000, 2}, kInvalidArg, 0, false},
            {"integer 8", {SampleEncoding::Integer, 8, 48'000, 2}, kInvalidArg, 0, false},
            {"other encoding", {SampleEncoding::Other, 16, 48'000, 2}, kInvalidArg, 0, false},
            {"no rate", {SampleEncoding::Float, 32, 0, 2}, kInvalidArg, 0, false},
            {"no channels", {SampleEncoding::Float, 32, 48'000, 0}, kInvalidArg, 0, false},
        };
        for (const Case &c : cases) {
            SampleLayout layout;
            QVERIFY2(ClassifySampleFormat(c.format, &layout) == c.status, c.name);
            // The layout is compared only for accepted formats; after a refusal its contents are
            // not part of the contract tested here.
            if (Succeeded(c.status)) {
                QVERIFY2(layout.bytesPerSample == c.bytes && layout.isFloat == c.isFloat, c.name);
            }
        }
    }

    // The set-up runs activate, mix format, format check, initialize, capture service and start,
    // in that order. Each row breaks one step and expects that step's status unchanged and its
    // text, with the code as eight hexadecimal digits. Then a working endpoint shows the values a
    // finished set-up leaves behind.
    void initStepsAndTheirTexts()
    {
        struct Case
        {
            const char *name;
            std::function<void(FakeEndpointScript &)> edit;
            Hresult status;
            const char *error;
        };
        const Case cases[] = {
            {"activate", [](FakeEndpointScript &s) { s.activate = kAccessDenied; }, kAccessDenied,
             "activate hr=0x80070005"},
            {"mix format", [](FakeEndpointScript &s) { s.mixFormat = kFail; }, kFail,
             "mix format hr=0x80004005"},
            {"24-bit",
             [](FakeEndpointScript &s) {
                 s.format = {SampleEncoding::Integer, 24, 48'000, 2};
             },
             kInvalidArg, "unsupported device sample format"},
            {"initialize", [](FakeEndpointScript &s) { s.initialize = kBusy; }, kBusy,
             "initialize hr=0x800700aa"},
            {"capture service", [](FakeEndpointScript &s) { s.captureService = kNotFound; }, kNotFound,
             "capture service hr=0x80070490"},
            {"start", [](FakeEndpointScript &s) { s.start = kAudioServiceNotRunning; },
             kAudioServiceNotRunning, "start hr=0x88890010"},
        };
        for (const Case &c : cases) {
            FakeEndpointCaptureFactory factory;
            FakeEndpointScript script;
            // The edit is made on a default script, whose steps succeed, so that the failing step
            // is the one named in the row.
            c.edit(script);
            factory.setScript(CaptureMode::Direct, script);
            EndpointCapture capture;
            std::string error;
            QVERIFY2(InitEndpointCapture(factory, {"mic", ""}, CaptureMode::Direct, &capture, &error) ==
                         c.status,
                     c.name);
            QVERIFY2(error == c.error, (std::string(c.name) + ": " + error).c_str());
            // A half-finished set-up must not look usable: the drain goes by the active flag, and
            // started tells whether the endpoint runs.
            QVERIFY2(!capture.active && !capture.started, c.name);
            // Resetting a capture whose set-up failed is allowed, and afterwards no endpoint
            // object is left in the factory, whichever step gave up.
            ResetEndpointCapture(capture);
            QCOMPARE(factory.alive(), 0);
            QCOMPARE(factory.running(CaptureMode::Direct), 0);
        }

        // A 44.1 kHz endpoint opened with the 200 ms buffer: running, with its step to 48 kHz.
        FakeEndpointCaptureFactory factory;
        EndpointCapture capture;
        QVERIFY(OpenFake(factory, CaptureMode::Loopback, {SampleEncoding::Integer, 16, 44'100, 2}, &capture));
        QVERIFY(capture.active && capture.started);
        // The step is the endpoint's rate over the recording's: 44,100 / 48,000 = 0.91875 source
        // frames for each frame written. A rate above 48 kHz gives a step above 1.
        QCOMPARE(capture.step, 0.91875);
        QCOMPARE(capture.bytesPerSample, 2u);
        QCOMPARE(factory.bufferHns(CaptureMode::Loopback), int64_t(2'000'000));
        QCOMPARE(factory.running(CaptureMode::Loopback), 1);
        ResetEndpointCapture(capture);
        QCOMPARE(factory.running(CaptureMode::Loopback), 0);
        QCOMPARE(factory.alive(), 0);
        QCOMPARE(capture.rate, 44'100u); // the format stays after a reset
    }

    void sampleConversion()
    {
        // The braces given to SampleToFloat are the bytes per sample and whether it is a float.
        // The sample's bytes are copied out first, because the converter reads raw device memory.
        const auto int16 = [](int16_t s) {
            uint8_t b[2];
            std::memcpy(b, &s, 2);
            return SampleToFloat(b, {2, false});
        };
        const auto int32 = [](int32_t s) {
            uint8_t b[4];
            std::memcpy(b, &s, 4);
            return SampleToFloat(b, {4, false});
        };
        const auto float32 = [](float s) {
            uint8_t b[4];
            std::memcpy(b, &s, 4);
            return SampleToFloat(b, {4, true});
        };
        // Integers are divided by 2 to the power of their bits less one, so the lowest value is
        // exactly -1 and the highest stays just under 1: 16384 / 32768 = 0.5, 32767 / 32768 =
        // 0.99997.
        QCOMPARE(int16(-32768), -1.0f);
        QCOMPARE(int16(32767), 32767.0f / 32768.0f);
        QCOMPARE(int16(16384), 0.5f);
        QCOMPARE(int32(INT32_MIN), -1.0f);
        QCOMPARE(int32(1 << 30), 0.5f);
        // The quotient is formed in double and then narrowed. A float cannot hold 1 - 2^-31, so
        // the expected value rounds to 1.
        QCOMPARE(int32(INT32_MAX), float(double(INT32_MAX) / 2147483648.0));
        QCOMPARE(float32(-0.375f), -0.375f);
        QCOMPARE(float32(1.5f), 1.5f); // taken as it is, not clipped here
    }

    // Whatever the endpoint's format, the ring holds interleaved stereo floats. The table checks
    // the way there for mono, more than two channels, integers, several packets and silence.
    void drainFillsTheRing()
    {
        struct Case
        {
            const char *name;
            EndpointFormat format;
            std::vector<FakePacket> packets;
            std::vector<float> ring;
        };
        // In the six-channel row two frames of six samples become four floats: 16384 and -16384
        // give 0.5 and -0.5, then -32768 and 8192 give -1 and 0.25; channels three to six are
        // skipped. In the silent row two mono frames stand as four zeros between the packets, so
        // what follows keeps its time.
        const Case cases[] = {
            {"mono: each sample twice",
             kFloatMono48,
             {FloatPacket({0.1f, -0.2f, 0.3f}, 1)},
             {0.1f, 0.1f, -0.2f, -0.2f, 0.3f, 0.3f}},
            {"six channels: the first two",
             {SampleEncoding::Integer, 16, 48'000, 6},
             {Int16Packet({16384, -16384, 1, 2, 3, 4, -32768, 8192, 5, 6, 7, 8}, 6)},
             {0.5f, -0.5f, -1.0f, 0.25f}},
            {"32-bit integers",
             {SampleEncoding::Integer, 32, 48'000, 2},
             {Int32Packet({1 << 30, INT32_MIN}, 2)},
             {0.5f, -1.0f}},
            {"packets in order",
             kFloatStereo48,
             {FloatPacket({0.1f, 0.2f}, 2), FloatPacket({0.3f, 0.4f, 0.5f, 0.6f}, 2)},
             {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f}},
            {"a silent packet between two",
             kFloatMono48,
             {FloatPacket({0.5f}, 1), SilentPacket(2, 1, 4), FloatPacket({0.25f}, 1)},
             {0.5f, 0.5f, 0, 0, 0, 0, 0.25f, 0.25f}},
        };
        for (const Case &c : cases) {
            FakeEndpointCaptureFactory factory;
            EndpointCapture capture;
            QVERIFY2(OpenFake(factory, CaptureMode::Direct, c.format, &capture), c.name);
            for (const FakePacket &p : c.packets)
                factory.queue(CaptureMode::Direct, p);
            // One call takes the packets until the endpoint has no more; the pending count of zero
            // below shows that none waits for the next turn.
            DrainEndpointCapture(capture);
            // The floats are compared exactly: float packets must pass without arithmetic, and the
            // integer samples chosen divide without rounding.
            QVERIFY2(std::vector<float>(capture.ring.begin(), capture.ring.end()) == c.ring, c.name);
            QVERIFY2(factory.pending(CaptureMode::Direct) == 0, c.name);
        }

        // A silent packet of 480 frames pushes 960 zeros, whatever its bytes hold.
        FakeEndpointCaptureFactory factory;
        EndpointCapture capture;
        QVERIFY(OpenFake(factory, CaptureMode::Loopback, {SampleEncoding::Integer, 16, 48'000, 2}, &capture));
        factory.queue(CaptureMode::Loopback, SilentPacket(480, 2, 2));
        DrainEndpointCapture(capture);
        QCOMPARE(capture.ring.size(), size_t(960));
        QVERIFY(std::all_of(capture.ring.begin(), capture.ring.end(), [](float s) { return s == 0; }));

        // An inactive capture is not drained.
        capture.active = false;
        // The packet must stay queued, which shows that the drain returned before asking the
        // endpoint for anything.
        factory.queue(CaptureMode::Loopback, FloatPacket({0.5f, 0.5f}, 2));
        DrainEndpointCapture(capture);
        QCOMPARE(factory.pending(CaptureMode::Loopback), size_t(1));
    }

    void failedPacketCallsEndTheDrainQuietly()
    {
        struct Case
        {
            const char *name;
            int failNextAt, failBufferAt;
            size_t ring;    // samples after the first drain
            size_t pending; // packets left for the next drain
        };
        // Calls are counted from 0. When the second size call fails, the first packet is already
        // in the ring: two samples there, one packet left. When the buffer call fails, the packet
        // was not taken, so both are still pending.
        const Case cases[] = {
            {"first size call fails", 0, -1, 0, 2},
            {"second size call fails", 1, -1, 2, 1},
            {"first buffer call fails", -1, 0, 0, 2},
        };
        for (const Case &c : cases) {
            FakeEndpointCaptureFactory factory;
            EndpointCapture capture;
            QVERIFY(OpenFake(factory, CaptureMode::Direct, kFloatStereo48, &capture));
            // This script replaces the one used for opening, after the set-up is over, so the
            // failures hit the drain's calls alone.
            FakeEndpointScript script;
            script.failNextPacketSizeAt = c.failNextAt;
            script.failGetBufferAt = c.failBufferAt;
            factory.setScript(CaptureMode::Direct, script);
            factory.queue(CaptureMode::Direct, FloatPacket({0.1f, 0.2f}, 2));
            factory.queue(CaptureMode::Direct, FloatPacket({0.3f, 0.4f}, 2));
            DrainEndpointCapture(capture);
            QVERIFY2(capture.ring.size() == c.ring, c.name);
            QVERIFY2(factory.pending(CaptureMode::Direct) == c.pending, c.name);
            DrainEndpointCapture(capture); // the next drain tries again
            // The failure happens once. The second drain fetches what was left, and both packets
            // are in the ring without loss or repetition: two frames of two samples.
            QVERIFY2(capture.ring.size() == 4, c.name);
        }
    }

    void theRingKeepsTwoSeconds()
    {
        struct Case
        {
            double readPosBefore; // in seconds of frames
            double readPosAfter;
        };
        // 5 x rate samples (two and a half seconds of stereo) are cut to 4 x rate; readPos moves back
        // with the half second dropped, and not below 0.
        for (const Case c : {Case{0.3, 0}, Case{0.8, 0.3}}) {
            FakeEndpointCaptureFactory factory;
            EndpointCapture capture;
            QVERIFY(OpenFake(factory, CaptureMode::Direct, kFloatStereo48, &capture));
            // The ring counts samples while readPos counts frames. 240,000 samples are 120,000
            // frames, 2.5 s; the limit of 4 x rate is 192,000 samples, 2 s.
            std::vector<float> samples(5 * 48'000);
            // Each sample holds its own index, so the ring's first value tells how many were
            // dropped. A float represents whole numbers of this size exactly.
            for (size_t i = 0; i < samples.size(); ++i)
                samples[i] = float(i);
            factory.queue(CaptureMode::Direct, FloatPacket(samples, 2));
            capture.readPos = c.readPosBefore * 48'000;
            DrainEndpointCapture(capture);
            QCOMPARE(capture.ring.size(), size_t(4 * 48'000));
            QCOMPARE(capture.ring.front(), float(48'000)); // the oldest half second went
            // The 48,000 samples dropped are 24,000 frames. A readPos of 38,400 (0.8 s) becomes
            // 14,400 (0.3 s) and still points at the same audio. One of 14,400 would fall to
            // -9,600 and is held at 0, since its audio has gone.
            QCOMPARE(capture.readPos, c.readPosAfter * 48'000);
        }

        // The trim runs also when the endpoint has nothing (its first size call fails).
        FakeEndpointCaptureFactory factory;
        EndpointCapture capture;
        QVERIFY(OpenFake(factory, CaptureMode::Direct, {SampleEncoding::Float, 32, 1'000, 2}, &capture));
        // At 1,000 Hz the limit is 4,000 samples, so this ring is three frames too long.
        capture.ring.assign(4 * 1'000 + 6, 0.5f);
        FakeEndpointScript script;
        // The whole script is replaced, so the format has to be given again beside the failing
        // call.
        script.format = {SampleEncoding::Float, 32, 1'000, 2};
        script.failNextPacketSizeAt = 0;
        factory.setScript(CaptureMode::Direct, script);
        DrainEndpointCapture(capture);
        QCOMPARE(capture.ring.size(), size_t(4'000));
    }

    void interpolatedRead()
    {
        EndpointCapture capture;
        capture.step = 1;
        // Two whole frames and readPos 1.5: frame 2 is missing, nothing is read or changed.
        capture.ring = {0.0f, 1.0f, 0.2f, 0.4f};
        capture.readPos = 1.5;
        // Values that are not in the ring, so that a write to the outputs on the failing path
        // would show.
        float left = 7, right = 7;
        QVERIFY(!ReadInterpolatedFrame(capture, &left, &right));
        QCOMPARE(left, 7.0f);
        QCOMPARE(right, 7.0f);
        QCOMPARE(capture.readPos, 1.5);

        // With a third frame: halfway between frames 1 and 2.
        capture.ring.insert(capture.ring.end(), {0.6f, -0.4f});
        QVERIFY(ReadInterpolatedFrame(capture, &left, &right));
        // Left goes from 0.2 to 0.6 and right from 0.4 to -0.4, so halfway they are 0.4 and 0. The
        // read then advances readPos by the step, 1.
        QCOMPARE(left, 0.4f);
        QCOMPARE(right, 0.0f);
        QCOMPARE(capture.readPos, 2.5);

        // Step 1 from readPos 0 gives exactly the first frame; step 2 (96 kHz) skips every other one.
        EndpointCapture exact;
        exact.ring = {0.125f, -0.25f, 0.5f, 0.75f, 0.3f, 0.3f};
        QVERIFY(ReadInterpolatedFrame(exact, &left, &right));
        QCOMPARE(left, 0.125f);
        QCOMPARE(right, -0.25f);
        // The step was not set here, so this also fixes the default of one source frame per read.
        QCOMPARE(exact.readPos, 1.0);
        EndpointCapture fast;
        fast.step = 2;
        fast.ring = {0.1f, 0.1f, 0.2f, 0.2f, 0.3f, 0.3f, 0.4f, 0.4f};
        QVERIFY(ReadInterpolatedFrame(fast, &left, &right));
        QCOMPARE(left, 0.1f);
        QVERIFY(ReadInterpolatedFrame(fast, &left, &right));
        // The first read moved readPos from 0 to 2, the second to 4. The third would need frames 4
        // and 5, while the ring ends with frame 3.
        QCOMPARE(left, 0.3f);
        QVERIFY(!ReadInterpolatedFrame(fast, &left, &right)); // frame 5 is not there
    }

    void consumeKeepsTheFraction()
    {
        EndpointCapture capture;
        capture.ring = {0, 0, 1, 1, 2, 2, 3, 3};
        // Two whole frames lie behind readPos, so four samples go and readPos falls by 2 to 0.25.
        // Dropping the fraction as well would shift the interpolation after each block and slowly
        // change the sound's speed.
        capture.readPos = 2.25;
        ConsumeReadFrames(capture);
        QCOMPARE(capture.ring.size(), size_t(4));
        QCOMPARE(capture.ring.front(), 2.0f);
        QCOMPARE(capture.readPos, 0.25);
        ConsumeReadFrames(capture); // no whole frame behind readPos
        QCOMPARE(capture.ring.size(), size_t(4));
        capture.readPos = 3; // beyond the ring: nothing is removed
        ConsumeReadFrames(capture);
        QCOMPARE(capture.ring.size(), size_t(4));
        // With two frames in the ring a readPos of 3 asks for more than is there. Neither is
        // changed, so the position stays ahead until more audio arrives.
        QCOMPARE(capture.readPos, 3.0);
    }

    void mixedSamplesAreSummedAndClipped()
    {
        struct Case
        {
            float a, b;
            int16_t out;
        };
        // The sum is limited to -1..1, multiplied by 32767 and cut towards zero: 0.5 gives 16383.5
        // and so 16383, -0.75 - 0.5 gives -32767. The scale is symmetric, so -32768 does not
        // occur. In the last row clipping each source first would give 1 - 0.5 and 16383 in place
        // of 32767.
        const Case cases[] = {
            {0.75f, 0.5f, 32767}, {-0.75f, -0.5f, -32767}, {0.5f, 0, 16383},
            {-0.5f, 0, -16383},   {0.25f, 0.25f, 16383},   {0, 0, 0},
            {1.0f, 0, 32767},     {-1.0f, 0, -32767},      {0.75f, -0.5f, 8191},
            {2.0f, -0.5f, 32767}, // the sum is clipped, not each source
        };
        for (const Case &c : cases)
            QVERIFY2(MixSample(c.a, c.b) == c.out,
                     (std::to_string(c.a) + " + " + std::to_string(c.b)).c_str());
    }

    // The mixer compares the clock with the frames it has written, writes the difference and
    // sleeps. The time slept is part of the next difference, so the written audio follows the
    // clock without drift. The manual clock moves through the sleeps and makes block sizes, times
    // and sleeps exact.
    void mixPacing()
    {
        struct Case
        {
            int64_t startMs;                                 // time on the clock when the thread starts
            int lastSleep;                                   // the sleep during which the stop comes
            std::vector<std::pair<int64_t, int64_t>> blocks; // frames, sample time
            std::vector<int64_t> sleeps;
        };
        // In the last row 2,500 ms are due and a block is limited to 48,000 frames. Two full
        // blocks and their two 10 ms sleeps bring the clock to 2,520 ms, or 120,960 frames; less
        // the 96,000 written, 24,960 are left for the third. In the second row the first 5 ms give
        // 240 frames.
        const Case cases[] = {
            // After 20 ms: 960 frames at time 0, then the 10 ms slept: 480 frames at 20 ms.
            {20, 1, {{960, 0}, {480, 200'000}}, {10, 10}},
            // Nothing due yet: a 5 ms sleep first.
            {0, 2, {{240, 0}, {480, 50'000}}, {5, 10, 10}},
            // Far behind: one second at a time, then the rest.
            {2500, 2, {{48'000, 0}, {48'000, 10'000'000}, {24'960, 20'000'000}}, {10, 10, 10}},
        };
        for (const Case &c : cases) {
            ThreadRig rig;
            FakeEndpointCaptureFactory factory;
            AudioCaptureState state; // no source delivers anything: silence throughout
            QVERIFY(OpenFake(factory, CaptureMode::Loopback, kFloatStereo48, &state.loopback));
            rig.clock.advance(c.startMs * kHnsPerMs);
            // The flag is set during a sleep, and the thread ends after it without another block.
            // So the first row has two sleeps and two blocks, the second three sleeps and two
            // blocks.
            rig.stopAtSleep(c.lastSleep);
            MixThread(state, rig.context);

            const SinkRecord record = rig.sinks.record();
            // Checked before the loop, which indexes the accepted blocks by the expected ones;
            // QCOMPARE leaves the test when the counts differ.
            QCOMPARE(record.accepted.size(), c.blocks.size());
            for (size_t i = 0; i < c.blocks.size(); ++i) {
                const WrittenSample &w = record.accepted[i];
                // A frame is four bytes, two channels of 16 bits. Durations are in units of 100
                // ns: 480 frames last 480 * 10,000,000 / 48,000 = 100,000.
                QCOMPARE(int64_t(w.size), c.blocks[i].first * 4);
                QCOMPARE(w.timeHns, c.blocks[i].second);
                QCOMPARE(w.durationHns, c.blocks[i].first * kHnsPerSecond / 48'000);
                const std::vector<int16_t> pcm = Pcm(w);
                QVERIFY(std::all_of(pcm.begin(), pcm.end(), [](int16_t s) { return s == 0; }));
            }
            QCOMPARE(rig.clock.sleeps(), c.sleeps);
            ResetEndpointCapture(state.loopback);
        }
    }

    void mixContent()
    {
        ThreadRig rig;
        FakeEndpointCaptureFactory factory;
        AudioCaptureState state;
        QVERIFY(OpenFake(factory, CaptureMode::Loopback, kFloatMono48, &state.loopback));
        QVERIFY(OpenFake(factory, CaptureMode::Direct, kFloatMono48, &state.micCapture));
        // Computer audio: 1000 frames of 0.75; microphone: 500 frames of 0.5, and after the first
        // block 480 more of -0.25.
        factory.queue(CaptureMode::Loopback, FloatPacket(std::vector<float>(1000, 0.75f), 1));
        factory.queue(CaptureMode::Direct, FloatPacket(std::vector<float>(500, 0.5f), 1));
        rig.clock.advance(20 * kHnsPerMs);
        // The hook runs in the sleep after the first block, so the new microphone packet cannot
        // reach that block and is there for the second. The stop in the next sleep limits the
        // recording to two blocks.
        rig.stopAtSleep(1, [&](int index) {
            if (index == 0)
                factory.queue(CaptureMode::Direct, FloatPacket(std::vector<float>(480, -0.25f), 1));
        });
        MixThread(state, rig.context);

        const SinkRecord record = rig.sinks.record();
        QCOMPARE(record.accepted.size(), size_t(2));
        const std::vector<int16_t> first = Pcm(record.accepted[0]);
        QCOMPARE(first.size(), size_t(2 * 960));
        // A frame is read only once the next one is in the ring: 499 microphone frames, 959 of the
        // computer's in the first block.
        QCOMPARE(first[0], int16_t(32767)); // 0.75 + 0.5, clipped
        QCOMPARE(first[1], int16_t(32767));
        QCOMPARE(first[2 * 498], int16_t(32767));
        // The first microphone packet has 500 frames, and its last one, number 499, waits for a
        // successor to interpolate with. So from frame 499 the computer's 0.75 stands alone: 0.75
        // * 32767 = 24575.25, cut to 24575.
        QCOMPARE(first[2 * 499], int16_t(24575)); // the microphone ran dry: the computer alone
        QCOMPARE(first[2 * 959 + 1], int16_t(24575));

        // The microphone goes on where it stopped (its last 0.5 frame was kept), then its new audio;
        // the computer's audio runs out after its remaining 39 readable frames.
        const std::vector<int16_t> second = Pcm(record.accepted[1]);
        QCOMPARE(second.size(), size_t(2 * 480));
        // The microphone frame held back has 0.5, so the second block begins with the same clipped
        // sum. From the next frame on it is 0.75 - 0.25 = 0.5, written as 16383; losing the held
        // frame would show in the first sample.
        QCOMPARE(second[0], int16_t(32767));      // 0.75 + 0.5
        QCOMPARE(second[2], int16_t(16383));      // 0.75 - 0.25
        // The first block used 960 of the computer's 1,000 frames. Of the 40 left, the last has no
        // successor, so 39 can be read, frames 0 to 38 of this block. From frame 39 the microphone
        // is alone: -0.25 * 32767 = -8191.75, cut to -8191.
        QCOMPARE(second[2 * 39], int16_t(-8191)); // -0.25 alone
        QCOMPARE(second[2 * 479], int16_t(-8191));
        ResetEndpointCapture(state.loopback);
        ResetEndpointCapture(state.micCapture);
    }

    void computerAudioAloneIsNotDoubled()
    {
        ThreadRig rig;
        FakeEndpointCaptureFactory factory;
        AudioCaptureState state;
        // The microphone capture of the state is left unopened, as in a recording without a
        // microphone. Were the loopback counted for both sources, 0.5 would become 1 and be
        // written as 32767.
        QVERIFY(OpenFake(factory, CaptureMode::Loopback, kFloatStereo48, &state.loopback));
        std::vector<float> samples;
        for (int i = 0; i < 1000; ++i)
            samples.insert(samples.end(), {0.5f, -0.5f});
        // 1,000 frames are more than the 960 due, with one to spare for the interpolation, so no
        // frame of the block may be silent. Opposite signs left and right would also show swapped
        // channels.
        factory.queue(CaptureMode::Loopback, FloatPacket(samples, 2));
        rig.clock.advance(20 * kHnsPerMs);
        rig.stopAtSleep(0);
        MixThread(state, rig.context);
        const std::vector<int16_t> pcm = Pcm(rig.sinks.record().accepted.at(0));
        QCOMPARE(pcm.size(), size_t(2 * 960));
        for (size_t i = 0; i < pcm.size(); i += 2) {
            QCOMPARE(pcm[i], int16_t(16383));
            QCOMPARE(pcm[i + 1], int16_t(-16383));
        }
        ResetEndpointCapture(state.loopback);
    }

    void mixerDropsAudioThatCameLate()
    {
        // 10 ms packets of a mono 48 kHz source, packet j filled with (j + 1) / 1000, one packet ahead of
        // the mixer's 10 ms turns. When the source's delivery stalls (the packets of 200 to 500 ms come
        // all at once at 500 ms), the mixer has played silence meanwhile: what came late is dropped and
        // the source is in step again (within 40 ms) for the rest of the recording. A source that posts a
        // second ahead at the start, without being missed, keeps every frame of it.
        struct Case
        {
            const char *name;
            // A row's function maps a turn to the numbers of the packets arriving before it. In
            // steady delivery turn n brings packet n + 1, so the packet for the next turn is
            // already in the ring and interpolation has its next frame.
            std::function<std::vector<int>(int turn)> delivered; // packets queued before the turn
            int lastTurn;
            int checkFrom; // the first turn whose packet must be in step
        };
        const Case cases[] = {
            {"a delivery stall",
             [](int turn) {
                 if (turn >= 20 && turn < 49)
                     return std::vector<int>{};
                 // Turn 19 brought packet 20, so the burst starts at 21 and runs to 50: thirty
                 // packets, 300 ms, of which the part the mixer has already covered with silence
                 // must go.
                 if (turn == 49) {
                     std::vector<int> burst;
                     for (int j = 21; j <= 50; ++j)
                         burst.push_back(j);
                     return burst;
                 }
                 return std::vector<int>{turn + 1};
             },
             90, 49},
            // The same burst, in two parts a turn apart.
            {"a delivery stall, its audio over two drains",
             [](int turn) {
                 std::vector<int> burst;
                 if (turn >= 20 && turn < 49)
                     return burst;
                 // Packets 21 to 30 come in turn 49 and 31 to 51 in turn 50. The amount still to
                 // be dropped therefore has to outlast a single drain; counting it only for the
                 // first would leave the source behind.
                 if (turn == 49 || turn == 50)
                     for (int j = turn == 49 ? 21 : 31; j <= (turn == 49 ? 30 : 51); ++j)
                         burst.push_back(j);
                 else
                     burst.push_back(turn + 1);
                 return burst;
             },
             90, 51},
            // A source that paused (its audio from 200 to 490 ms never comes) and later posts a second
            // ahead: what was missed is long forgotten, and the second is kept.
            {"a pause, then a second posted ahead",
             [](int turn) {
                 std::vector<int> block;
                 if (turn >= 20 && turn < 49)
                     return block;
                 // Turn 200 brings packets 201 to 300, and the turns up to 299 bring none. The
                 // shortfall from the earlier pause must not be charged against this stock, or the
                 // wrong packets would play for the rest of the second.
                 if (turn == 200)
                     for (int j = 201; j <= 300; ++j)
                         block.push_back(j);
                 else if (turn < 200 || turn >= 300)
                     block.push_back(turn + 1);
                 return block;
             },
             320, 50},
            {"a second posted ahead",
             [](int turn) {
                 std::vector<int> block;
                 // Here 100 packets arrive at the start and the next one in turn 100. No silence
                 // was played in their place, so nothing counts as late, although the ring holds
                 // far more than 40 ms.
                 if (turn == 0)
                     for (int j = 1; j <= 100; ++j)
                         block.push_back(j);
                 else if (turn >= 100)
                     block.push_back(turn + 1);
                 return block;
             },
             120, 0},
        };
        for (const Case &c : cases) {
            ThreadRig rig;
            FakeEndpointCaptureFactory factory;
            AudioCaptureState state;
            QVERIFY(OpenFake(factory, CaptureMode::Loopback, kFloatMono48, &state.loopback));
            const auto deliver = [&](int turn) {
                // The packet's number is its loudness: packet 49 holds 0.05. This lets the written
                // audio tell which packet was played.
                for (int j : c.delivered(turn))
                    factory.queue(CaptureMode::Loopback,
                                  FloatPacket(std::vector<float>(480, float(j + 1) / 1000), 1));
            };
            factory.queue(CaptureMode::Loopback, FloatPacket(std::vector<float>(480, 1.0f / 1000), 1));
            deliver(0);
            rig.clock.advance(10 * kHnsPerMs); // each turn has 10 ms due
            // Sleep n ends turn n, so the hook delivers what belongs to turn n + 1. Packet 0 and
            // the packets of turn 0 are queued by hand above, before the thread starts.
            rig.stopAtSleep(c.lastTurn, [&](int index) { deliver(index + 1); });
            MixThread(state, rig.context);

            const SinkRecord record = rig.sinks.record();
            QVERIFY2(int(record.accepted.size()) == c.lastTurn + 1, c.name);
            int worst = 0;
            for (int turn = 0; turn <= c.lastTurn; ++turn) {
                const std::vector<int16_t> pcm = Pcm(record.accepted[size_t(turn)]);
                QVERIFY2(pcm.size() == 960, c.name);
                // A silent block cannot be taken for a packet, as even packet 0 is written as 32.
                // Index 480 is the left sample of frame 240, away from the borders where two
                // packets are interpolated.
                if (pcm[480] == 0)
                    continue; // silence: the source had nothing for this turn
                // Turns the sample back into a packet number. Packet 49 is written as 0.05 * 32767
                // = 1638.35, cut to 1638; 1638 / 32.767 is 49.99, rounded to 50, less 1 is 49. The
                // cut costs at most 0.03 of a packet, so rounding restores the number.
                const int packet = int(std::lround(pcm[480] / 32.767)) - 1; // the middle of the block
                if (turn >= c.checkFrom)
                    worst = std::max(worst, std::abs(turn - packet));
            }
            // In step means that turn n plays packet n. The difference is taken without its sign,
            // so audio ahead of its time counts too; four packets are the 40 ms allowed.
            QVERIFY2(worst <= 4,
                     (std::string(c.name) + ": " + std::to_string(worst) + " packets late").c_str());
            ResetEndpointCapture(state.loopback);
        }
    }

    void lostSourcesEndTheSound()
    {
        // The computer's audio goes away after 30 ms of audio; the microphone of the mix goes on, or is
        // gone too.
        for (const bool micGoesToo : {false, true}) {
            ThreadRig rig;
            AudioOutcome outcome;
            // Set before the thread function runs, since this is where it leaves its error text
            // and the time at which the sound ended.
            rig.context.outcome = &outcome;
            FakeEndpointCaptureFactory factory;
            FakeEndpointScript loopbackScript;
            loopbackScript.format = kFloatMono48;
            // Size call 0 finds the one packet and call 1 finds the endpoint empty, which ends the
            // first drain. Call 2 opens the second drain.
            loopbackScript.failNextPacketSizeAt = 2; // the second drain
            loopbackScript.failStatus = kAudioServiceNotRunning;
            loopbackScript.failForGood = true;
            factory.setScript(CaptureMode::Loopback, loopbackScript);
            FakeEndpointScript micScript = loopbackScript;
            // The copy takes over the lasting failure, but with -1 no call is chosen for it, so
            // that microphone keeps answering. Its status differs from the loopback's, so the text
            // below shows which loss was reported.
            micScript.failNextPacketSizeAt = micGoesToo ? 2 : -1;
            micScript.failStatus = kDeviceInvalidated;
            factory.setScript(CaptureMode::Direct, micScript);
            AudioCaptureState state;
            std::string error;
            QVERIFY(Succeeded(
                InitEndpointCapture(factory, {"o", ""}, CaptureMode::Loopback, &state.loopback, &error)));
            QVERIFY(Succeeded(
                InitEndpointCapture(factory, {"m", ""}, CaptureMode::Direct, &state.micCapture, &error)));
            factory.queue(CaptureMode::Loopback, FloatPacket(std::vector<float>(1440, 0.5f), 1));
            factory.queue(CaptureMode::Direct, FloatPacket(std::vector<float>(1440, 0.25f), 1));
            rig.clock.advance(10 * kHnsPerMs);
            rig.stopAtSleep(50); // a safety net: the thread must end by itself when everything is gone
            MixThread(state, rig.context);

            // The loss of the computer's audio is reported in both runs. When both sources fail in
            // the same turn, the microphone's status does not replace it.
            QCOMPARE(outcome.error, std::string("computer audio lost hr=0x88890010"));
            if (micGoesToo) {
                // Both gone and read to their end: the sound ends where the written audio ends.
                const SinkRecord record = rig.sinks.record();
                int64_t end = 0;
                for (const WrittenSample &w : record.accepted)
                    end = std::max(end, w.timeHns + w.durationHns);
                // Each source had 1,440 frames, 30 ms. What is already in the ring must still be
                // written after the loss, so the track may not end before 300,000 units.
                QVERIFY(end >= 300'000);
                QCOMPARE(outcome.endedAtHns, end);
                QVERIFY(rig.clock.sleeps().size() < 50);
            } else {
                // The value -1 says the sound did not end by itself: the mixer went on with the
                // microphone, and its silence, until the stop. Sleeps 0 to 50 make the 51 counted
                // below.
                QCOMPARE(outcome.endedAtHns, int64_t(-1));
                QCOMPARE(rig.clock.sleeps().size(), size_t(51)); // it went on until the stop
            }
            ResetEndpointCapture(state.loopback);
            ResetEndpointCapture(state.micCapture);
        }
    }

    void microphoneTimeLine()
    {
        // 10 ms packets of 48 kHz mono (960 bytes), their device stamps back to back. Each packet is
        // read at a clock time; where does it go, and is silence written?
        struct Read
        {
            int packet;   // -1: a read without a packet
            int64_t atMs; // the recording's clock when it was read
        };
        struct Case
        {
            const char *name;
            std::vector<Read> reads;
            int64_t lastPacketStartMs;                        // where the last packet goes
            std::vector<std::pair<int64_t, int64_t>> silence; // written blocks of silence: start, end (ms)
            int dropped;                                      // packets not written at all
        };
        // Packet k covers the time from k * 10 to (k + 1) * 10 ms and can be read at its end at
        // the earliest. A lateness of 0 therefore means a packet read the moment it is complete.
        const auto realTime = [](int from, int to, int64_t lateMs) {
            std::vector<Read> reads;
            for (int k = from; k < to; ++k)
                reads.push_back({k, (k + 1) * 10 + lateMs});
            return reads;
        };
        const auto join = [](std::vector<std::vector<Read>> parts) {
            std::vector<Read> all;
            for (const auto &p : parts)
                all.insert(all.end(), p.begin(), p.end());
            return all;
        };
        // During the stall the reader wakes every 50 ms without a packet. Those turns are where
        // silence can be written, as the timeline acts only when it is asked.
        std::vector<Read> stallReads;
        for (int64_t at = 550; at <= 3000; at += 50)
            stallReads.push_back({-1, at});
        // Packets 50 to 299, 2.5 s of sound, read at the same instant. Their device stamps still
        // run on evenly, and these give the kept packets their places.
        std::vector<Read> burst;
        for (int k = 50; k < 300; ++k)
            burst.push_back({k, 3000});
        // Packet 50 should have been read at 510 ms and is read at 800, packet 79 exactly on time.
        // The lateness shrinks within the backlog, which sets it apart from a pause, where it
        // stays.
        std::vector<Read> backlog;
        for (int k = 50; k < 80; ++k)
            backlog.push_back({k, 800});
        // In the stall, seven blocks of 300 ms fill 500 to 2,600 ms; at the last read the
        // remaining gap is 400 ms, under the limit. Packets 50 to 259 lie in the filled time, so
        // 210 are dropped, and packet 260 starts where the silence ends. Packet 319 then stands at
        // its own 3,190 ms.
        const Case cases[] = {
            // A source paused for 2 s without a word: 100 ms of its packets fall behind, then it is
            // placed where it is heard, and the writer fills the 2 s with silence.
            {"an unreported pause",
             join({realTime(0, 100, 0), realTime(100, 150, 2000)}),
             1490 + 2000,
             {},
             0},
            // Packets held up 300 ms and read at once: late only while they are read, no pause.
            {"a backlog read at once",
             join({realTime(0, 50, 0), backlog, realTime(80, 120, 0)}),
             1190,
             {},
             0},
            // Nothing for 2.5 s: silence keeps the track within 550 ms of the clock; when the held-up
            // packets come, those for time already covered are dropped, the rest keep their place.
            {"a stall",
             join({realTime(0, 50, 0), stallReads, burst, realTime(300, 320, 0)}),
             3190,
             {{500, 800}, {800, 1100}, {1100, 1400}, {1400, 1700}, {1700, 2000}, {2000, 2300}, {2300, 2600}},
             260 - 50},
        };
        for (const Case &c : cases) {
            MicTimeline timeline(48'000, 1);
            std::vector<std::pair<int64_t, int64_t>> silence;
            int64_t lastStart = -1;
            int dropped = 0;
            for (const Read &r : c.reads) {
                const int64_t now = r.atMs * kHnsPerMs;
                if (r.packet < 0) {
                    int64_t from = 0;
                    size_t bytes = 0;
                    // Asks until nothing more is due, since one turn may owe several blocks.
                    // Reporting each block back moves the end of the track, which the next
                    // question starts from.
                    while (timeline.silenceDue(now, &from, &bytes)) {
                        // Two bytes a sample in mono: a block of 300 ms has 14,400 samples, 28,800
                        // bytes.
                        silence.push_back({from / kHnsPerMs,
                                           (from + int64_t(bytes / 2) * kHnsPerSecond / 48'000) / kHnsPerMs});
                        timeline.silenceWritten(from, bytes);
                    }
                    continue;
                }
                // The device stamps begin far from the recording's zero, as a device has a clock
                // of its own. Their spacing of 100,000 units has to count, while the position
                // comes from the clock time of the read.
                const MicTimeline::Placement p = timeline.place(77'000'000 + r.packet * 100'000, 960, now);
                if (p.keepBytes == 0) {
                    ++dropped;
                    continue;
                }
                lastStart = p.timeHns;
            }
            // One millisecond is allowed for rounding, a tenth of a packet, so a packet placed one
            // too early or too late fails.
            QVERIFY2(std::abs(lastStart - c.lastPacketStartMs * kHnsPerMs) <= kHnsPerMs,
                     (std::string(c.name) + ": " + std::to_string(lastStart)).c_str());
            if (!c.silence.empty()) {
                QVERIFY2(silence.size() == c.silence.size(), c.name);
                for (size_t i = 0; i < c.silence.size(); ++i)
                    QVERIFY2(silence[i] == c.silence[i],
                             (std::string(c.name) + ": " + std::to_string(silence[i].first) + ".." +
                              std::to_string(silence[i].second))
                                 .c_str());
            } else {
                QVERIFY2(silence.empty(), c.name);
            }
            QVERIFY2(dropped == c.dropped, (std::string(c.name) + ": " + std::to_string(dropped)).c_str());
        }
    }

    void microphoneThatFailsEndsTheSound()
    {
        ThreadRig rig;
        AudioOutcome outcome;
        rig.context.outcome = &outcome;
        FakeMicrophoneSource microphones;
        AudioCaptureState state;
        QVERIFY(Succeeded(microphones.open("mic", &state.micReader)));
        // Rate and channels are normally filled in by the set-up; here the thread function is
        // called without it and needs them to turn bytes into time.
        state.micRate = 48'000;
        state.micChannels = 1;
        const int64_t start = rig.context.startTime;
        // Each packet's callback moves the clock to the packet's end, so the three are read on
        // time and cover 0 to 30 ms. The failing read that follows brings no audio, and the sound
        // ends at 300,000 units, where the last packet ended.
        for (int k = 0; k < 3; ++k)
            microphones.queue({kOk, std::vector<uint8_t>(960, 1), k * 100'000, false,
                               [&rig, start, k] { rig.clock.set(start + (k + 1) * 100'000); }});
        microphones.queue({kAudioServiceNotRunning, {}, 0, false, {}});
        MicReaderThread(state, rig.context);
        QCOMPARE(outcome.error, std::string("mic read hr=0x88890010"));
        QCOMPARE(outcome.endedAtHns, int64_t(300'000));
    }

    void microphoneTimestamps()
    {
        struct Case
        {
            const char *name;
            int64_t arrivalMs; // of the first packet, after the start
            int64_t first, second;
        };
        // 10 ms packets of 48 kHz mono (960 bytes); the first one ends when it arrived, the second
        // follows at the device's spacing.
        const Case cases[] = {
            {"300 ms after the start", 300, 2'900'000, 3'000'000},
            {"within its own length", 6, 0, 100'000},
        };
        for (const Case &c : cases) {
            ThreadRig rig;
            FakeMicrophoneSource microphones;
            AudioCaptureState state;
            QVERIFY(Succeeded(microphones.open("mic", &state.micReader)));
            state.micRate = 48'000;
            state.micChannels = 1;
            const int64_t start = rig.context.startTime;
            // An empty turn must not fix the start of the track, or the first real packet would be
            // placed by the wrong clock time.
            microphones.queue({kOk, {}, 0, false, {}}); // a turn without a packet
            // The clock is set by the read itself, so the arrival time the thread sees is exact
            // and does not depend on how many turns came before.
            microphones.queue({kOk, std::vector<uint8_t>(960, 1), 77'000'000, false,
                               [&rig, &c, start] { rig.clock.set(start + c.arrivalMs * kHnsPerMs); }});
            microphones.queue({kOk, std::vector<uint8_t>(960, 2), 77'100'000, false, {}});
            microphones.queue(
                {kFail, std::vector<uint8_t>(960, 3), 77'200'000, false, {}}); // ends the thread
            microphones.queue({kOk, std::vector<uint8_t>(960, 4), 77'300'000, false, {}});
            MicReaderThread(state, rig.context);

            const SinkRecord record = rig.sinks.record();
            QVERIFY2(record.accepted.size() == 2, c.name);
            QVERIFY2(record.accepted[0].timeHns == c.first, c.name);
            QVERIFY2(record.accepted[1].timeHns == c.second, c.name);
            QVERIFY2(record.accepted[0].durationHns == 100'000 && record.accepted[1].durationHns == 100'000,
                     c.name);
            QVERIFY2(record.accepted[0].audio == std::vector<uint8_t>(960, 1), c.name); // unchanged samples
            // Five reads are queued. The empty one, two packets and the failure are taken; the
            // fifth must stay, and the failing read's bytes must not be written.
            QCOMPARE(microphones.reads(), 4);
        }
    }

    // Runs the set-up once for each way it can go and checks four things together: whether there
    // is sound, the two error texts, which endpoints were activated and in which order, and what
    // is left open. The texts reach the user, so a changed wording has to be changed here as well.
    void setupTexts()
    {
        const std::string denied = "mic open hr=0x80070005 -- microphone access denied; check Windows "
                                   "Settings > Privacy & security > Microphone";
        struct Case
        {
            const char *name;
            bool systemAudio;
            // Receives the four fakes in a fixed order and alters the one that matters for the
            // row; what it leaves alone succeeds.
            std::function<void(FakeAudioDeviceDirectory &, FakeEndpointCaptureFactory &,
                               FakeMicrophoneSource &, SinkScript &)>
                arrange;
            bool active;
            std::string micError, systemAudioError;
            std::vector<std::string> activations;
        };
        const auto none = [](auto &, auto &, auto &, auto &) {};
        // The order is part of the check: the playback device is opened first, the microphone
        // after it. The microphone alone goes through the reader and activates no endpoint, hence
        // the empty lists in those rows.
        const std::vector<std::string> both{"out-0 (loopback)", "mic-0"};
        const Case cases[] = {
            // The microphone alone.
            {"mic: 48 kHz mono", false, none, true, "", "", {}},
            {"mic: 44.1 kHz stereo",
             false,
             [](auto &, auto &, FakeMicrophoneSource &m, auto &) {
                 m.setScript({kOk, kOk, kOk, 44'100, 2});
             },
             true,
             "",
             "",
             {}},
            {"mic: 16 kHz",
             false,
             [](auto &, auto &, FakeMicrophoneSource &m, auto &) {
                 // 44.1 and 48 kHz with one or two channels pass. The microphone is opened before
                 // its format is known, so this refusal also has to close the reader again.
                 m.setScript({kOk, kOk, kOk, 16'000, 1});
             },
             false,
             "mic format unsupported for AAC hr=0x80070057",
             "",
             {}},
            {"mic: three channels",
             false,
             [](auto &, auto &, FakeMicrophoneSource &m, auto &) {
                 m.setScript({kOk, kOk, kOk, 48'000, 3});
             },
             false,
             "mic format unsupported for AAC hr=0x80070057",
             "",
             {}},
            {"mic: access denied",
             false,
             [](auto &, auto &, FakeMicrophoneSource &m, auto &) { m.setScript({kAccessDenied}); },
             false,
             denied,
             "",
             {}},
            // Backends whose open or type set-up is made of several steps name the one that failed.
            {"mic: attribute store",
             false,
             [](auto &, auto &, FakeMicrophoneSource &m, auto &) {
                 // The open call's failure is named by its step: the first is "mic attrs", the
                 // main one "mic open", the last "mic reader". A main step is the default, which
                 // is why the access-denied row gives a status alone.
                 m.setScript({kOutOfMemory, kOk, kOk, 48'000, 1, SetupStep::Prepare});
             },
             false,
             "mic attrs hr=0x8007000e",
             "",
             {}},
            {"mic: no reader on the device",
             false,
             [](auto &, auto &, FakeMicrophoneSource &m, auto &) {
                 m.setScript({kFail, kOk, kOk, 48'000, 1, SetupStep::Finish});
             },
             false,
             "mic reader hr=0x80004005",
             "",
             {}},
            {"mic: no media type",
             false,
             [](auto &, auto &, FakeMicrophoneSource &m, auto &) {
                 // The second step value belongs to the call that sets the sample type: failing
                 // early it gives "mic type", in its main part "mic pcm".
                 m.setScript({kOk, kOutOfMemory, kOk, 48'000, 1, SetupStep::Main, SetupStep::Prepare});
             },
             false,
             "mic type hr=0x8007000e",
             "",
             {}},
            {"mic: no AAC type",
             false,
             [](auto &, auto &, auto &, SinkScript &s) {
                 // The sink's two calls have a first step of their own too: "aac type" before "aac
                 // stream", and "pcm type" before "aac input".
                 s.addAudioStream = kOutOfMemory;
                 s.failedStep = SetupStep::Prepare;
             },
             false,
             "aac type hr=0x8007000e",
             "",
             {}},
            {"mic: no PCM type",
             false,
             [](auto &, auto &, auto &, SinkScript &s) {
                 s.setAudioInput = kOutOfMemory;
                 s.failedStep = SetupStep::Prepare;
             },
             false,
             "pcm type hr=0x8007000e",
             "",
             {}},
            {"mic: no 16-bit PCM",
             false,
             [](auto &, auto &, FakeMicrophoneSource &m, auto &) {
                 m.setScript({kOk, kNotImplemented});
             },
             false,
             "mic pcm hr=0x80004001",
             "",
             {}},
            {"mic: no format",
             false,
             [](auto &, auto &, FakeMicrophoneSource &m, auto &) {
                 m.setScript({kOk, kOk, kFail});
             },
             false,
             "mic fmt hr=0x80004005",
             "",
             {}},
            {"mic: AAC stream refused",
             false,
             [](auto &, auto &, auto &, SinkScript &s) { s.addAudioStream = kCodecNotFound; },
             false,
             "aac stream hr=0xc00d5212",
             "",
             {}},
            {"mic: PCM input refused",
             false,
             [](auto &, auto &, auto &, SinkScript &s) { s.setAudioInput = kInvalidMediaType; },
             false,
             "aac input hr=0xc00d36b4",
             "",
             {}},
            {"mic: none on this machine",
             false,
             [](FakeAudioDeviceDirectory &d, auto &, auto &, auto &) {
                 // A machine without a microphone is no error: the recording is made without sound
                 // and without a text. Other lookup failures, as in the next row, are reported.
                 d.set(AudioFlow::Capture, kNotFound);
             },
             false,
             "",
             "",
             {}},
            {"mic: lookup fails",
             false,
             [](FakeAudioDeviceDirectory &d, auto &, auto &, auto &) {
                 d.set(AudioFlow::Capture, kAudioServiceNotRunning);
             },
             false,
             "mic lookup hr=0x88890010",
             "",
             {}},
            // Computer audio with the microphone mixed in.
            {"mixed", true, none, true, "", "", both},
            {"mixed: no playback device",
             true,
             [](FakeAudioDeviceDirectory &d, auto &, auto &, auto &) { d.set(AudioFlow::Render, kNotFound); },
             false,
             "",
             "no audio output device on this machine -- computer audio cannot be captured. Connect or enable "
             "a "
             "playback device and try again.",
             {}},
            {"mixed: render lookup fails",
             true,
             [](FakeAudioDeviceDirectory &d, auto &, auto &, auto &) { d.set(AudioFlow::Render, kTimeout); },
             false,
             "",
             "render lookup hr=0x800705b4",
             {}},
            {"mixed: no device enumerator",
             true,
             [](FakeAudioDeviceDirectory &d, auto &, auto &, auto &) {
                 // With computer audio asked for, a missing or failing playback device does give a
                 // text, in contrast to a missing microphone. The failed step tells the
                 // enumerator's failure from the lookup's.
                 d.set(AudioFlow::Render, kOutOfMemory);
                 d.setFailedStep(SetupStep::Prepare);
             },
             false,
             "",
             "audio enumerator hr=0x8007000e",
             {}},
            {"mixed: loopback refused",
             true,
             [](auto &, FakeEndpointCaptureFactory &f, auto &, auto &) {
                 // The loopback is required, so its refusal ends the set-up before the microphone
                 // is tried; the activation list stops at the playback device.
                 f.setScript(CaptureMode::Loopback, {kNotFound});
             },
             false,
             "",
             "computer audio: activate hr=0x80070490",
             {"out-0 (loopback)"}},
            {"mixed: 24-bit playback device",
             true,
             [](auto &, FakeEndpointCaptureFactory &f, auto &, auto &) {
                 FakeEndpointScript s;
                 s.format = {SampleEncoding::Integer, 24, 48'000, 2};
                 f.setScript(CaptureMode::Loopback, s);
             },
             false,
             "",
             "computer audio: unsupported device sample format",
             {"out-0 (loopback)"}},
            {"mixed: microphone refused", true,
             [](auto &, FakeEndpointCaptureFactory &f, auto &, auto &) {
                 // The microphone is optional in the mix. When it is refused, the sound stays
                 // active with the computer's audio alone, and the reason goes into the
                 // microphone's text, not the computer's.
                 f.setScript(CaptureMode::Direct, {kAccessDenied});
             },
             true, "mic mix unavailable: activate hr=0x80070005", "", both},
            {"mixed: microphone does not start", true,
             [](auto &, FakeEndpointCaptureFactory &f, auto &, auto &) {
                 FakeEndpointScript s;
                 s.start = kBusy;
                 f.setScript(CaptureMode::Direct, s);
             },
             true, "mic mix unavailable: start hr=0x800700aa", "", both},
            {"mixed: no microphone",
             true,
             [](FakeAudioDeviceDirectory &d, auto &, auto &, auto &) {
                 d.set(AudioFlow::Capture, kNotFound);
             },
             true,
             "",
             "",
             {"out-0 (loopback)"}},
            {"mixed: AAC stream refused", true,
             [](auto &, auto &, auto &, SinkScript &s) { s.addAudioStream = kOutOfMemory; }, false, "",
             "aac stream hr=0x8007000e", both},
            {"mixed: PCM input refused", true,
             [](auto &, auto &, auto &, SinkScript &s) { s.setAudioInput = kInvalidMediaType; }, false, "",
             "aac input hr=0xc00d36b4", both},
            // The mixed path names the call, whichever of its steps failed.
            {"mixed: no PCM type", true,
             [](auto &, auto &, auto &, SinkScript &s) {
                 // The same failure as in the microphone-only row "no PCM type", where it reads
                 // "pcm type"; here it must come out as "aac input".
                 s.setAudioInput = kOutOfMemory;
                 s.failedStep = SetupStep::Prepare;
             },
             false, "", "aac input hr=0x8007000e", both},
        };
        for (const Case &c : cases) {
            FakeAudioDeviceDirectory directory;
            FakeEndpointCaptureFactory endpoints;
            FakeMicrophoneSource microphones;
            FakeSinkWriterFactory sinks;
            SinkScript script;
            // The arrangement fills the sink's script as well, so it has to run before that script
            // is handed over and the writer is created.
            c.arrange(directory, endpoints, microphones, script);
            sinks.setScript(script);
            std::unique_ptr<SinkWriter> writer;
            sinks.create(m_dir.filePath("a.mp4").toStdString(), &writer);
            // The path gets pointers to the three fakes. They are declared before it and so
            // outlive it, and their counters can still be read after the release.
            CaptureAudioPath path({&directory, &endpoints, &microphones});

            const AudioSetup setup = path.setup(*writer, c.systemAudio);
            QVERIFY2(setup.active == c.active, c.name);
            QVERIFY2(setup.micError == c.micError, (std::string(c.name) + ": " + setup.micError).c_str());
            QVERIFY2(setup.systemAudioError == c.systemAudioError,
                     (std::string(c.name) + ": " + setup.systemAudioError).c_str());
            QVERIFY2(endpoints.activations() == c.activations, c.name);
            const SinkRecord record = sinks.record();
            if (c.active) {
                const AudioStreamFormat stream = record.audioStreams.at(0);
                const AudioInputFormat input = record.audioInputs.at(0);
                QVERIFY2(stream.bitrate == 128'000 && input.bitsPerSample == 16, c.name);
                // The encoder's stream and the PCM fed into it must agree in rate and channels;
                // the mix fixes both at 48 kHz stereo whatever the devices deliver.
                QVERIFY2(stream.sampleRate == input.sampleRate && stream.channels == input.channels, c.name);
                if (c.systemAudio)
                    QVERIFY2(stream.sampleRate == 48'000 && stream.channels == 2, c.name);
                // Mixed: the computer's audio runs, and the microphone when it opened.
                QVERIFY2(endpoints.running(CaptureMode::Loopback) == (c.systemAudio ? 1 : 0), c.name);
                // An empty microphone text is not enough: on a machine without a microphone it is
                // empty too. Two activations show that there was one to run.
                QVERIFY2(endpoints.running(CaptureMode::Direct) ==
                             (c.systemAudio && c.micError.empty() && c.activations.size() == 2),
                         c.name);
                QVERIFY2(microphones.alive() == (c.systemAudio ? 0 : 1), c.name);
            } else {
                // Nothing is left running or open when the setup gave up.
                QVERIFY2(endpoints.alive() == 0 && microphones.alive() == 0, c.name);
            }
            path.release();
            QVERIFY2(endpoints.alive() == 0 && microphones.alive() == 0, c.name);
            path.release(); // twice is harmless
        }

        // The microphone-only stream has the microphone's own rate and channels.
        FakeAudioDeviceDirectory directory;
        FakeEndpointCaptureFactory endpoints;
        FakeMicrophoneSource microphones;
        microphones.setScript({kOk, kOk, kOk, 44'100, 2});
        FakeSinkWriterFactory sinks;
        std::unique_ptr<SinkWriter> writer;
        sinks.create(m_dir.filePath("b.mp4").toStdString(), &writer);
        CaptureAudioPath path({&directory, &endpoints, &microphones});
        QVERIFY(path.setup(*writer, false).active);
        QCOMPARE(microphones.opened(), std::vector<std::string>{"mic-0"});
        QCOMPARE(sinks.record().audioStreams.at(0).sampleRate, 44'100);
        QCOMPARE(sinks.record().audioStreams.at(0).channels, 2);
        QCOMPARE(sinks.record().audioInputs.at(0).sampleRate, 44'100);
        QCOMPARE(sinks.record().audioInputs.at(0).channels, 2);
    }

    void aRecordingCarriesTheMix()
    {
        FakeEndpointCaptureFactory endpoints;
        FakeMicrophoneSource microphones;
        FakeAudioDeviceDirectory directory;
        CaptureAudioPath path({&directory, &endpoints, &microphones});
        // The rig is declared after the path and the fakes, so it is destroyed before them and its
        // session does not outlive the audio path it uses.
        FakeRig rig(false, false);
        rig.useAudioPath(&path);
        // 48,000 samples are 24,000 stereo frames. They are queued before the start, so they wait
        // in the endpoint when the mixer makes its first drain.
        std::vector<float> tone(48'000); // half a second of left 0.5, right -0.5
        for (size_t i = 0; i < tone.size(); ++i)
            tone[i] = i % 2 ? -0.5f : 0.5f;
        endpoints.queue(CaptureMode::Loopback, FloatPacket(tone, 2));
        ChannelRig channel(*rig.session);

        const auto started = channel.call(
            "start", EncodableMap{{"path", m_dir.filePath("m.mp4").toStdString()}, {"systemAudio", true}});
        QVERIFY(started.isSuccess());
        QCOMPARE(started.value, EncodableValue(EncodableMap{{"audio", true}}));
        QCOMPARE(endpoints.running(CaptureMode::Loopback), 1);
        QCOMPARE(endpoints.running(CaptureMode::Direct), 1);
        // The mixer writes into the session's audio stream while the screen thread writes video: its
        // blocks, the tone among them (however far the shared manual clock runs ahead of the mixer on a
        // busy machine).
        const auto mixed = [&] {
            // A fresh record is taken at each poll, since the recording's threads are still
            // writing while the test looks.
            const SinkRecord r = rig.sinks.record();
            int blocks = 0, toneFrames = 0;
            for (const WrittenSample &w : r.accepted) {
                // Stream 1 is the audio, added after the video. Entries without audio bytes are
                // left out.
                if (w.stream != 1 || w.audio.empty())
                    continue;
                ++blocks;
                // Steps by one stereo frame of four bytes and looks at its left sample; 0.5 is
                // written as 16383. The bound keeps the copy within a block whose size is no
                // multiple of four.
                for (size_t i = 0; i + 3 < w.audio.size(); i += 4) {
                    int16_t left;
                    std::memcpy(&left, w.audio.data() + i, 2);
                    toneFrames += left == 16383 ? 1 : 0;
                }
            }
            // 1,000 of the 24,000 tone frames are enough, as the mixer may drop some for being
            // late when the clock has run ahead.
            return blocks >= 2 && toneFrames >= 1000;
        };
        // Polls until the condition holds or Qt's time limit passes, with events processed in
        // between, because the audio is written on another thread.
        QTRY_VERIFY(mixed());
        const auto stopped = channel.call("stop");
        QVERIFY(stopped.isSuccess());
        QCOMPARE(*stopped.value.find("hadAudio"), EncodableValue(true));
        QCOMPARE(endpoints.alive(), 0); // released by the stop

        // A microphone-only recording through the same path, whose microphone ends at once.
        QVERIFY(
            channel.call("start", EncodableMap{{"path", m_dir.filePath("n.mp4").toStdString()}}).isSuccess());
        QCOMPARE(microphones.alive(), 1);
        // Waits until the reader thread has asked for audio, so the stop below meets a thread that
        // really ran. The fake then has nothing open after the stop.
        QTRY_VERIFY(microphones.reads() >= 1);
        QVERIFY(channel.call("stop").isSuccess());
        QCOMPARE(microphones.alive(), 0);
    }
};

// A main function with a QCoreApplication, so these tests need no display. The moc file is
// included after it because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestRecorderAudio)
#include "test_recorder_audio.moc"
