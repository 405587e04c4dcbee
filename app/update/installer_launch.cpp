#include "installer_launch.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace zorva {

std::optional<QString> startInstallerFromFd(int fd, const QString &name, const QStringList &arguments)
{
    // Everything the child needs is prepared before fork: after it only async-signal-safe calls.
    std::vector<QByteArray> storage;
    storage.push_back(QFile::encodeName(name));
    for (const QString &a : arguments)
        storage.push_back(a.toLocal8Bit());
    std::vector<char *> argv;
    for (QByteArray &s : storage)
        argv.push_back(s.data());
    argv.push_back(nullptr);

    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0)
        return QStringLiteral("cannot start the installer: %1")
            .arg(QString::fromLocal8Bit(std::strerror(errno)));
    const pid_t child = ::fork();
    if (child < 0) {
        const int e = errno;
        ::close(report[0]);
        ::close(report[1]);
        return QStringLiteral("cannot start the installer: %1").arg(QString::fromLocal8Bit(std::strerror(e)));
    }
    if (child == 0) {
        // A new session and a second fork: the installer is nobody's child once the app has ended.
        ::setsid();
        const pid_t grandchild = ::fork();
        if (grandchild != 0)
            ::_exit(grandchild < 0 ? 1 : 0);
        // A "#!" installer is read by its interpreter through /dev/fd: the descriptor must survive
        // the exec; the report pipe must not.
        ::fcntl(fd, F_SETFD, 0);
        ::fexecve(fd, argv.data(), environ);
        const int e = errno;
        [[maybe_unused]] const auto n = ::write(report[1], &e, sizeof e);
        ::_exit(127);
    }
    ::close(report[1]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // The pipe closes at a successful exec; an errno arrives when it failed.
    int execError = 0;
    ssize_t got;
    do {
        got = ::read(report[0], &execError, sizeof execError);
    } while (got < 0 && errno == EINTR);
    ::close(report[0]);
    if (got == sizeof execError)
        return QStringLiteral("cannot start the installer: %1")
            .arg(QString::fromLocal8Bit(std::strerror(execError)));
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return QStringLiteral("cannot start the installer: the launcher failed");
    return std::nullopt;
}

} // namespace zorva
