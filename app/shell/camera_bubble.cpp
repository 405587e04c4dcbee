/*
 * Paints a round badge in layers: a full-size disc in the ring colour, a gradient disc 3 pixels
 * smaller on every side, then the camera glyph. The size is fixed at construction; setRing changes
 * the colour and schedules a repaint.
 */
#include "camera_bubble.h"
#include "icons.h"

#include <QLinearGradient>
#include <QPainter>

namespace zorva {

CameraBubble::CameraBubble(int diameter, const QColor &ring, QWidget *parent)
    : QWidget(parent), m_diameter(diameter), m_ring(ring)
{
    setFixedSize(diameter, diameter);
    setAttribute(Qt::WA_TranslucentBackground);
}

void CameraBubble::setRing(const QColor &ring)
{
    m_ring = ring;
    update();
}

void CameraBubble::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF outer(0, 0, m_diameter, m_diameter);
    p.setPen(Qt::NoPen);
    p.setBrush(m_ring);
    p.drawEllipse(outer);

    const QRectF inner = outer.adjusted(3, 3, -3, -3);
    QLinearGradient gradient(inner.topLeft(), inner.bottomRight());
    gradient.setColorAt(0, accent);
    gradient.setColorAt(1, deepAccent);
    p.setBrush(gradient);
    p.drawEllipse(inner);

    // The glyph grows with the disc, rounded down: a diameter of 64 gives 26.
    const int iconSize = int(m_diameter * 0.42);
    p.setFont(iconFont(iconSize));
    p.setPen(Qt::white);
    p.drawText(outer, Qt::AlignCenter, iconText(QStringLiteral("videocam")));
}

} // namespace zorva
