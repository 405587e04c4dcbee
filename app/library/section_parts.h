// Small pieces the library's sections share: labels with a fixed size and weight, the centred
// icon-over-text message of an empty section, and a page holding only a spinner.
#pragma once

#include "app/shell/plain_text.h"

#include <QFont>
#include <QString>

class QLayout;
class QVBoxLayout;
class QWidget;

namespace zorva {

// One line of text, cut with an ellipsis to the width it is given; text() stays whole.
class ElidedLabel : public PlainLabel
{
public:
    using PlainLabel::PlainLabel;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
};

// A label whose colour follows the theme: muted when muted, ink otherwise; elided when it is to be
// one line cut with an ellipsis.
QLabel *themedLabel(const QString &text, int pixelSize, QFont::Weight weight, bool muted, QWidget *parent,
                    bool elided = false);

// "color: ...; background: transparent;" for a label's style sheet.
QString colorRule(const QColor &color);

// A page with an icon (muted, iconSize) above muted lines of text, centred; key names the page.
QWidget *centredMessage(const QString &key, const QString &icon, int iconSize, const QStringList &lines,
                        QWidget *parent);

// A scrolling page on the screen's canvas whose content is a column with 24 of margin and 10
// between its items; the caller fills the column.
struct ScrollPage
{
    QWidget *scroll; // the QScrollArea
    QWidget *content;
    QVBoxLayout *column;
};
ScrollPage scrollPage(const QString &key, QWidget *parent);

// Removes and deletes every item of layout with its widget.
void clearLayout(QLayout *layout);

// A page with a centred accent spinner; key names the spinner.
QWidget *spinnerPage(const QString &key, QWidget *parent);

} // namespace zorva
