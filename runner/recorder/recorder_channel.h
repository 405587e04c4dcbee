// The recorder channel "quarn_desktop/recorder": the only link between the UI and the native
// screen recorder.
#pragma once

namespace zorva::engine {
class Messenger;
class MethodChannel;
} // namespace zorva::engine

namespace zorva::recorder {

// Creates the channel on messenger, replacing (and destroying) one made earlier. The channel
// lives until the process ends.
void RegisterRecorderChannel(engine::Messenger *messenger);

// The channel made by the last registration, or nullptr.
engine::MethodChannel *recorderChannel();

} // namespace zorva::recorder
