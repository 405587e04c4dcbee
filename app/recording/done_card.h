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

    // Without a link (the video could not be created yet) the card shows only the status and,
    // with retry, the "Retry upload" button.
    void setContent(const QString &shareUrl, const QString &status, bool uploadFailed, bool titling,
                    bool viewerEnabled, bool retry);

signals:
    void copyRequested();
    void openInBrowserRequested();
    void openViewerRequested();
    void autoTitleRequested();
    void retryRequested();

private:
    QLabel *m_heading;
    QWidget *m_linkBox;
    QWidget *m_linkActions; // the AI title row and the two buttons
    PillButton *m_retry;
    QLabel *m_link;
    QLabel *m_status;
    QToolButton *m_aiTitle;
    Spinner *m_aiSpinner;
    PillButton *m_openViewer;
    QString m_fullLink;
};

} // namespace zorva
