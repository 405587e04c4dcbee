/*
 * Paints a checkable button as a track with a thumb; QAbstractButton handles clicks and the
 * checked state, which painting only reads.
 */
#include "toggle_switch.h"

#include <QPainter>

namespace zorva {

ToggleSwitch::ToggleSwitch(QWidget *parent, const QColor &onColor) : QAbstractButton(parent), m_on(onColor)
{
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setFixedSize(sizeHint());
}

void ToggleSwitch::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setOpacity(isEnabled() ? 1.0 : 0.45);
    const QRectF track = QRectF(rect()).adjusted(1, 3, -1, -3);
    p.setPen(Qt::NoPen);
    p.setBrush(isChecked() ? m_on : QColor(0x5A, 0x5D, 0x66));
    p.drawRoundedRect(track, track.height() / 2, track.height() / 2);
    // At 46 by 26 the thumb is 22 across and sits at x = 2 when off, 22 when on.
    const qreal d = height() - 4;
    const qreal x = isChecked() ? width() - d - 2 : 2;
    p.setBrush(Qt::white);
    p.drawEllipse(QRectF(x, 2, d, d));
}

} // namespace zorva
