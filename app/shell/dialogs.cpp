/*
 * Shows dialogs, menus and a bottom sheet, and lets a coroutine wait for the answer. The prompt,
 * the confirmation and the choice fill a BasicDialog and hand it to awaitDialog, which shows it,
 * waits for finished, schedules its deletion and returns focus. The menu and the sheet wait on
 * signals of their own. A window can take its children down while a coroutine is suspended, so
 * widgets touched after a wait are checked through a QPointer first. A dismissal comes back as
 * Rejected, false, nullopt or an empty string.
 */
#include "dialogs.h"

#include "helpers.h"
#include "icons.h"
#include "pill_button.h"
#include "plain_text.h"
#include "theme.h"

#include "await_signal.h"
#include <QApplication>
#include <QCoroTimer>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QValidator>

namespace zorva {

using namespace std::chrono_literals;

namespace {

// A dim layer over the window behind a dialog while it is open. Where a click outside closes the
// dialog, a click on the layer closes it (as "no"); otherwise the layer only dims.
class Scrim : public QWidget
{
public:
    // Owned by the window and deleted once the dialog finishes, so whoever creates it need not
    // keep the pointer.
    Scrim(QWidget *window, QDialog *dialog, bool clickCloses)
        : QWidget(window), m_dialog(dialog), m_clickCloses(clickCloses)
    {
        setObjectName(QStringLiteral("dialogScrim"));
        setGeometry(window->rect());
        // A child widget without a layout does not follow its parent's size, so the layer watches
        // the window for resizes.
        window->installEventFilter(this);
        QObject::connect(dialog, &QDialog::finished, this, &QObject::deleteLater);
        show();
        raise();
    }

protected:
    void paintEvent(QPaintEvent *) override { QPainter(this).fillRect(rect(), QColor(0, 0, 0, 60)); }
    void mousePressEvent(QMouseEvent *) override
    {
        // The pointer is null if the dialog has died while the layer still waits for its deferred
        // deletion.
        if (m_dialog && m_clickCloses)
            m_dialog->reject();
    }
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Resize && watched == parentWidget())
            setGeometry(parentWidget()->rect());
        // Only observes: returning false lets the window handle the event as usual.
        return false;
    }

private:
    QPointer<QDialog> m_dialog;
    bool m_clickCloses;
};

// A limit on a field's length in code points, not UTF-16 units (QLineEdit's own limit would count
// an emoji as two).
class CodePointLimit : public QValidator
{
public:
    CodePointLimit(int limit, QObject *parent) : QValidator(parent), m_limit(limit) {}
    State validate(QString &input, int &) const override
    {
        // With a limit of 5, five emoji outside the basic plane pass although they take 10 UTF-16
        // units. Invalid makes the line edit refuse the change, so a sixth cannot be typed.
        return input.toUcs4().size() <= m_limit ? Acceptable : Invalid;
    }

private:
    int m_limit;
};

// Focus goes back to where it was when a dialog opened: a window manager re-activates the window
// behind a closed dialog, but not every one does (nor does a session without one), and then
// nothing would have focus.
void returnFocus(const QPointer<QWidget> &opener)
{
    if (opener.isNull() || !opener->isVisible())
        return;
    // The window is activated first, since a widget gets keyboard focus only in the active window.
    opener->window()->activateWindow();
    opener->setFocus(Qt::OtherFocusReason);
}

} // namespace

