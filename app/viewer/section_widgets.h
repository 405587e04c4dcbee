// Pieces the viewer's sections share: the action button of a section heading, the muted status
// line, the thin progress bar, and the tappable row with a time chip that seeks the player.
#pragma once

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

// A row that seeks the player when tapped: a tinted chip with the time, an optional icon, and text
// that wraps.
class SeekRow : public QAbstractButton
{
    Q_OBJECT
public:
    SeekRow(qint64 ms, const QString &icon, const QString &text, QWidget *parent = nullptr);

    qint64 ms() const { return m_ms; }
    QString text() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    qint64 m_ms;
    QLabel *m_text;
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
