// Starting the verified installer: from the descriptor that was checked, never by a path, as a
// process of its own that outlives the app.
#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace zorva {

// Runs the file open at fd (a program or a "#!" script) with arguments, in a new session, detached
// from the app. Nothing when it was started; else why not. fd stays open in the app.
std::optional<QString> startInstallerFromFd(int fd, const QString &name, const QStringList &arguments);

} // namespace zorva
