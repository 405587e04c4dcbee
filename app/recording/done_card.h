// The card that shows a finished recording's instant link, its upload status and what to do next.
#pragma once

#include <QWidget>

class QLabel;
class QPushButton;
class QToolButton;

namespace zorva {

class PillButton;
class Spinner;

class DoneCard : public QWidget
{
    Q_OBJECT
public:
    explicit DoneCard(QWidget *parent = nullptr);

    void setContent(const QString &shareUrl, const QString &status, bool uploadFailed, bool titling,
                    bool viewerEnabled);

signals:
    void copyRequested();
    void openInBrowserRequested();
    void openViewerRequested();
    void autoTitleRequested();

private:
    QLabel *m_link;
    QLabel *m_status;
    QToolButton *m_aiTitle;
    Spinner *m_aiSpinner;
    PillButton *m_openViewer;
    QString m_fullLink;
};

} // namespace zorva
