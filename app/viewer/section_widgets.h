// Pieces the viewer's sections share: the action button of a section heading, the muted status
// line and the thin progress bar.
#pragma once

#include "app/shell/plain_text.h"

#include <QAbstractButton>
#include <QString>

class QLabel;
class QProgressBar;
class QVBoxLayout;

namespace zorva {

class Spinner;

// A text button with an icon, in the accent colour. Busy: a small spinner in place of the icon,
// disabled.
class SectionAction : public QAbstractButton
{
    Q_OBJECT
public:
    SectionAction(QString icon, const QString &label, const QString &key, QWidget *parent = nullptr);

    void setBusy(bool busy);
    bool isBusy() const { return m_busy; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    QString m_icon;
    bool m_busy = false;
    Spinner *m_spinner;
};

// Orders the answers of a section's reads and actions, which may come back in any order: each
// takes a ticket when it asks, and its answer is used only when no answer asked for later has been
// used already (a slow first read must not overwrite what a later action brought).
class AnswerOrder
{
public:
    quint64 ask() { return ++m_asked; }
    // Whether the answer to ticket may be used; when it may, later answers to earlier tickets may not.
    bool use(quint64 ticket)
    {
        if (ticket < m_used)
            return false;
        m_used = ticket;
        return true;
    }

private:
    quint64 m_asked = 0;
    quint64 m_used = 0;
};

// A colour role of the theme, read when it is applied (inkOf, mutedOf, accentOf).
using ThemeRole = QColor (*)(const QWidget *);

// The accent for icons and marks on the page: the deep accent on light, the theme's primary tone on
// dark (the deep accent is too dark to read there).
QColor accentOf(const QWidget *context);

// Gives widget's text the colour of role now and after every theme change; more is further style
// for the same widget ("font-size: 12px;").
void followTheme(QWidget *widget, ThemeRole role, const QString &more = {});

// A Material icon as a label in the colour of role, following the theme.
QLabel *themedIcon(const QString &name, ThemeRole role, int pixelSize, QWidget *parent);

// The letter of an avatar: the first character of name as the reader sees it (a whole grapheme:
// an emoji with its modifiers, a letter with its accents), upper case; "A" for no name.
QString initialOf(const QString &name);

// One line of plain text cut with an ellipsis to the width it has, at every width. text() stays
// whole; the minimum width is that of the ellipsis, so a long text never sets the window's.
class ElidingLabel : public PlainLabel
{
    Q_OBJECT
public:
    using PlainLabel::PlainLabel;

    QSize minimumSizeHint() const override;
    // The text as painted at the current width.
    QString shownText() const;

protected:
    void paintEvent(QPaintEvent *event) override;
};

// The text form of a value read from the service: strings as they are, numbers and other values
// as their text, a missing or null value as the empty text.
QString textFormOf(const QJsonValue &value);

// A muted line of text ("No transcript yet.").
QLabel *mutedLine(const QString &text, const QString &key, QWidget *parent);

// A thin indeterminate progress bar.
QProgressBar *thinProgress(QWidget *parent);

// The top of a section: its column (no margins, 6 apart) with the heading (the title and, when
// given, the action at its end) and the thin progress bar under it.
struct SectionTop
{
    QVBoxLayout *column;
    QProgressBar *progress;
};
SectionTop sectionTop(QWidget *section, const QString &title, QWidget *action);

// A box of rows without margins or spacing, added to column; its layout takes the rows.
QVBoxLayout *addRowsBox(QVBoxLayout *column, QWidget *section);

} // namespace zorva
