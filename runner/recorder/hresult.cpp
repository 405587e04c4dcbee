/*
 * Maps standard library errors to the recorder's status numbers through a table of portable
 * conditions, and prints a status as text. On Linux, for example, ENOSPC matches
 * no_space_on_device, becomes kDiskFull and prints as hr=0x80070070.
 */
#include "hresult.h"

#include <cstdio>
#include <utility>

namespace zorva::recorder {

Hresult HresultFromErrorCode(const std::error_code &error)
{
    if (!error)
        return kOk;
    // Compared as portable conditions: a Win32 error and an errno value of the same kind give the
    // same status.
    static const std::pair<std::errc, Hresult> table[] = {
        {std::errc::no_such_file_or_directory, kPathNotFound},
        {std::errc::not_a_directory, kPathNotFound},
        {std::errc::permission_denied, kAccessDenied},
        {std::errc::operation_not_permitted, kAccessDenied},
        {std::errc::not_enough_memory, kOutOfMemory},
        {std::errc::invalid_argument, kInvalidArg},
        {std::errc::no_space_on_device, kDiskFull},
        {std::errc::file_too_large, kDiskFull},
        {std::errc::read_only_file_system, kWriteProtect},
        {std::errc::file_exists, kFileExists},
        {std::errc::device_or_resource_busy, kBusy},
        {std::errc::timed_out, kTimeout},
        {std::errc::io_error, kIoDevice},
        {std::errc::filename_too_long, HresultFromWin32(206)},
        {std::errc::too_many_files_open, HresultFromWin32(4)},
        {std::errc::resource_unavailable_try_again, kOutOfMemory},
    };
    // Comparing an error_code with an errc asks the error's category for equivalence, so the raw
    // values need not be equal.
    for (const auto &[condition, status] : table)
        if (error == condition)
            return status;
    // An unlisted error still ends as a negative status, so it cannot pass for success.
    return kFail;
}

std::string HresultText(Hresult hr)
{
    // The longest text is 13 characters, the prefix and eight digits, plus the terminator.
    char text[16];
    std::snprintf(text, sizeof text, "hr=0x%x", static_cast<unsigned>(static_cast<uint32_t>(hr)));
    return text;
}

} // namespace zorva::recorder
