// A D-Bus session bus of the test's own: a dbus-daemon listening in a temporary folder, and
// connections to it by name.
#pragma once

#include <QDBusConnection>
#include <QProcess>
#include <QTemporaryDir>

namespace zorva::testing {

class PrivateBus
{
public:
    ~PrivateBus();
    // False when dbus-daemon cannot be started (scripts/setup installs it).
    bool start();
    // A new connection, under a name of its own.
    QDBusConnection connect(const QString &name);
    // The bus's address, for clients that connect by themselves.
    QString address() const { return m_address; }

private:
    QTemporaryDir m_dir;
    QProcess m_daemon;
    QString m_address;
    int m_connections = 0;
};

} // namespace zorva::testing
