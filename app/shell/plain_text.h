// Text from the service or a user is shown as it is, never read as markup. Every label of the app
// is a PlainLabel; rich text exists only where the app builds the markup itself, here, with every
// piece it inserts escaped.
#pragma once

#include <QColor>
#include <QLabel>
#include <QString>

namespace zorva {

// A QLabel that shows its text literally: Qt's default (AutoText) would render a title such as
// "<img src=/dev/zero>" as HTML and load what it names.
class PlainLabel : public QLabel
{
    Q_OBJECT
public:
    explicit PlainLabel(QWidget *parent = nullptr);
    explicit PlainLabel(const QString &text, QWidget *parent = nullptr);
};

// Shows plain on label in colour at pixelSize with line spacing (percent of the font's height); the
// text is escaped and its line breaks kept. A plain-text label cannot space its lines.
void setSpacedText(QLabel *label, const QString &plain, const QColor &color, int lineHeightPercent,
                   int pixelSize);

// A tool tip that shows text literally (Qt reads any tool tip that looks like markup as markup).
QString plainToolTip(const QString &text);

// Gives widget text as its tool tip, shown literally, and as its accessible description: a reader
// would otherwise read the tool tip, which is markup.
void setPlainToolTip(QWidget *widget, const QString &text);

// Shows text as a tool tip at globalPos for widget, literally (for parts of a painted widget).
void showPlainToolTip(const QPoint &globalPos, const QString &text, QWidget *widget);

// Text for a button or menu entry shown literally: "&" would otherwise mark a shortcut key.
QString literalButtonText(QString text);

} // namespace zorva
