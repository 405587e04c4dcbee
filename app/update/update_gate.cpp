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
    const UpdateCheckResult result = co_await checkForUpdate(settings().manifestUrl);
    if (result.update && shown)
        co_await showUpdateDialog(this, *result.update, m_steps);
    if (shown)
        emit checkDone();
}

} // namespace zorva
