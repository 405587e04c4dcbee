/*
 * Keeps one short text, the token, in a file between runs. load treats a missing, empty or
 * overlong file alike, as no token, while save reports what failed. An empty path, which
 * DefaultRestoreTokenPath gives when it finds no usable folder, makes load return nothing, save
 * fail and forget do nothing.
 */
#include "restore_token_store.h"

#include "status_linux.h"

#include "runner/recorder/recorder_log.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace zorva::recorder::linux_backend {

namespace {

// The longest token read back: portals hand out short identifiers; anything longer is not one.
constexpr std::streamsize kMaxToken = 4096;

// Makes every missing folder of dir, readable by the user alone.
int MakeFolders(const std::string &dir)
{
    // Starts past the leading slash, so /a/b tries /a, then /a/b; the last round has no slash left
    // and takes the whole path.
    for (size_t slash = dir.find('/', 1);; slash = dir.find('/', slash + 1)) {
        const std::string part = dir.substr(0, slash);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
            return errno;
        if (slash == std::string::npos)
            return 0;
    }
}

} // namespace

std::string DefaultRestoreTokenPath()
{
    const char *config = std::getenv("XDG_CONFIG_HOME");
    std::string base;
    // A relative value is ignored, as it would depend on the current directory.
    if (config && config[0] == '/') {
        base = config;
    } else {
        const char *home = std::getenv("HOME");
        if (!home || home[0] != '/')
            return {};
        base = std::string(home) + "/.config";
    }
    return base + "/zorva/screencast-restore-token";
}

std::string RestoreTokenStore::load() const
{
    if (m_path.empty())
        return {};
    std::ifstream in(m_path, std::ios::binary);
    if (!in)
        return {};
    std::string token(size_t(kMaxToken) + 1, '\0');
    // Asks for one byte more than the limit, so that a file of 4,097 bytes or more is recognised
    // and refused, not cut short.
    in.read(token.data(), kMaxToken + 1);
    const std::streamsize got = in.gcount();
    if (got <= 0 || got > kMaxToken)
        return {};
    token.resize(size_t(got));
    while (!token.empty() && (token.back() == '\n' || token.back() == '\r'))
        token.pop_back();
    return token;
}

Hresult RestoreTokenStore::save(const std::string &token) const
{
    if (m_path.empty())
        return kPathNotFound;
    const size_t slash = m_path.rfind('/');
    if (slash != std::string::npos && slash > 0)
        if (const int error = MakeFolders(m_path.substr(0, slash)))
            return linux_status::FromErrno(error);
    // A new file beside the old one, then renamed over it: a reader sees the old token or the new
    // one, never part of one.
    const std::string temporary = m_path + ".new";
    ::unlink(temporary.c_str());
    // O_EXCL insists on a new file, so mode 0600 applies from the start and no existing file or
    // link is written through.
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return linux_status::FromErrno(errno);
    const std::string text = token + "\n";
    size_t written = 0;
    while (written < text.size()) {
        // write may take only part of the text; the loop goes on from what was accepted.
        const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            const int error = errno ? errno : EIO;
            ::close(fd);
            ::unlink(temporary.c_str());
            return linux_status::FromErrno(error);
        }
        written += size_t(n);
    }
    // The data must reach the disk before the rename, or a crash could leave the final name on an
    // incomplete file.
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        return linux_status::FromErrno(error);
    }
    if (::rename(temporary.c_str(), m_path.c_str()) != 0) {
        // Saved first, because the unlink may overwrite errno.
        const int error = errno;
        ::unlink(temporary.c_str());
        return linux_status::FromErrno(error);
    }
    return kOk;
}

void RestoreTokenStore::forget() const
{
    if (!m_path.empty())
        ::unlink(m_path.c_str());
}

} // namespace zorva::recorder::linux_backend
