/*
 * Builds the labels and pages that the library's sections are put together from. Each function
 * returns widgets parented to the given parent, so Qt's ownership cleans them up, and the caller
 * places them in a layout or stack. Text colours go through colorRule() and are set again on a
 * theme change, while font sizes are fixed at creation.
 */
#include "section_parts.h"

#include "app/shell/helpers.h"
#include "app/shell/icons.h"
#include "app/shell/plain_text.h"
#include "app/shell/spinner.h"

#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

namespace zorva {

QSize ElidedLabel::minimumSizeHint() const
{
    // A plain label asks for the width of its whole text, which would stop a layout from shrinking
    // it. Asking for just the dots lets it get narrow enough to be elided.
    return {fontMetrics().horizontalAdvance(QStringLiteral("...")), QLabel::minimumSizeHint().height()};
}

void ElidedLabel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    // The colour comes from the palette, where Qt's style sheet handling puts the one set by
    // themedLabel(). Alignment is fixed below, so setAlignment() has no effect on this label.
    painter.setPen(palette().color(foregroundRole()));
    const QRect area = contentsRect();
    painter.drawText(area, Qt::AlignLeft | Qt::AlignVCenter,
                     fontMetrics().elidedText(text(), Qt::ElideRight, area.width()));
}

QLabel *themedLabel(const QString &text, int pixelSize, QFont::Weight weight, bool muted, QWidget *parent,
                    bool elided)
{
    QLabel *label = elided ? new ElidedLabel(text, parent) : new PlainLabel(text, parent);
    QFont font = label->font();
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    label->setFont(font);
    onThemeChanged(
        label, [label, muted] { label->setStyleSheet(colorRule(muted ? mutedOf(label) : inkOf(label))); });
    return label;
}

QString colorRule(const QColor &color)
{
    // HexArgb keeps the alpha, which the default name() would drop: 0x14625DF5 becomes #14625df5.
    return QStringLiteral("color: %1; background: transparent;").arg(color.name(QColor::HexArgb));
}

QWidget *centredMessage(const QString &key, const QString &icon, int iconSize, const QStringList &lines,
                        QWidget *parent)
{
    auto *page = new QWidget(parent);
    page->setObjectName(key);
    auto *column = new QVBoxLayout(page);
    column->setSpacing(8);
    column->addStretch();
    auto *glyph = iconLabel(icon, mutedOf(page), iconSize, page);
    onThemeChanged(glyph, [glyph] { glyph->setStyleSheet(colorRule(mutedOf(glyph))); });
    column->addWidget(glyph, 0, Qt::AlignHCenter);
    for (const QString &line : lines) {
        QLabel *text = themedLabel(line, 14, QFont::Normal, true, page);
        text->setAlignment(Qt::AlignCenter);
        text->setWordWrap(true);
        column->addWidget(text);
    }
    column->addStretch();
    return page;
}

ScrollPage scrollPage(const QString &key, QWidget *parent)
{
    auto *scroll = new QScrollArea(parent);
    scroll->setObjectName(key);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    auto *content = new QWidget(scroll);
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(10);
    // The column is set before this call, as QScrollArea requires. setWidget() turns on the
    // content's background filling, so switching it off has to come afterwards.
    scroll->setWidget(content);
    // On the canvas: the scroll area would otherwise paint the base colour behind the content.
    content->setAutoFillBackground(false);
    scroll->viewport()->setAutoFillBackground(false);
    return {scroll, content, column};
}

void clearLayout(QLayout *layout)
{
    // Widgets are deleted at once, not later, so this must not run inside a signal of one of them.
    // For a spacer widget() is null and only the item goes. Widgets inside a nested layout are not
    // deleted.
    while (QLayoutItem *item = layout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
}

QWidget *spinnerPage(const QString &key, QWidget *parent)
{
    auto *page = new QWidget(parent);
    auto *column = new QVBoxLayout(page);
    auto *spinner = new Spinner(36, 3, accent, page);
    spinner->setObjectName(key);
    column->addWidget(spinner, 0, Qt::AlignCenter);
    return page;
}

} // namespace zorva
