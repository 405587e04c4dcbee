// The UI side of the runner's plug-ins.
#pragma once

#include <QCoroTask>
#include <QUrl>

namespace zorva {

// Opens url in the default browser through the runner's URL launcher. True when something was
// opened; false when the launcher is missing, fails or opened nothing.
QCoro::Task<bool> launchUrl(QUrl url);

// Prepares the video player component before any screen exists: loads its media back end's
// library. Throws std::runtime_error when none is installed or none loads.
void initVideoPlayer();

} // namespace zorva
