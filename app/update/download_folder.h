// The folder the update's files are written to: private to this user (0700, owned by them, not a
// link), so nobody else can plant, swap or read a file between the download, the signature check
// and the start. Files in it are created exclusively and never through a link.
#pragma once

#include <QString>

#include <optional>
#include <utility>

namespace zorva {

// An open file descriptor, closed when dropped.
class UniqueFd
{
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : m_fd(fd) {}
    UniqueFd(const UniqueFd &) = delete;
    UniqueFd &operator=(const UniqueFd &) = delete;
    UniqueFd(UniqueFd &&other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    UniqueFd &operator=(UniqueFd &&other) noexcept;
    ~UniqueFd() { reset(); }

    int get() const { return m_fd; }
    explicit operator bool() const { return m_fd >= 0; }
    void reset();

private:
    int m_fd = -1;
};

// $XDG_RUNTIME_DIR/zorva-update, or the user's cache folder + /zorva/update where there is no
// runtime folder.
QString defaultDownloadFolder();

class DownloadFolder
{
public:
    DownloadFolder() = default;
    DownloadFolder(const DownloadFolder &) = delete;
    DownloadFolder &operator=(const DownloadFolder &) = delete;
    DownloadFolder(DownloadFolder &&other) noexcept;
    DownloadFolder &operator=(DownloadFolder &&other) noexcept;
    ~DownloadFolder();

    // Creates path (0700) or opens the folder there. Refused, with why in error, when path is a
    // link, not a folder, someone else's, or open to others.
    static std::optional<DownloadFolder> open(const QString &path, QString *error);

    // A new file named name in the folder, open for reading and writing (mode 0700). A leftover
    // regular file of this user under that name is removed first; anything else there (a link, a
    // folder, someone else's file) refuses the file. Returns the descriptor or -1 with error set.
    int createFile(const QString &name, QString *error) const;

    const QString &path() const { return m_path; }

private:
    QString m_path;
    int m_fd = -1;
};

// A read-only descriptor of the same file as fd (through /proc/self/fd, never by its path), so the
// bytes checked and started are the bytes written, and no writer is left open when it is started.
int reopenReadOnly(int fd, QString *error);

} // namespace zorva
