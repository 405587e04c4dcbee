// The UI side of the runner's plug-ins.
#pragma once

#include <QCoroTask>
#include <QUrl>

namespace zorva {

// Opens url in the default browser through the runner's URL launcher. True when something was
// opened; false when the launcher is missing, fails or opened nothing.
QCoro::Task<bool> launchUrl(QUrl url);

// Prepares the video player component before any screen exists: finds its media back end's
// plug-in and checks its description (without loading it). Throws std::runtime_error when none is
// installed.
void initVideoPlayer();

// Loads the media back end's plug-in the first time a player is made; it then stays loaded. False
// when initVideoPlayer found none or none will load (the reason is logged once): make no player.
bool loadVideoPlayerBackend();

} // namespace zorva
