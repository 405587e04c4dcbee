// A real zorva_server as a child process on a free loopback port with a temporary data folder,
// and the web sign-in page's one-time code for a person.
#pragma once

#include <QCoroTask>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

namespace zorva::testing {

class LiveServer
{
public:
    ~LiveServer();
    // Starts the program (with extraArguments) and waits until it says where it listens. False when
    // it does not.
    bool start(const QStringList &extraArguments = {});
    const QString &baseUrl() const { return m_base; }
    // Ends the program at once, as a crash or a lost machine would: connections are refused.
    void kill();
    // Starts it again on the same address with the same data and arguments. False when it does not come up.
    bool restart();

private:
    bool launch(const QString &listen);

    QProcess m_process;
    QStringList m_extra; // given again on a restart
    QTemporaryDir m_data;
    QString m_base;
};

// Signs the person in on the web sign-in page and gives the code the page shows ("" on failure).
QCoro::Task<QString> codeFromSignInPage(QString base, QString name, QString email);

} // namespace zorva::testing
