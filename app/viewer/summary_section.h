// The AI summary of the viewer page: a paragraph the service wrote about the video; the owner can
// have it written.
#pragma once

#include "section_widgets.h"

#include <QCoroTask>
#include <QWidget>

class QLabel;
class QProgressBar;

namespace zorva {

class SectionAction;
class ViewerScreen;

class SummarySection : public QWidget
{
    Q_OBJECT
public:
    SummarySection(ViewerScreen &screen, QWidget *parent = nullptr);
    ~SummarySection() override;

    QCoro::Task<> _loadSummary();
    QCoro::Task<> _generateSummary();

    const QString &summary() const { return _summary; }
    bool hasSummary() const { return _hasSummary; }

private:
    QWidget *_summaryCard();
    void redraw();

    ViewerScreen &m_screen;
    QString _summary;
    bool _hasSummary = false;
    bool _summaryLoaded = false;
    bool _summaryLoading = false;
    bool _generatingSummary = false;
    AnswerOrder m_answers;

    SectionAction *m_generate = nullptr; // the owner's only
    QProgressBar *m_progress = nullptr;
    QWidget *m_card = nullptr;
    QLabel *m_text = nullptr;
    QLabel *m_status = nullptr;
};

} // namespace zorva
