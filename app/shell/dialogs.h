// Dialogs and menus that screens open and await (never exec): a text prompt, a confirmation, a
// list of choices, a pop-up menu and a bottom sheet. Escape or closing any other way is "no result".
#pragma once

#include <QCoroTask>
#include <QDialog>
#include <QIcon>
#include <QList>
#include <QString>

#include <optional>

class QHBoxLayout;
class QLineEdit;
class QPushButton;
class QMenu;
class QVBoxLayout;

namespace zorva {

// Opens dialog (window-modal) and completes with its result code when it closes. The dialog is
// deleted afterwards. outsideClickCloses: the window behind is covered by a dim layer instead, and
// a click on it closes the dialog as rejected.
QCoro::Task<int> awaitDialog(QDialog *dialog, bool outsideClickCloses = false);

// Title, body and action row shared by the dialogs here.
class BasicDialog : public QDialog
{
    Q_OBJECT
public:
    BasicDialog(const QString &title, QWidget *parent);

    QVBoxLayout *body() const { return m_body; }
    QPushButton *addTextButton(const QString &text, const QString &key);
    QPushButton *addPillButton(const QString &text, const QString &key);

private:
    QVBoxLayout *m_body;
    QHBoxLayout *m_actions;
};

struct TextPromptOptions
{
    QString title, message, fieldKey, hint, cancelText, cancelKey, okText, okKey;
    QString initialText;
    int maxCodePoints = 0; // characters as a reader counts them (an emoji is one); 0: no limit
};

// A text field with a cancel and an ok button; Enter is ok. Accepted: the field's text trimmed.
class TextPromptDialog : public BasicDialog
{
    Q_OBJECT
public:
    TextPromptDialog(const TextPromptOptions &options, QWidget *parent);
    QString text() const;

private:
    QLineEdit *m_field;
};
// Shows the prompt; nothing when it was cancelled or closed.
QCoro::Task<std::optional<QString>> promptForText(QWidget *parent, TextPromptOptions options);

// A question with a "no" text button and a "yes" filled button.
QCoro::Task<bool> confirm(QWidget *parent, QString title, QString message, QString noText, QString yesText);

struct Choice
{
    QString icon;
    QString label;
    QString detail; // a second, muted line; empty for none
    bool checked = false;
};

// A list of choices; the index chosen, or nothing. note, when given, is a grey line shown after
// the entry at noteAfter.
QCoro::Task<std::optional<int>> choose(QWidget *parent, QString title, QList<Choice> choices,
                                       QString note = {}, int noteAfter = 0);

struct MenuEntry
{
    QString value, icon, label;
};

// A pop-up menu at globalPos; the chosen entry's value, or an empty text.
QCoro::Task<QString> popupMenu(QWidget *parent, QList<MenuEntry> entries, QPoint globalPos);

// A sheet that slides up from the bottom of the window with the entries; the chosen entry's
// value, or an empty text when dismissed (a click outside or Escape).
QCoro::Task<QString> bottomSheet(QWidget *context, QList<MenuEntry> entries);

} // namespace zorva
