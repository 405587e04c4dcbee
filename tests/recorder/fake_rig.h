// A capture session on stand-in backends, and a channel that calls its handler the way the UI does.
#pragma once

#include "runner/recorder/capture_session.h"
#include "runner/recorder/platform/fake/audio_fake.h"
#include "runner/recorder/platform/fake/manual_clock.h"
#include "runner/recorder/platform/fake/runtime_fake.h"
#include "runner/recorder/platform/fake/screen_source_fake.h"
#include "runner/recorder/platform/fake/sink_writer_fake.h"
#include "runner/recorder/recorder_handler.h"

#include "engine/method_channel.h"

#include <QTest>

#include <memory>
#include <optional>

namespace zorva::recorder::test {

// A writer script with the fields that edit sets.
template <typename Edit> fake::SinkScript Script(Edit edit)
{
    fake::SinkScript script;
    edit(script);
    return script;
}

struct FakeRig
{
    fake::ManualClock clock;
    fake::FakeScreenSource screen;
    fake::FakeSinkWriterFactory sinks;
    fake::FakeAudioDeviceDirectory devices;
    fake::RefusingThreadLauncher threads;
    fake::FakeMediaRuntime runtime;
    fake::FakeAudioPath audio;
    std::unique_ptr<CaptureSession> session;

    // withRuntime: a framework to start per recording; withAudio: an audio path.
    explicit FakeRig(bool withRuntime = false, bool withAudio = false)
    {
        clock.setRealPauseUs(300); // the screen thread must not spin a core between turns
        Backends b;
        b.screen = &screen;
        b.sinks = &sinks;
        b.audioDevices = &devices;
        b.clock = &clock;
        b.threads = &threads;
        b.runtime = withRuntime ? &runtime : nullptr;
        b.audio = withAudio ? &audio : nullptr;
        session = std::make_unique<CaptureSession>(b);
    }

    // A new session whose audio path is path (which must outlive it).
    void useAudioPath(AudioPath *path)
    {
        Backends b = session->backends();
        b.audio = path;
        session = std::make_unique<CaptureSession>(b);
    }
};

// The UI's side of the channel: a caller on the same messenger, and a wait for the outcome.
struct ChannelRig
{
    engine::Messenger messenger;
    engine::MethodChannel host{&messenger, "quarn_desktop/recorder"};
    engine::MethodChannel caller{&messenger, "quarn_desktop/recorder"};

    explicit ChannelRig(CaptureSession &session)
    {
        host.setMethodCallHandler(
            [&session](const engine::MethodCall &call, std::unique_ptr<engine::MethodResult> result) {
                HandleRecorderCall(session, call, std::move(result));
            });
    }

    engine::MethodOutcome call(const std::string &method, engine::EncodableValue args = {})
    {
        std::optional<engine::MethodOutcome> outcome;
        caller.invokeMethod(method, args, [&](engine::MethodOutcome o) { outcome = std::move(o); });
        if (!QTest::qWaitFor([&] { return outcome.has_value(); }, 10000))
            return engine::MethodOutcome::error("test_timeout", "no outcome within 10 s");
        return *outcome;
    }
};

} // namespace zorva::recorder::test