// Shows the dialog and takes over its lifetime: it is deleted here after it finishes, so a caller
// must not delete it or keep a bare pointer to it.
QCoro::Task<int> awaitDialog(QDialog *dialog, bool outsideClickCloses)
{
    QPointer<QDialog> guard(dialog);
    // Taken before the dialog is shown, because showing it moves the focus.
    const QPointer<QWidget> opener(QApplication::focusWidget());
    QWidget *behind = dialog->parentWidget() ? dialog->parentWidget()->window() : nullptr;
    if (behind)
        new Scrim(behind, dialog, outsideClickCloses);
    // Both conditions are needed: without a parent window there is no layer to receive an outside
    // click, so the dialog opens the normal modal way.
    if (outsideClickCloses && behind) {
        // Not modal, so that the click reaches the layer that covers the window.
        dialog->setWindowModality(Qt::NonModal);
        dialog->show(); // open() would make it window-modal
    } else {
        dialog->open();
    }
    // finished resumes this coroutine through the event queue, so the dialog may be destroyed
    // between the signal and the resumption. That is why the guard is tested as well as the
    // result.
    const auto finished = co_await awaitSignal(dialog, &QDialog::finished);
    // isNull(), not a cast: the wait also ends from inside the dialog's destructor.
    if (guard.isNull() || !finished) {
        returnFocus(opener);
        co_return int(QDialog::Rejected); // destroyed while open (its window closed): nothing to touch
    }
    // Deferred, not immediate: the awaiting coroutine carries on before the event loop deletes the
    // dialog, and promptForText still reads the field then.
    guard->deleteLater();
    returnFocus(opener);
    co_return std::get<0>(*finished);
}

// Whatever widget is passed, its top-level window becomes the parent, so the dialog belongs to the
// whole window; a null parent is allowed.
BasicDialog::BasicDialog(const QString &title, QWidget *parent) : QDialog(parent ? parent->window() : nullptr)
{
    setWindowTitle(title);
    setMinimumWidth(380);
    // A raised surface, so the dialog stands out from the screen behind it.
    onThemeChanged(this, [this] {
        QPalette p = palette();
        p.setColor(QPalette::Window, currentTheme().scheme.surfaceContainerHigh);
        setPalette(p);
    });
    setAutoFillBackground(true);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(24, 24, 24, 16);
    outer->setSpacing(16);
    auto *heading = new PlainLabel(title, this);
    heading->setObjectName(QStringLiteral("dialogTitle"));
    QFont font = heading->font();
    font.setPixelSize(20);
    font.setWeight(QFont::DemiBold);
    heading->setFont(font);
    outer->addWidget(heading);
    m_body = new QVBoxLayout;
    m_body->setSpacing(8);
    outer->addLayout(m_body);
    m_actions = new QHBoxLayout;
    // The stretch comes first, so buttons added later line up at the right in the order they are
    // added.
    m_actions->addStretch();
    outer->addLayout(m_actions);
}

QPushButton *BasicDialog::addTextButton(const QString &text, const QString &key)
{
    auto *button = new QPushButton(text, this);
    button->setObjectName(key);
    button->setFlat(true);
    // Push buttons in a dialog are auto-default, and Enter in a text field would then also press
    // one of them, here the cancel button added first.
    button->setAutoDefault(false);
    button->setCursor(Qt::PointingHandCursor);
    // The hover colour is written with its alpha, #1e625df5 for 98, 93, 245, 30; the plain name()
    // would drop the alpha and paint it opaque.
    button->setStyleSheet(QStringLiteral("QPushButton { color: %1; border: none; padding: 10px 16px;"
                                         " font-weight: 500; } QPushButton:hover { background: %2;"
                                         " border-radius: 18px; }")
                              .arg(deepAccent.name(), QColor(98, 93, 245, 30).name(QColor::HexArgb)));
    m_actions->addWidget(button);
    return button;
}

QPushButton *BasicDialog::addPillButton(const QString &text, const QString &key)
{
    auto *button = new PillButton(text, this);
    button->setObjectName(key);
    button->setAutoDefault(false);
    m_actions->addWidget(button);
    return button;
}

