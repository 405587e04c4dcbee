// The one place where Linux failures become the recorder's status numbers: errno values, FFmpeg's
// AVERROR codes, X protocol errors and PulseAudio errors. docs/recorder.md lists the table.
#pragma once

#include "runner/recorder/hresult.h"

namespace zorva::recorder::linux_status {

// A status for "the display could not be opened" (ERROR_DEVICE_NOT_CONNECTED).
inline constexpr Hresult kNoDisplay = HresultFromWin32(1167);
// A status for "the byte stream type of the given file is not supported" (MF_E_UNSUPPORTED_BYTESTREAM_TYPE).
inline constexpr Hresult kUnsupportedContainer = MakeHresult(0xC00D36C4u);

// errno (positive); 0 gives kOk.
Hresult FromErrno(int error);
// An AVERROR code (negative); 0 and positive values give kOk.
Hresult FromAverror(int averror);
// An X protocol error code (XErrorEvent::error_code); Success gives kOk.
Hresult FromXError(int errorCode);
// A pa_error_code_t; PA_OK gives kOk.
Hresult FromPulseError(int error);

} // namespace zorva::recorder::linux_status
