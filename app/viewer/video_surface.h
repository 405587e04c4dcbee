// The picture of the player: a plain widget that paints the frames of a video sink, kept to the
// frame's aspect ratio on black. It makes no native window (unlike a video widget), so it shows,
// hides, stacks and goes full screen with the player's controls like any other widget, and the
// player never waits on a window system surface.
#pragma once

#include "frame_scaler.h"

#include <QImage>
#include <QVideoFrame>
#include <QWidget>

class QVideoSink;

namespace zorva {

class VideoSurface : public QWidget
{
    Q_OBJECT
public:
    explicit VideoSurface(QWidget *parent = nullptr);

    QVideoSink *videoSink() const { return m_sink; }
    // The last picture painted, at the size it was painted (null before the first frame).
    const QImage &frame() const { return m_frame; }
    // Frames the sink handed over that were painted, and those a newer frame replaced before they
    // were (the player ran ahead of the page's paints, or the surface was out of view).
    quint64 framesPainted() const { return m_painted; }
    quint64 framesDropped() const { return m_dropped; }

signals:
    // A double click: the player enters or leaves full screen.
    void doubleClicked();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;

private:
    void present(const QVideoFrame &frame);

    QVideoSink *m_sink;
    QVideoFrame m_pending; // arrived, not painted yet
    QVideoFrame m_source;  // the frame shown, kept to convert again when the size changes
    bool m_converted = false;
    FrameScaler m_scaler;
    QImage m_frame;
    quint64 m_painted = 0;
    quint64 m_dropped = 0;
};

} // namespace zorva
