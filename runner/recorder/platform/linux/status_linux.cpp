#include "status_linux.h"

#include <cerrno>

extern "C" {
#include <libavutil/error.h>
}
#include <X11/X.h>
#include <pulse/def.h>

namespace zorva::recorder::linux_status {

Hresult FromErrno(int error)
{
    switch (error) {
    case 0:
        return kOk;
    // The writer creates one file; its name not being found means a folder on the way is missing,
    // which Windows reports as ERROR_PATH_NOT_FOUND.
    case ENOENT:
    case ENOTDIR:
        return kPathNotFound;
    case EACCES:
    case EPERM:
        return kAccessDenied;
    case ENOMEM:
        return kOutOfMemory;
    case EINVAL:
        return kInvalidArg;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: // the file may grow no further: as good as a full disk
        return kDiskFull;
    case EROFS:
        return kWriteProtect;
    case EEXIST:
        return kFileExists;
    case EBUSY:
        return kBusy;
    case ETIMEDOUT:
        return kTimeout;
    case EIO:
        return kIoDevice;
    case ENAMETOOLONG:
        return HresultFromWin32(206); // ERROR_FILENAME_EXCED_RANGE
    case EMFILE:
    case ENFILE:
        return HresultFromWin32(4); // ERROR_TOO_MANY_OPEN_FILES
    default:
        return kFail;
    }
}

Hresult FromAverror(int averror)
{
    if (averror >= 0)
        return kOk;
    switch (averror) {
    case AVERROR_ENCODER_NOT_FOUND:
    case AVERROR_DECODER_NOT_FOUND:
        return kCodecNotFound;
    case AVERROR_MUXER_NOT_FOUND:
    case AVERROR_PROTOCOL_NOT_FOUND:
        return kUnsupportedContainer;
    case AVERROR_INVALIDDATA:
        return kInvalidMediaType;
    case AVERROR_EOF:
        return HresultFromWin32(38); // ERROR_HANDLE_EOF
    case AVERROR_EXTERNAL:
    case AVERROR_BUG:
    case AVERROR_BUG2:
    case AVERROR_UNKNOWN:
        return kFail;
    default:
        break;
    }
    // AVERROR(e) is -e for an errno value e; the named codes above are large tags.
    if (averror > -4096)
        return FromErrno(-averror);
    return kFail;
}

Hresult FromXError(int errorCode)
{
    switch (errorCode) {
    case Success:
        return kOk;
    case BadAlloc:
        return kOutOfMemory;
    case BadAccess:
        return kAccessDenied;
    case BadValue:
    case BadMatch:
    case BadWindow:
    case BadDrawable:
    case BadLength:
        return kInvalidArg;
    case BadImplementation:
        return kNotImplemented;
    default:
        return kFail;
    }
}

Hresult FromPulseError(int error)
{
    switch (error) {
    case PA_OK:
        return kOk;
    case PA_ERR_ACCESS:
    case PA_ERR_AUTHKEY:
        return kAccessDenied;
    case PA_ERR_NOENTITY:
        return kNotFound;
    case PA_ERR_CONNECTIONREFUSED:
    case PA_ERR_CONNECTIONTERMINATED:
    case PA_ERR_INVALIDSERVER:
        return kAudioServiceNotRunning;
    case PA_ERR_TIMEOUT:
        return kTimeout;
    case PA_ERR_INVALID:
        return kInvalidArg;
    case PA_ERR_NOTSUPPORTED:
    case PA_ERR_NOTIMPLEMENTED:
        return kNotImplemented;
    case PA_ERR_BUSY:
        return kBusy;
    case PA_ERR_IO:
        return kIoDevice;
    case PA_ERR_KILLED: // the stream's device was removed
        return kDeviceInvalidated;
    default:
        return kFail;
    }
}

} // namespace zorva::recorder::linux_status
