/*
 * Makes or opens a folder, accepts it only if it belongs to this user and is closed to others, and
 * creates files in it. open() keeps the descriptor it checked, and createFile() works relative to
 * that descriptor, so a later swap of the path does not redirect the files. reopenReadOnly() then
 * trades a writing descriptor for a reading one. Failures leave their reason in *error, which the
 * caller must supply.
 */
#include "download_folder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zorva {

namespace {

// Reads errno, so it must run before another call can overwrite it.
QString systemError()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

// No permission bit may be set for group or others: 0700 & 077 is 0 and passes, 0750 & 077 is 050
// and fails.
bool isPrivate(const struct stat &st)
{
    return S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 077) == 0;
}

} // namespace

UniqueFd &UniqueFd::operator=(UniqueFd &&other) noexcept
{
    if (this != &other) {
        reset();
        m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
}

void UniqueFd::reset()
{
    if (m_fd >= 0)
        ::close(m_fd);
    // Without the -1 a second reset, or the destructor after it, would close a number the system
    // may have given to another file.
    m_fd = -1;
}

QString defaultDownloadFolder()
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    // A relative value counts as unset, here and for XDG_CACHE_HOME below, so the folder does not
    // depend on the working directory.
    if (!runtime.isEmpty() && QDir::isAbsolutePath(runtime))
        return runtime + QStringLiteral("/zorva-update");
    QString cache = qEnvironmentVariable("XDG_CACHE_HOME");
    if (cache.isEmpty() || !QDir::isAbsolutePath(cache))
        cache = QDir::homePath() + QStringLiteral("/.cache");
    return cache + QStringLiteral("/zorva/update");
}

// The source is left with -1, so its destructor does not close the descriptor the new object now
// owns.
DownloadFolder::DownloadFolder(DownloadFolder &&other) noexcept
    : m_path(std::move(other.m_path)), m_fd(std::exchange(other.m_fd, -1))
{}

DownloadFolder &DownloadFolder::operator=(DownloadFolder &&other) noexcept
{
    if (this != &other) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_path = std::move(other.m_path);
        m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
}

DownloadFolder::~DownloadFolder()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

std::optional<DownloadFolder> DownloadFolder::open(const QString &path, QString *error)
{
    const QByteArray native = QFile::encodeName(path);
    // The parent is the user's own runtime or cache folder; only the last level is ours to make.
    if (!QDir().mkpath(QFileInfo(path).absolutePath())) {
        *error = QStringLiteral("%1 cannot be created").arg(QFileInfo(path).absolutePath());
        return std::nullopt;
    }
    // An existing entry is let through here whatever it is; the open and fstat below judge it.
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST) {
        *error = QStringLiteral("%1 cannot be created: %2").arg(path, systemError());
        return std::nullopt;
    }
    // O_NOFOLLOW: a link planted at the folder's place is refused, never followed.
    const int fd = ::open(native.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        *error = QStringLiteral("%1 is not a private folder (%2)").arg(path, systemError());
        return std::nullopt;
    }
    struct stat st = {};
    // Checked on the descriptor, not the path, so the folder judged is the one kept.
    if (::fstat(fd, &st) != 0 || !isPrivate(st)) {
        ::close(fd);
        *error =
            QStringLiteral("%1 is not a private folder (it must be yours and closed to others)").arg(path);
        return std::nullopt;
    }
    DownloadFolder folder;
    folder.m_path = path;
    folder.m_fd = fd;
    return folder;
}

int DownloadFolder::createFile(const QString &name, QString *error) const
{
    const QByteArray native = QFile::encodeName(name);
    struct stat st = {};
    if (::fstatat(m_fd, native.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        // Only a leftover of an earlier try is cleared; anything else means someone was here.
        if (!S_ISREG(st.st_mode) || st.st_uid != geteuid() || st.st_nlink != 1) {
            *error = QStringLiteral("%1/%2 is in the way (not a file of this user)").arg(m_path, name);
            return -1;
        }
        if (::unlinkat(m_fd, native.constData(), 0) != 0) {
            *error = QStringLiteral("cannot remove %1/%2: %3").arg(m_path, name, systemError());
            return -1;
        }
    }
    // O_EXCL makes this fail if the name reappeared after the unlink. The owner's execute bit in
    // 0700 lets the installer be run.
    const int fd =
        ::openat(m_fd, native.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700);
    if (fd < 0)
        *error = QStringLiteral("cannot create %1/%2: %3").arg(m_path, name, systemError());
    return fd;
}

int reopenReadOnly(int fd, QString *error)
{
    // Opening the /proc entry gives a new open file with its own access mode and an offset of 0;
    // dup would share the writing mode and the position.
    const QByteArray self = "/proc/self/fd/" + QByteArray::number(fd);
    const int readOnly = ::open(self.constData(), O_RDONLY | O_CLOEXEC);
    struct stat a = {}, b = {};
    if (readOnly < 0 || ::fstat(fd, &a) != 0 || ::fstat(readOnly, &b) != 0 || a.st_dev != b.st_dev ||
        a.st_ino != b.st_ino) {
        *error = QStringLiteral("cannot reopen the downloaded file: %1").arg(systemError());
        if (readOnly >= 0)
            ::close(readOnly);
        return -1;
    }
    return readOnly;
}

} // namespace zorva
