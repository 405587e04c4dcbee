// The action items of a video: everyone sees them; the owner ticks them off, adds one at the
// current moment, or has the service extract them.
#pragma once

#include "section_widgets.h"

#include <QCoroTask>
#include <QJsonObject>
#include <QWidget>

class QLabel;
class QLineEdit;
class QProgressBar;
class QVBoxLayout;

namespace zorva {

class PillButton;
class SectionAction;
class ViewerScreen;

class ActionItemsSection : public QWidget
{
    Q_OBJECT
public:
    ActionItemsSection(ViewerScreen &screen, QWidget *parent = nullptr);
    ~ActionItemsSection() override;

    QCoro::Task<> _loadTasks();
    QCoro::Task<> _toggleTask(QString id, bool done);
    QCoro::Task<> _addTask();
    QCoro::Task<> _extractTasks();

    const QList<QJsonObject> &tasks() const { return _tasks; }

private:
    QWidget *_taskTile(const QJsonObject &task);
    QWidget *_addTaskRow();
    void redraw(bool listChanged);
    void setDone(const QString &id, bool done);

    ViewerScreen &m_screen;
    QList<QJsonObject> _tasks;
    bool _tasksLoading = false;
    bool _addingTask = false;
    bool _extracting = false;
    AnswerOrder m_answers;

    SectionAction *m_extract = nullptr; // the owner's only
    QProgressBar *m_progress = nullptr;
    QVBoxLayout *m_rows = nullptr;
    QLabel *m_empty = nullptr;
    QLineEdit *_taskCtl = nullptr; // the owner's only
    PillButton *m_add = nullptr;
};

} // namespace zorva
