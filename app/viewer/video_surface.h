// The picture of the player: a plain widget that paints the frames of a video sink, kept to the
// frame's aspect ratio on black. It makes no native window (unlike a video widget), so it shows,
// hides and stacks like any other widget, and the player never waits on a window system surface.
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

    // Full screen as a window of its own; Escape, a double click or the same call returns it to its
    // place (a double click also enters it).
    void setFullScreen(bool on);
    bool isFullScreen() const { return m_fullScreen; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;

private:
    void present(const QVideoFrame &frame);

    QVideoSink *m_sink;
    QVideoFrame m_pending; // arrived, not painted yet
    QVideoFrame m_source;  // the frame shown, kept to convert again when the size changes
    bool m_converted = false;
    FrameScaler m_scaler;
    QImage m_frame;
    bool m_fullScreen = false;
};

} // namespace zorva
