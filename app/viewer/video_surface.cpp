#include "video_surface.h"

#include <QMouseEvent>
#include <QPainter>
#include <QVideoFrame>
#include <QVideoSink>

namespace zorva {

VideoSurface::VideoSurface(QWidget *parent) : QWidget(parent), m_sink(new QVideoSink(this))
{
    setAttribute(Qt::WA_OpaquePaintEvent);
    // The player's keys work where the picture has the focus (see PlayerBox).
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(QStringLiteral("Video"));
    setMouseTracking(true); // a resting mouse hides the controls in full screen
    connect(m_sink, &QVideoSink::videoFrameChanged, this, &VideoSurface::present);
}

void VideoSurface::present(const QVideoFrame &frame)
{
    // An invalid frame (the player stopped or changed source) keeps the last picture. The frame is
    // converted only when it is painted: frames that come faster than the page paints, or while the
    // surface is scrolled out of view, cost nothing.
    if (!frame.isValid())
        return;
    if (m_pending.isValid())
        ++m_dropped;
    m_pending = frame;
    update();
}

void VideoSurface::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), Qt::black);
    if (m_pending.isValid()) {
        m_source = m_pending;
        m_pending = QVideoFrame();
        m_converted = false;
        ++m_painted;
    }
    if (!m_source.isValid())
        return;
    const QSize size = m_source.size().scaled(this->size(), Qt::KeepAspectRatio);
    const QRect target(QPoint((width() - size.width()) / 2, (height() - size.height()) / 2), size);
    const qreal ratio = devicePixelRatioF();
    const QSize pixels = (QSizeF(size) * ratio).toSize();
    // Converted and scaled once per frame, straight to the painted size; a resize converts the
    // shown frame again. Formats the scaler does not know go through Qt's own conversion.
    if (!m_converted || m_frame.size() != pixels) {
        if (m_scaler.scale(m_source, pixels, m_frame))
            m_frame.setDevicePixelRatio(ratio);
        else
            m_frame = m_source.toImage();
        m_converted = true;
    }
    if (m_frame.deviceIndependentSize().toSize() == size) {
        p.drawImage(target.topLeft(), m_frame);
    } else {
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.drawImage(target, m_frame);
    }
}

void VideoSurface::mouseDoubleClickEvent(QMouseEvent *event)
{
    emit doubleClicked();
    event->accept();
}

} // namespace zorva
