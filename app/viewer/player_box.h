// The 16:9 box that shows the video with its controls: play and pause, seek bar, volume and full
// screen; a placeholder when there is no player.
#pragma once

#include <QWidget>

class QMediaPlayer;
class QAudioOutput;
class QSlider;
class QToolButton;

namespace zorva {

class VideoSurface;

class PlayerBox : public QWidget
{
    Q_OBJECT
public:
    // player and audio may be null: the box then shows "Playback ready".
    PlayerBox(QMediaPlayer *player, QAudioOutput *audio, QWidget *parent = nullptr);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    QWidget *buildControls();

    QMediaPlayer *m_player;
    QAudioOutput *m_audio;
    QWidget *m_content = nullptr;
    VideoSurface *m_surface = nullptr;
    QSlider *m_seek = nullptr;
    QToolButton *m_play = nullptr;
    bool m_seeking = false;
};

} // namespace zorva
