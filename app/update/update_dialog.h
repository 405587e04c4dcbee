// Offers a newer version: "Later", or "Update now", which downloads, checks and starts the
// installer and ends the app.
#pragma once

#include "app/shell/dialogs.h"
#include "updater.h"

class QLabel;
class QProgressBar;

namespace zorva {

class UpdateDialog : public BasicDialog
{
    Q_OBJECT
public:
    UpdateDialog(UpdateInfo info, InstallSteps steps, QWidget *parent);
    ~UpdateDialog() override;

    QCoro::Task<> _updateNow();

    bool downloading() const { return _downloading; }
    const std::optional<double> &progress() const { return _progress; }
    const std::optional<QString> &error() const { return _error; }

private:
    void redraw();

    const UpdateInfo m_info;
    const InstallSteps m_steps;
    bool _downloading = false;
    std::optional<double> _progress;
    std::optional<QString> _error;

    QProgressBar *m_bar = nullptr;
    QLabel *m_note = nullptr;
    QPushButton *m_later = nullptr;
    QPushButton *m_now = nullptr;
};

// Shows the dialog for info over context and completes when it closes (a click outside closes it).
QCoro::Task<> showUpdateDialog(QWidget *context, UpdateInfo info, InstallSteps steps = systemInstallSteps());

} // namespace zorva
