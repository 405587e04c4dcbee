// The capture session of the process, on this platform's backends, and the thread that runs the
// recorder channel's calls on it.
#pragma once

#include "capture_session.h"
#include "recorder_control.h"

#include <string>

namespace zorva::recorder {

// Created on first use, with the platform's backends; destroyed at process exit after stopping a
// running recording.
CaptureSession &ProcessCaptureSession();

// The control thread of the process's session: created on first use, before the session (which its
// first call makes), and destroyed before it (having handled what was queued).
RecorderControl &ProcessRecorderControl();

// The folder of the program's modules (data/ beside it), where backends that are a module of their
// own are loaded from. Set before the first call reaches the session; empty: the program's data/.
void SetBackendsModuleFolder(const std::string &folder);
std::string BackendsModuleFolder();

// Whether ProcessCaptureSession was ever called.
bool ProcessCaptureSessionExists();

} // namespace zorva::recorder
