// Status numbers of the native recorder: 32-bit values in the layout of Windows HRESULTs, with the same
// numbers on every platform, so an error text reads alike wherever the recorder runs. Negative means
// failure. Platform failures (errno, FFmpeg, X11, PulseAudio ...) are turned into these numbers in one
// place per platform (platform/linux/status_linux.h on Linux).
#pragma once

#include <cstdint>
#include <string>
#include <system_error>

namespace zorva::recorder {

using Hresult = int32_t;

constexpr Hresult MakeHresult(uint32_t bits)
{
    return static_cast<Hresult>(bits);
}

// A Win32 error code as a status (HRESULT_FROM_WIN32).
constexpr Hresult HresultFromWin32(uint32_t code)
{
    return code == 0 ? 0 : MakeHresult((code & 0xFFFFu) | 0x80070000u);
}

constexpr bool Failed(Hresult hr)
{
    return hr < 0;
}
constexpr bool Succeeded(Hresult hr)
{
    return hr >= 0;
}

inline constexpr Hresult kOk = 0;
inline constexpr Hresult kFail = MakeHresult(0x80004005u);                   // E_FAIL
inline constexpr Hresult kNotImplemented = MakeHresult(0x80004001u);         // E_NOTIMPL
inline constexpr Hresult kUnexpected = MakeHresult(0x8000FFFFu);             // E_UNEXPECTED
inline constexpr Hresult kAccessDenied = MakeHresult(0x80070005u);           // E_ACCESSDENIED
inline constexpr Hresult kOutOfMemory = MakeHresult(0x8007000Eu);            // E_OUTOFMEMORY
inline constexpr Hresult kInvalidArg = MakeHresult(0x80070057u);             // E_INVALIDARG
inline constexpr Hresult kNotFound = MakeHresult(0x80070490u);               // E_NOTFOUND (ERROR_NOT_FOUND)
inline constexpr Hresult kFileNotFound = HresultFromWin32(2);                // ERROR_FILE_NOT_FOUND
inline constexpr Hresult kPathNotFound = HresultFromWin32(3);                // ERROR_PATH_NOT_FOUND
inline constexpr Hresult kWriteProtect = HresultFromWin32(19);               // ERROR_WRITE_PROTECT
inline constexpr Hresult kFileExists = HresultFromWin32(80);                 // ERROR_FILE_EXISTS
inline constexpr Hresult kDiskFull = HresultFromWin32(112);                  // ERROR_DISK_FULL
inline constexpr Hresult kBusy = HresultFromWin32(170);                      // ERROR_BUSY
inline constexpr Hresult kTimeout = HresultFromWin32(1460);                  // ERROR_TIMEOUT
inline constexpr Hresult kIoDevice = HresultFromWin32(1117);                 // ERROR_IO_DEVICE
inline constexpr Hresult kNotAccepting = MakeHresult(0xC00D36B5u);           // MF_E_NOTACCEPTING
inline constexpr Hresult kInvalidRequest = MakeHresult(0xC00D36B2u);         // MF_E_INVALIDREQUEST
inline constexpr Hresult kInvalidMediaType = MakeHresult(0xC00D36B4u);       // MF_E_INVALIDMEDIATYPE
inline constexpr Hresult kInvalidStream = MakeHresult(0xC00D36B3u);          // MF_E_INVALIDSTREAMNUMBER
inline constexpr Hresult kCodecNotFound = MakeHresult(0xC00D5212u);          // MF_E_TOPO_CODEC_NOT_FOUND
inline constexpr Hresult kAudioServiceNotRunning = MakeHresult(0x88890010u); // AUDCLNT_E_SERVICE_NOT_RUNNING
inline constexpr Hresult kDeviceInvalidated = MakeHresult(0x88890004u);      // AUDCLNT_E_DEVICE_INVALIDATED
inline constexpr Hresult kDeviceNotConnected = HresultFromWin32(1167);       // ERROR_DEVICE_NOT_CONNECTED

// A standard library error (std::filesystem, std::thread ...) as a status, by its portable condition,
// so that the same failure has the same number on every platform.
Hresult HresultFromErrorCode(const std::error_code &error);

// "hr=0x" followed by the status in lowercase hexadecimal without leading zeros: hr=0x80070005, hr=0x0.
std::string HresultText(Hresult hr);

} // namespace zorva::recorder