TextPromptDialog::TextPromptDialog(const TextPromptOptions &options, QWidget *parent)
    : BasicDialog(options.title, parent), m_field(new QLineEdit(this))
{
    if (!options.message.isEmpty()) {
        auto *message = new PlainLabel(options.message, this);
        message->setWordWrap(true);
        body()->addWidget(message);
        body()->addSpacing(8);
    }
    m_field->setObjectName(options.fieldKey);
    m_field->setPlaceholderText(options.hint);
    // The placeholder disappears once there is text; the accessible name keeps saying what the
    // field is for.
    m_field->setAccessibleName(options.hint);
    m_field->setText(options.initialText);
    // Zero or a negative limit means no limit. The validator belongs to the field and goes with
    // it.
    if (options.maxCodePoints > 0)
        m_field->setValidator(new CodePointLimit(options.maxCodePoints, m_field));
    body()->addWidget(m_field);
    auto *cancel = addTextButton(options.cancelText, options.cancelKey);
    auto *ok = addPillButton(options.okText, options.okKey);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(m_field, &QLineEdit::returnPressed, this, &QDialog::accept);
    m_field->setFocus();
}

// Input of nothing but spaces gives an empty string. The length limit applies to the untrimmed
// text.
QString TextPromptDialog::text() const
{
    return m_field->text().trimmed();
}

// Nothing means cancelled or destroyed, while an accepted empty field gives an empty string;
// callers have to treat the two separately.
QCoro::Task<std::optional<QString>> promptForText(QWidget *parent, TextPromptOptions options)
{
    auto *dialog = new TextPromptDialog(options, parent);
    QPointer<TextPromptDialog> guard(dialog);
    const int result = co_await awaitDialog(dialog);
    if (!guard || result != QDialog::Accepted)
        co_return std::nullopt;
    co_return guard->text();
}

QCoro::Task<bool> confirm(QWidget *parent, QString title, QString message, QString noText, QString yesText)
{
    auto *dialog = new BasicDialog(title, parent);
    auto *label = new PlainLabel(message, dialog);
    label->setWordWrap(true);
    label->setObjectName(QStringLiteral("dialogMessage"));
    dialog->body()->addWidget(label);
    auto *no = dialog->addTextButton(noText, QStringLiteral("confirmNo"));
    auto *yes = dialog->addPillButton(yesText, QStringLiteral("confirmYes"));
    QObject::connect(no, &QPushButton::clicked, dialog, &QDialog::reject);
    QObject::connect(yes, &QPushButton::clicked, dialog, &QDialog::accept);
    // Anything but the yes button is a no, including Escape, closing the window or the dialog
    // being destroyed.
    co_return (co_await awaitDialog(dialog)) == QDialog::Accepted;
}

