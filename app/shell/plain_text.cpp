/*
 * Turns strings into forms that Qt shows literally: a fixed text format for labels, escaped markup
 * for spaced text and tool tips, doubled ampersands for buttons. Both tool tip setters go through
 * plainToolTip().
 */
#include "plain_text.h"

#include <QToolTip>

namespace zorva {

PlainLabel::PlainLabel(QWidget *parent) : QLabel(parent)
{
    setTextFormat(Qt::PlainText);
}

PlainLabel::PlainLabel(const QString &text, QWidget *parent) : QLabel(parent)
{
    setTextFormat(Qt::PlainText); // before the text, so it is never parsed as markup
    setText(text);
}

void setSpacedText(QLabel *label, const QString &plain, const QColor &color, int lineHeightPercent,
                   int pixelSize)
{
    QString escaped = plain.toHtmlEscaped();
    // Done after the escaping, which would otherwise turn the inserted break tags into visible
    // text.
    escaped.replace(u'\n', QStringLiteral("<br>"));
    label->setTextFormat(Qt::RichText);
    // One arg() call fills the four places in a single pass, so a "%1" within the text itself
    // stays as it is.
    label->setText(
        QStringLiteral("<div style=\"line-height:%1%; color:%2; font-size:%3px;\">%4</div>")
            .arg(QString::number(lineHeightPercent), color.name(), QString::number(pixelSize), escaped));
}

QString plainToolTip(const QString &text)
{
    return Qt::convertFromPlainText(text, Qt::WhiteSpaceNormal);
}

void setPlainToolTip(QWidget *widget, const QString &text)
{
    widget->setToolTip(plainToolTip(text));
    widget->setAccessibleDescription(text);
}

void showPlainToolTip(const QPoint &globalPos, const QString &text, QWidget *widget)
{
    QToolTip::showText(globalPos, plainToolTip(text), widget);
}

QString literalButtonText(QString text)
{
    return text.replace(u'&', QStringLiteral("&&"));
}

} // namespace zorva
