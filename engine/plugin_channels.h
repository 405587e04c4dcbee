// Channel names shared by the runner's plug-ins and the UI library that calls them.
#pragma once

namespace zorva::channels {

// "launch" {"url": text} -> bool (something was opened); "canLaunch" {"url": text} -> bool.
inline constexpr const char *kUrlLauncher = "zorva/url_launcher";
// "init" -> {"backend": text}: the media backend that will play videos.
inline constexpr const char *kVideoPlayer = "zorva/video_player";
// "getVolume" -> double 0..1; "setVolume" {"volume": double} -> null.
inline constexpr const char *kVolumeController = "zorva/volume_controller";
// "probe", "start", "stop".
inline constexpr const char *kRecorder = "quarn_desktop/recorder";

} // namespace zorva::channels
