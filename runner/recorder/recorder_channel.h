// The recorder channel "quarn_desktop/recorder": the only link between the UI and the native
// screen recorder.
#pragma once

namespace zorva::engine {
class Messenger;
class MethodChannel;
} // namespace zorva::engine

namespace zorva::recorder {

// Creates the channel on messenger, replacing (and destroying) one made earlier; its calls run with
// HandleRecorderCall on the process's capture session, on the session's control thread, and are
// answered through the messenger's event queue. The channel lives until the process ends.
void RegisterRecorderChannel(engine::Messenger *messenger);

// The channel made by the last registration, or nullptr.
engine::MethodChannel *recorderChannel();

// Answers the calls still queued, then stops a recording that still runs, as "stop" does, so its file
// is finalised. For the end of the process, on the main thread after the event loop has ended.
void StopRecordingAtExit();

} // namespace zorva::recorder
