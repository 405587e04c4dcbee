// The owner's highlights of a video: labelled moments that seek the player; the owner can have
// the service find them.
#pragma once

#include <QCoroTask>
#include <QJsonObject>
#include <QWidget>

class QLabel;
class QProgressBar;

namespace zorva {

class SectionAction;
class SeekList;
class ViewerScreen;

class HighlightsSection : public QWidget
{
    Q_OBJECT
public:
    HighlightsSection(ViewerScreen &screen, QWidget *parent = nullptr);
    ~HighlightsSection() override;

    QCoro::Task<> _loadHighlights();
    QCoro::Task<> _generateHighlights();

    const QList<QJsonObject> &highlights() const { return _highlights; }
    SeekList *list() const { return m_list; }

    // The label shown for a highlight: its "label" in text form, trimmed, or "Highlight".
    static QString labelOf(const QJsonObject &highlight);

private:
    void redraw(bool listChanged);

    ViewerScreen &m_screen;
    QList<QJsonObject> _highlights;
    bool _highlightsLoading = false;
    bool _highlightsLoaded = false;
    bool _generatingHighlights = false;

    SectionAction *m_generate = nullptr;
    QProgressBar *m_progress = nullptr;
    SeekList *m_list = nullptr;
    QLabel *m_status = nullptr;
};

} // namespace zorva
