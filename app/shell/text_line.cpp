#include "text_line.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QTextLayout>

namespace zorva {

QString drawTextLine(QPainter *p, const QRect &rect, const QFont &font, QString text)
{
    text.replace(QLatin1Char('\n'), QLatin1Char(' ')).replace(QLatin1Char('\r'), QLatin1Char(' '));
    // Shaping is the costly part: no more characters are shaped than could ever show (no glyph of a
    // legible font is narrower than 2 pixels), so a title of a megabyte costs what a long one does.
    const qsizetype cap = rect.width() / 2 + 1;
    const bool truncated = text.size() > cap;
    if (truncated) {
        text.truncate(cap);
        if (text.back().isHighSurrogate())
            text.chop(1);
    }
    const auto layOut = [&font](QTextLayout &layout) {
        QTextOption option;
        option.setWrapMode(QTextOption::NoWrap);
        layout.setFont(font);
        layout.setTextOption(option);
        layout.setCacheEnabled(true); // keeps the shaped glyphs for measuring and drawing
        layout.beginLayout();
        QTextLine line = layout.createLine();
        layout.endLayout();
        return line;
    };
    const auto drawAt = [p, &rect](QTextLayout &layout, const QTextLine &line) {
        layout.draw(p, QPointF(rect.left(), rect.top() + (rect.height() - line.height()) / 2));
    };
    QTextLayout layout(text);
    const QTextLine line = layOut(layout);
    if (!truncated && line.naturalTextWidth() <= rect.width()) {
        drawAt(layout, line);
        return text;
    }
    if (text.isRightToLeft()) { // where the cut lands on screen is for Qt's own eliding to work out
        // A shortened text ends in an ellipsis even where what is left would fit.
        const QString whole = truncated ? text + QChar(0x2026) : text;
        const QString elided = QFontMetrics(font).elidedText(whole, Qt::ElideRight, rect.width());
        const QFont before = p->font();
        p->setFont(font);
        p->drawText(rect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, elided);
        p->setFont(before);
        return elided;
    }
    // Cut where the shaped glyphs leave room for the ellipsis; only the part kept is shaped again.
    const QString ellipsis(QChar(0x2026));
    const qreal room = rect.width() - QFontMetricsF(font).horizontalAdvance(ellipsis);
    int cut = line.xToCursor(room, QTextLine::CursorBetweenCharacters);
    while (cut > 0 && line.cursorToX(cut) > room)
        cut = layout.previousCursorPosition(cut);
    const QString shown = text.left(cut) + ellipsis;
    QTextLayout elided(shown);
    drawAt(elided, layOut(elided));
    return shown;
}

} // namespace zorva
