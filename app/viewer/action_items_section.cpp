/*
 * Draws a video's action items as rows and keeps them in step with the service. _tasks holds the
 * data and redraw turns it into widgets, so the coroutines change _tasks or a flag first and then
 * call redraw. They take a ScreenGuard before waiting for the service and test it before touching
 * members again. Ticking shows its result at once and is rolled back on failure, while adding
 * waits for the answer. The owner's controls stay null for everyone else, hence the null tests.
 */
#include "action_items_section.h"

#include "app/service/quarn_api.h"
#include "app/shell/helpers.h"
#include "app/shell/navigator.h"
#include "app/shell/pill_button.h"
#include "app/shell/plain_text.h"
#include "section_header.h"
#include "section_widgets.h"
#include "viewer_screen.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QProgressBar>
#include <QVBoxLayout>

namespace zorva {

namespace {

// A row that acts like its checkbox when tapped anywhere.
class TaskRow : public QWidget
{
public:
    TaskRow(QCheckBox *box, QWidget *parent) : QWidget(parent), m_box(box) {}

protected:
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        // A release outside the row does nothing, so a press can be cancelled by dragging away.
        // click() takes the same path as pressing the box itself: it flips the state and emits
        // clicked, which _taskTile connects to.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && m_box &&
            m_box->isEnabled())
            m_box->click();
    }

private:
    QCheckBox *m_box;
};

bool hasMoment(const QJsonObject &task)
{
    // Only a missing or null at_ms means no moment; 0 is a valid one, the very start of the video,
    // and gets its line.
    const QJsonValue at = task.value(QStringLiteral("at_ms"));
    return !at.isUndefined() && !at.isNull();
}

} // namespace

ActionItemsSection::ActionItemsSection(ViewerScreen &screen, QWidget *parent)
    : QWidget(parent), m_screen(screen)
{
    setObjectName(QStringLiteral("actionItemsSection"));
    if (screen.isOwner) {
        m_extract =
            new SectionAction(QStringLiteral("auto_awesome"), QStringLiteral("Extract action items (AI)"),
                              QStringLiteral("aiTasksBtn"));
        connect(m_extract, &QAbstractButton::clicked, this, [this] { _extractTasks(); });
    }
    const SectionTop top = sectionTop(this, QStringLiteral("Action items"), m_extract);
    QVBoxLayout *column = top.column;
    m_progress = top.progress;
    m_rows = addRowsBox(column, this);
    m_empty = mutedLine(QStringLiteral("No action items yet."), QStringLiteral("noTasks"), this);
    column->addWidget(m_empty);
    if (screen.isOwner)
        column->addWidget(_addTaskRow());
    // Comes last because redraw uses m_progress, m_rows and m_empty without a null test.
    redraw(true);
}

ActionItemsSection::~ActionItemsSection()
{
    markScreenGone(this);
}

QWidget *ActionItemsSection::_addTaskRow()
{
    auto *row = new QWidget(this);
    auto *line = new QHBoxLayout(row);
    line->setContentsMargins(0, 4, 0, 0);
    line->setSpacing(8);
    _taskCtl = new QLineEdit(row);
    _taskCtl->setObjectName(QStringLiteral("addTaskField"));
    _taskCtl->setPlaceholderText(QStringLiteral("Add an action item..."));
    _taskCtl->setAccessibleName(_taskCtl->placeholderText());
    onThemeChanged(_taskCtl, [this] {
        QColor fill = inkOf(this);
        fill.setAlphaF(0.06f);
        // The resting border has the fill's colour rather than being absent, so gaining focus
        // recolours it without shifting the text. HexArgb keeps the 6% alpha, which the plain
        // name() would drop.
        _taskCtl->setStyleSheet(QStringLiteral("QLineEdit { background: %1; color: %2; border: 1px solid %1;"
                                               " border-radius: 10px; padding: 9px 12px; font-size: 14px; }"
                                               "QLineEdit:focus { border-color: %3; }")
                                    .arg(fill.name(QColor::HexArgb), inkOf(this).name(), accent.name()));
    });
    connect(_taskCtl, &QLineEdit::returnPressed, this, [this] { _addTask(); });
    line->addWidget(_taskCtl, 1);
    m_add = new PillButton(QStringLiteral("Add"), row);
    m_add->setObjectName(QStringLiteral("addTaskBtn"));
    connect(m_add, &QPushButton::clicked, this, [this] { _addTask(); });
    line->addWidget(m_add);
    return row;
}

