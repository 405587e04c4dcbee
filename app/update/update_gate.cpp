#include "update_gate.h"

#include "app/shell/navigator.h"
#include "app/shell/settings.h"
#include "update_dialog.h"

#include <QTimer>
#include <QVBoxLayout>

namespace zorva {

UpdateGate::UpdateGate(QWidget *child, QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("updateGate"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(child);
}

UpdateGate::~UpdateGate()
{
    markScreenGone(this);
}

void UpdateGate::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (m_started)
        return;
    m_started = true; // once per launch
    // After the first frame: the queued call runs once the shown page has been painted.
    QTimer::singleShot(0, this, [this] { _checkOnStartup(); });
}

QCoro::Task<> UpdateGate::_checkOnStartup()
{
    ScreenGuard shown(this);
    // Arguments and tasks are named locals, never temporaries inside a co_await expression.
    const QString manifestUrl = settings().manifestUrl;
    QCoro::Task<UpdateCheckResult> check = checkForUpdate(manifestUrl);
    const UpdateCheckResult result = co_await check;
    if (!shown)
        co_return; // signed in while the manifest was read: nothing is offered
    if (result.update) {
        QCoro::Task<> offer = showUpdateDialog(this, *result.update, m_steps);
        co_await offer;
        if (!shown)
            co_return;
    }
    emit checkDone();
}

} // namespace zorva
