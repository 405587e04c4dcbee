/*
 * Paints an arc that a timer turns; the timer runs only between the show and hide events, so a
 * hidden spinner asks for no repaints.
 */
#include "spinner.h"

#include <QPainter>

namespace zorva {

Spinner::Spinner(int size, int stroke, const QColor &color, QWidget *parent)
    : QWidget(parent), m_stroke(stroke), m_color(color)
{
    setObjectName(QStringLiteral("spinner"));
    setFixedSize(size, size);
    setAttribute(Qt::WA_TranslucentBackground);
    m_timer.setInterval(16);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        // 8 degrees per 16 ms tick: a full turn takes 45 ticks, about 0.72 seconds.
        m_angle = (m_angle + 8) % 360;
        update();
    });
}

void Spinner::setColor(const QColor &color)
{
    m_color = color;
    update();
}

void Spinner::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(m_color, m_stroke);
    pen.setCapStyle(Qt::RoundCap);
    p.setPen(pen);
    const qreal inset = m_stroke / 2.0;
    // Angles are in sixteenths of a degree and grow counterclockwise, so the negated start turns
    // the ring clockwise.
    p.drawArc(QRectF(rect()).adjusted(inset, inset, -inset, -inset), -m_angle * 16, 270 * 16);
}

void Spinner::showEvent(QShowEvent *)
{
    m_timer.start();
}

void Spinner::hideEvent(QHideEvent *)
{
    m_timer.stop();
}

} // namespace zorva
