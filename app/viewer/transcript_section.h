// The transcript of the viewer page: the video's timed text as rows that seek the player; the
// owner can have the service produce it.
#pragma once

#include "section_widgets.h"
#include "vtt.h"

#include <QCoroTask>
#include <QWidget>

class QProgressBar;
class QLabel;

namespace zorva {

class SectionAction;
class SeekList;
class ViewerScreen;

class TranscriptSection : public QWidget
{
    Q_OBJECT
public:
    TranscriptSection(ViewerScreen &screen, QWidget *parent = nullptr);
    ~TranscriptSection() override;

    QCoro::Task<> _loadTranscript();
    QCoro::Task<> _generateTranscript();

    const QList<Cue> &cues() const { return _cues; }
    SeekList *list() const { return m_list; }
    bool loaded() const { return _transcriptLoaded; }

private:
    void redraw(bool cuesChanged);

    ViewerScreen &m_screen;
    QList<Cue> _cues;
    bool _transcriptLoading = false;
    bool _transcriptLoaded = false;
    bool _generatingTranscript = false;
    AnswerOrder m_answers;

    SectionAction *m_generate = nullptr; // the owner's only
    QProgressBar *m_progress = nullptr;
    SeekList *m_list = nullptr;
    QLabel *m_status = nullptr;
};

} // namespace zorva