QWidget *ActionItemsSection::_taskTile(const QJsonObject &task)
{
    const QString id = textFormOf(task.value(QStringLiteral("id")));
    const bool done = task.value(QStringLiteral("done")).toBool(); // only true means done
    auto *box = new QCheckBox;
    box->setObjectName(QStringLiteral("taskCheck_") + id);
    box->setChecked(done);
    auto *tile = new TaskRow(box, nullptr);
    tile->setObjectName(QStringLiteral("taskTile"));
    tile->setProperty("taskId", id);
    box->setParent(tile);
    auto *row = new QHBoxLayout(tile);
    row->setContentsMargins(4, 4, 4, 4);
    row->setSpacing(10);
    row->addWidget(box, 0, Qt::AlignTop);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(0);
    auto *title = new PlainLabel(task.value(QStringLiteral("body")).toString(), tile);
    title->setObjectName(QStringLiteral("taskBody"));
    title->setTextFormat(Qt::PlainText);
    title->setWordWrap(true);
    QFont f = title->font();
    f.setPixelSize(14);
    f.setStrikeOut(done);
    title->setFont(f);
    texts->addWidget(title);
    QLabel *moment = nullptr;
    if (hasMoment(task)) {
        moment =
            new PlainLabel(QStringLiteral("at ") + _dur(_asInt(task.value(QStringLiteral("at_ms")))), tile);
        moment->setObjectName(QStringLiteral("taskMoment"));
        texts->addWidget(moment);
    }
    row->addLayout(texts, 1);
    const QColor ink = inkOf(this), muted = mutedOf(this);
    title->setStyleSheet(QStringLiteral("color: %1;").arg((done ? muted : ink).name()));
    if (moment)
        moment->setStyleSheet(QStringLiteral("color: %1; font-size: 12px;").arg(muted.name()));
    box->setStyleSheet(QStringLiteral("QCheckBox::indicator:checked { background: %1; border: 1px solid %1;"
                                      " border-radius: 3px; }")
                           .arg(accent.name()));
    if (m_screen.isOwner) {
        tile->setCursor(Qt::PointingHandCursor);
        // clicked, unlike toggled, is not emitted by setChecked, so putting the tick back below
        // does not run this handler again. id is copied because the handler outlives the task
        // object it was read from.
        connect(box, &QCheckBox::clicked, this, [this, id, box](bool checked) {
            if (id.isEmpty()) {
                box->setChecked(!checked); // an item without id cannot change
                return;
            }
            _toggleTask(id, checked);
        });
    } else {
        tile->setEnabled(false);
    }
    return tile;
}

// Brings the widgets in line with the flags and, when listChanged is set, rebuilds all rows from
// _tasks. Pass false when just a flag has changed: the existing rows, and any keyboard focus in
// them, then stay.
void ActionItemsSection::redraw(bool listChanged)
{
    if (m_extract)
        m_extract->setBusy(_extracting);
    if (m_add)
        m_add->setBusy(_addingTask);
    m_progress->setVisible(_tasksLoading);
    if (listChanged) {
        QWidget *box = m_rows->parentWidget();
        while (QLayoutItem *item = m_rows->takeAt(0)) {
            if (QWidget *w = item->widget()) {
                // Deletion waits for the event loop, so the old row is hidden and detached now to
                // keep it from showing beside the new ones.
                w->hide();
                w->setParent(nullptr);
                w->deleteLater(); // its checkbox may be the one whose click led here
            }
            delete item;
        }
        for (const QJsonObject &task : _tasks) {
            QWidget *tile = _taskTile(task);
            tile->setParent(box);
            m_rows->addWidget(tile);
            // A child given to a parent that is already visible stays hidden until it is shown.
            tile->show();
        }
    }
    m_empty->setVisible(!_tasksLoading && _tasks.isEmpty());
}

