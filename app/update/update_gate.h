// Shows the sign-in screen at once and, after the first frame, checks once for a newer version;
// while the gate is still shown (nobody has signed in yet), a newer version is offered.
#pragma once

#include "updater.h"

#include <QWidget>

namespace zorva {

class UpdateGate : public QWidget
{
    Q_OBJECT
public:
    explicit UpdateGate(QWidget *child, QWidget *parent = nullptr);
    ~UpdateGate() override;

    QCoro::Task<> _checkOnStartup();

    // Replaces the last steps of an update (tests).
    void setInstallSteps(InstallSteps steps) { m_steps = std::move(steps); }

signals:
    // The check is over: offered (and the dialog closed) or nothing to offer.
    void checkDone();

protected:
    void showEvent(QShowEvent *event) override;

private:
    bool m_started = false;
    InstallSteps m_steps = systemInstallSteps();
};

} // namespace zorva
