// One line of text painted fast, for views that paint many (cards of a grid): shaped once when it
// fits, cut with an ellipsis at its shaped glyphs when it does not.
#pragma once

#include <QString>

class QFont;
class QPainter;
class QRect;

namespace zorva {

// text on one line in rect (line breaks read as spaces), left-aligned and vertically centred, cut
// with an ellipsis when it is wider than rect, in the painter's pen. Returns what was drawn.
QString drawTextLine(QPainter *p, const QRect &rect, const QFont &font, QString text);

} // namespace zorva
