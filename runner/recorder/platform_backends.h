// The capture session of the process, on this platform's backends.
#pragma once

#include "capture_session.h"

namespace zorva::recorder {

// Created on first use (main thread); destroyed at process exit after stopping a running recording.
CaptureSession &ProcessCaptureSession();

// Whether ProcessCaptureSession was ever called.
bool ProcessCaptureSessionExists();

} // namespace zorva::recorder
