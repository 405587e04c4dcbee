#include "video_surface.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QScreen>
#include <QVideoFrame>
#include <QVideoSink>

namespace zorva {

VideoSurface::VideoSurface(QWidget *parent) : QWidget(parent), m_sink(new QVideoSink(this))
{
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::ClickFocus);
    connect(m_sink, &QVideoSink::videoFrameChanged, this, &VideoSurface::present);
}

void VideoSurface::present(const QVideoFrame &frame)
{
    // An invalid frame (the player stopped or changed source) keeps the last picture. The frame is
    // converted only when it is painted: frames that come faster than the page paints, or while the
    // surface is scrolled out of view, cost nothing.
    if (!frame.isValid())
        return;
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

void VideoSurface::setFullScreen(bool on)
{
    if (on == m_fullScreen)
        return;
    m_fullScreen = on;
    if (on) {
        // The screen's whole area also where no window manager sizes full-screen windows.
        QScreen *screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
        const QRect area = screen ? screen->geometry() : QRect();
        setWindowFlag(Qt::Window, true);
        if (area.isValid())
            setGeometry(area);
        showFullScreen();
        setFocus();
    } else {
        setWindowFlag(Qt::Window, false);
        showNormal();
        show(); // back in its place in the parent's layout
    }
}

void VideoSurface::mouseDoubleClickEvent(QMouseEvent *event)
{
    setFullScreen(!m_fullScreen);
    event->accept();
}

void VideoSurface::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape && m_fullScreen) {
        setFullScreen(false);
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

} // namespace zorva