// Changes just the local copy; the service is told by _toggleTask. The rows are rebuilt so that
// the strike-out and the muted colour follow the tick. An unknown id changes nothing in the list.
void ActionItemsSection::setDone(const QString &id, bool done)
{
    for (QJsonObject &task : _tasks) {
        if (textFormOf(task.value(QStringLiteral("id"))) == id)
            task.insert(QStringLiteral("done"), done);
    }
    redraw(true);
}

QCoro::Task<> ActionItemsSection::_loadTasks()
{
    const QString videoId = m_screen.videoId;
    if (videoId.isEmpty())
        co_return;
    ScreenGuard alive(this);
    _tasksLoading = true;
    redraw(false);
    QList<QJsonObject> list = co_await api().listTasks(videoId);
    if (!alive)
        co_return;
    _tasks = std::move(list);
    _tasksLoading = false;
    redraw(true);
}

// id is taken by value because setDone discards the tile whose handler started this, and the id is
// still needed after the wait.
QCoro::Task<> ActionItemsSection::_toggleTask(QString id, bool done)
{
    if (id.isEmpty())
        co_return;
    ScreenGuard alive(this);
    setDone(id, done); // shown at once, undone on failure
    const bool ok = co_await api().setTaskDone(m_screen.videoId, id, done);
    if (!alive || ok)
        co_return;
    // A click flips the state, so the opposite of done is what stood before. The item is looked up
    // by id again, as _tasks may have been replaced during the wait.
    setDone(id, !done);
    _toast(this, QStringLiteral("Could not update item"), errorRed);
}

QCoro::Task<> ActionItemsSection::_addTask()
{
    if (!_taskCtl)
        co_return;
    const QString text = _taskCtl->text().trimmed();
    // Enter and the Add button both lead here; the flag keeps a second press from sending the item
    // twice while the first is under way.
    if (text.isEmpty() || _addingTask)
        co_return;
    ScreenGuard alive(this);
    _addingTask = true;
    redraw(false);
    const qint64 atMs = m_screen._positionMs(); // the moment the user was watching
    const auto added = co_await api().addTask(m_screen.videoId, text, atMs);
    if (!alive)
        co_return;
    _addingTask = false;
    if (!added) {
        redraw(false);
        _toast(this, QStringLiteral("Could not add item"), errorRed);
        co_return;
    }
    _tasks.append(*added);
    // Cleared only on success; after a failure the text is still there for another try.
    _taskCtl->clear();
    redraw(true);
}

QCoro::Task<> ActionItemsSection::_extractTasks()
{
    const QString videoId = m_screen.videoId;
    if (videoId.isEmpty() || _extracting)
        co_return;
    ScreenGuard alive(this);
    _extracting = true;
    redraw(false);
    _toast(this, QStringLiteral("Extracting action items..."));
    const auto created = co_await api().aiTasks(videoId);
    if (!alive)
        co_return;
    _extracting = false;
    redraw(false);
    if (!created) {
        _toast(this, QStringLiteral("AI not available yet"));
        co_return;
    }
    co_await _loadTasks(); // the new items come through the re-read
    if (!alive)
        co_return;
    // The count is that of the extraction's own answer, not the length of the reloaded list: 1
    // gives "Added 1 action item", 3 gives "Added 3 action items".
    const qsizetype n = created->size();
    _toast(this, n == 0 ? QStringLiteral("No action items found")
                        : QStringLiteral("Added %1 action item%2").arg(n).arg(n == 1 ? "" : "s"));
}

} // namespace zorva
