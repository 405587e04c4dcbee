// The runner's plug-ins, each registered through the engine's registrar of its name.
#pragma once

namespace zorva::engine {
class PluginRegistrar;
}

namespace zorva::runner {

// Plays video in the UI through Qt Multimedia; the channel checks that a media backend loads.
void registerVideoPlayerPlugin(engine::PluginRegistrar *registrar);
// Opens web addresses in the user's default browser.
void registerUrlLauncherPlugin(engine::PluginRegistrar *registrar);
// Registered for completeness; the app does not use it yet, so every method is not implemented.
void registerVolumeControllerPlugin(engine::PluginRegistrar *registrar);

} // namespace zorva::runner
