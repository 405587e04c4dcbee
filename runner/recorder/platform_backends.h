// The capture session of the process, on this platform's backends, and the thread that runs the
// recorder channel's calls on it.
#pragma once

#include "capture_session.h"
#include "recorder_control.h"

namespace zorva::recorder {

// Created on first use; destroyed at process exit after stopping a running recording.
CaptureSession &ProcessCaptureSession();

// The control thread of the process's session: created on first use, after the session, and so
// destroyed before it (having handled what was queued).
RecorderControl &ProcessRecorderControl();

// Whether ProcessCaptureSession was ever called.
bool ProcessCaptureSessionExists();

} // namespace zorva::recorder