// Gives the index of the clicked row in choices. note is shown under the row at index noteAfter;
// an index outside the list shows no note.
QCoro::Task<std::optional<int>> choose(QWidget *parent, QString title, QList<Choice> choices, QString note,
                                       int noteAfter)
{
    auto *dialog = new BasicDialog(title, parent);
    // The choices scroll when there are more than the window can show (25 folders on a small screen).
    auto *scroll = new QScrollArea(dialog);
    scroll->setObjectName(QStringLiteral("choicesScroll"));
    scroll->setAccessibleName(title);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *rows = new QWidget(scroll);
    rows->setAutoFillBackground(false);
    scroll->viewport()->setAutoFillBackground(false);
    auto *list = new QVBoxLayout(rows);
    list->setContentsMargins(0, 0, 0, 0);
    list->setSpacing(4);
    // Shared between this frame and the click handlers, so it can be read after the wait even if
    // the dialog has gone. -1 means that no row was clicked.
    auto chosen = std::make_shared<int>(-1);
    for (int i = 0; i < choices.size(); ++i) {
        const Choice &c = choices[i];
        auto *row = new QToolButton(rows);
        row->setObjectName(QStringLiteral("choice%1").arg(i));
        row->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        row->setIcon(materialIcon(c.icon, inkOf(dialog), 24));
        row->setIconSize(QSize(24, 24));
        // Label and detail share one button on two lines, so the whole row is clickable; the
        // accessible name below is the label alone.
        row->setText(literalButtonText(c.detail.isEmpty() ? c.label : c.label + u'\n' + c.detail));
        row->setAccessibleName(c.label);
        row->setCheckable(false);
        row->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        row->setStyleSheet(
            QStringLiteral("QToolButton { text-align: left; padding: 10px 12px; border-radius: 8px; }"));
        auto *line = new QHBoxLayout;
        line->addWidget(row, 1);
        if (c.checked) {
            auto *check = iconLabel(QStringLiteral("check"), accent, 22, rows);
            check->setObjectName(QStringLiteral("choiceCheck%1").arg(i));
            line->addWidget(check);
        }
        list->addLayout(line);
        QObject::connect(row, &QToolButton::clicked, dialog, [dialog, chosen, i] {
            *chosen = i;
            dialog->accept();
        });
        if (!note.isEmpty() && i == noteAfter) {
            auto *grey = new PlainLabel(note, rows);
            grey->setObjectName(QStringLiteral("choiceNote"));
            grey->setStyleSheet(QStringLiteral("color: %1; padding-left: 12px;").arg(mutedOf(dialog).name()));
            list->addWidget(grey);
        }
    }
    scroll->setWidget(rows);
    // As tall as the rows, but never taller than the window leaves room for (title and buttons).
    const QWidget *window = parent ? parent->window() : nullptr;
    // 200 pixels are left for title, buttons and margins, but the list keeps at least 160: a
    // window 700 high gives 500, one 300 high gives 160 and not 100. Without a window it is 480.
    const int room = window ? std::max(160, window->height() - 200) : 480;
    // Rows needing 240 in a room of 500 get a minimum of 240 and do not scroll; rows needing 900
    // are held at 500 and scroll.
    scroll->setMinimumHeight(std::min(rows->sizeHint().height(), room));
    scroll->setMaximumHeight(room);
    dialog->body()->addWidget(scroll);
    const int result = co_await awaitDialog(dialog);
    // Only the shared index is read, never the dialog, so no guard is needed here.
    if (result != QDialog::Accepted || *chosen < 0)
        co_return std::nullopt;
    co_return *chosen;
}

// Gives the value of the chosen entry, or an empty string when the menu is dismissed, so an entry
// with an empty value could not be told from a dismissal.
QCoro::Task<QString> popupMenu(QWidget *parent, QList<MenuEntry> entries, QPoint globalPos)
{
    auto *menu = new QMenu(parent);
    menu->setObjectName(QStringLiteral("cardMenu"));
    auto chosen = std::make_shared<QString>();
    for (const MenuEntry &e : entries) {
        QAction *action = menu->addAction(materialIcon(e.icon, inkOf(menu), 20), e.label);
        action->setData(e.value);
        action->setObjectName(e.value);
    }
    QObject::connect(menu, &QMenu::triggered, menu, [chosen](QAction *a) { *chosen = a->data().toString(); });
    QPointer<QMenu> alive(menu);
    // popup() returns at once, unlike exec(), so the wait below is set up while the menu is open
    // and no nested event loop runs.
    menu->popup(globalPos);
    const auto hidden = co_await awaitSignal(menu, &QMenu::aboutToHide);
    // isNull(), not a cast: a menu destroyed while open hides from inside its destructor.
    if (alive.isNull() || !hidden)
        co_return QString();
    // The triggered action is reported right after the menu hides: give it that turn.
    co_await QCoro::sleepFor(0ms);
    if (alive.isNull()) // the menu went with its parent meanwhile
        co_return QString();
    alive->deleteLater();
    // Still the empty string it was created with if no action was triggered.
    co_return *chosen;
}

