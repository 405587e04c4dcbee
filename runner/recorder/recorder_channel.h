// The recorder channel "quarn_desktop/recorder": the only link between the UI and the native
// screen recorder.
#pragma once

namespace zorva::engine {
class Messenger;
class MethodChannel;
} // namespace zorva::engine

namespace zorva::recorder {

// Creates the channel on messenger with HandleRecorderCall on the process's capture session as its
// handler, replacing (and destroying) one made earlier. The channel lives until the process ends.
void RegisterRecorderChannel(engine::Messenger *messenger);

// The channel made by the last registration, or nullptr.
engine::MethodChannel *recorderChannel();

// Stops a recording that still runs, as "stop" does, so its file is finalised. For the end of the
// process, on the main thread after the event loop has ended.
void StopRecordingAtExit();

} // namespace zorva::recorder
