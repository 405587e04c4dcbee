// The small banner that offers, at start-up, the recordings that never reached the service (an
// upload that failed, a recording left behind, one cut short by a crash): upload them, open their
// folder, or discard them after a confirmation.
#pragma once

#include "app/recording/recording_store.h"

#include <QCoroTask>
#include <QList>
#include <QPointer>
#include <QWidget>

class QLabel;

namespace zorva {

class PillButton;
class UploadJob;

class RecoveryBanner : public QWidget
{
    Q_OBJECT
public:
    explicit RecoveryBanner(QWidget *parent = nullptr);

    // Shows the banner for these recordings; hidden when there are none.
    void offer(QList<RecordingState> recordings);
    const QList<RecordingState> &recordings() const { return m_recordings; }

    void _upload();
    void _openFolder();
    QCoro::Task<> _discard();

signals:
    // Every offered recording is now on the service (the library reloads).
    void uploaded();

private:
    void refresh();
    QString folderToOpen() const;

    QList<RecordingState> m_recordings;
    QList<QPointer<UploadJob>> m_jobs;
    bool m_discarding = false;
    QLabel *m_title;
    QLabel *m_detail;
    PillButton *m_uploadButton;
    PillButton *m_retryButton;
    QWidget *m_openButton;
    QWidget *m_discardButton;
};

} // namespace zorva
