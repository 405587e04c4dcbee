// One recording through the recorder channel in a process of its own (recorder_test_child): it
// prints its answers as key=value lines, then "started" or "stopped" (or what went wrong), and
// stops when told "stop" on its input. Killed when it goes out of scope.
#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <csignal>
#include <map>
#include <string>

#include <sys/types.h>

namespace zorva::recorder::test {

class ChildRecording
{
public:
    using Answer = std::map<std::string, std::string>;

    ~ChildRecording()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

    // Runs command (the program first) and waits for the start's answer; true when it started.
    bool start(const QStringList &command, QString *error)
    {
        m_process.start(command.first(), command.mid(1));
        if (!m_process.waitForStarted(5000)) {
            *error = "cannot start " + command.first();
            return false;
        }
        const QByteArray last = read(&m_started, 30000);
        if (last != "started")
            *error = "the start gave " + last + ": " + QString::fromStdString(m_started["code"]) + " " +
                     QString::fromStdString(m_started["message"]) + "\n" + m_process.readAllStandardError();
        return last == "started";
    }
    const Answer &started() const { return m_started; }

    // Asks it to stop; the stop's answer, and whether it succeeded (error, when given, says why not).
    bool stop(Answer *answer, QString *error = nullptr)
    {
        m_process.write("stop\n");
        const QByteArray last = read(answer, 60000);
        m_process.waitForFinished(10000);
        if (last != "stopped" && error)
            *error = "the stop gave " + last + ": " + QString::fromStdString((*answer)["code"]) + " " +
                     QString::fromStdString((*answer)["message"]) + "\n" + m_process.readAllStandardError();
        return last == "stopped";
    }

    void signal(int number) { ::kill(pid_t(m_process.processId()), number); }
    bool waitForEnd(int ms) { return m_process.waitForFinished(ms); }

private:
    QByteArray read(Answer *answer, int ms)
    {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < ms) {
            while (m_process.canReadLine()) {
                const QByteArray line = m_process.readLine().trimmed();
                const int equals = line.indexOf('=');
                if (equals < 0)
                    return line;
                (*answer)[line.left(equals).toStdString()] = line.mid(equals + 1).toStdString();
            }
            if (m_process.state() == QProcess::NotRunning && !m_process.canReadLine())
                return "ended";
            m_process.waitForReadyRead(100);
        }
        return "timeout";
    }

    QProcess m_process;
    Answer m_started;
};

} // namespace zorva::recorder::test