namespace {

// A dimmed cover over the window with a panel of rows at its bottom.
class BottomSheet : public QWidget
{
public:
    // Fills the window and takes the focus, so that Escape reaches keyPressEvent. The stretch
    // above the panel pushes it to the bottom edge.
    BottomSheet(QWidget *window, const QList<MenuEntry> &entries) : QWidget(window)
    {
        setObjectName(QStringLiteral("bottomSheet"));
        setGeometry(window->rect());
        setFocusPolicy(Qt::StrongFocus);
        auto *outer = new QVBoxLayout(this);
        outer->setContentsMargins(0, 0, 0, 0);
        outer->addStretch();
        m_panel = new QWidget(this);
        m_panel->setObjectName(QStringLiteral("bottomSheetPanel"));
        m_panel->setAttribute(Qt::WA_StyledBackground);
        m_panel->setStyleSheet(
            QStringLiteral("#bottomSheetPanel { background: %1; border-top-left-radius: 16px;"
                           " border-top-right-radius: 16px; }")
                .arg(surfaceOf(this).name()));
        auto *rows = new QVBoxLayout(m_panel);
        rows->setContentsMargins(8, 12, 8, 12);
        for (const MenuEntry &e : entries) {
            auto *row = new QToolButton(m_panel);
            row->setObjectName(QStringLiteral("sheet_") + e.value);
            row->setText(e.label);
            row->setAccessibleName(e.label);
            row->setIcon(materialIcon(e.icon, inkOf(this), 24));
            row->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
            row->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
            row->setStyleSheet(QStringLiteral("QToolButton { text-align: left; padding: 12px 16px; }"));
            // The value is copied into the handler, because e refers to a list that the sheet does
            // not own.
            connect(row, &QToolButton::clicked, this, [this, value = e.value] { finish(value); });
            rows->addWidget(row);
        }
        outer->addWidget(m_panel);
        show();
        raise();
        setFocus();
    }

    // Set right after construction; clicks and keys arrive only from the event loop, so it is in
    // place before finish can run.
    std::function<void(QString)> onDone;

protected:
    void paintEvent(QPaintEvent *) override { QPainter(this).fillRect(rect(), QColor(0, 0, 0, 80)); }
    void mousePressEvent(QMouseEvent *event) override
    {
        // A click on the panel's own padding does nothing; only one on the dimmed part dismisses
        // the sheet.
        if (!m_panel->geometry().contains(event->position().toPoint()))
            finish({});
    }
    void keyPressEvent(QKeyEvent *event) override
    {
        if (event->key() == Qt::Key_Escape)
            finish({});
        else
            QWidget::keyPressEvent(event);
    }

private:
    // The single way out for rows, outside clicks and Escape. m_done drops a second event arriving
    // before the deletion, and the deletion is deferred because this runs inside an event handler
    // of the sheet or of one of its rows.
    void finish(const QString &value)
    {
        if (m_done)
            return;
        m_done = true;
        hide();
        deleteLater();
        if (onDone)
            onDone(value);
    }

    QWidget *m_panel;
    bool m_done = false;
};

// Emits done(value) once; lets a coroutine await the sheet like a signal.
class SheetResult : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
signals:
    void done(const QString &value);
};

} // namespace

QCoro::Task<QString> bottomSheet(QWidget *context, QList<MenuEntry> entries)
{
    QWidget *window = context->window();
    auto *sheet = new BottomSheet(window, entries);
    // A child of the window, so if the window is destroyed with the sheet open, this object goes
    // too and ends the wait with nothing.
    auto *result = new SheetResult(window);
    sheet->onDone = [result](const QString &value) { emit result->done(value); };
    QPointer<SheetResult> alive(result);
    // The coroutine resumes from the event queue, after finish has returned, and not inside the
    // click that closed the sheet.
    const auto done = co_await awaitSignal(result, &SheetResult::done);
    if (alive)
        alive->deleteLater();
    // A dismissed sheet and a destroyed window both give the empty string.
    co_return done ? std::get<0>(*done) : QString();
}

} // namespace zorva

#include "dialogs.moc"
