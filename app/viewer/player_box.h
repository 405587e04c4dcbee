// The 16:9 box that shows the video with its controls: play and pause, seek bar, volume and full
// screen; a placeholder when there is no player. Full screen takes the picture and the controls;
// the controls hide while the mouse rests there.
#pragma once

#include <QWidget>

#include <functional>

class QMediaPlayer;
class QAudioOutput;
class QSlider;
class QTimer;
class QToolButton;

namespace zorva {

class VideoSurface;

class PlayerBox : public QWidget
{
    Q_OBJECT
public:
    // player and audio may be null: the box then shows "Playback ready". seek moves the player (the
    // page's seek); without one the player is moved directly.
    PlayerBox(QMediaPlayer *player, QAudioOutput *audio, std::function<void(qint64)> seek = {},
              QWidget *parent = nullptr);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

    // Full screen: the picture and the controls as a window of their own over the whole screen;
    // Escape, a double click on the picture or the controls' button leave it.
    void setFullScreen(bool on);
    bool isFullScreen() const { return m_fullScreen; }
    // How long the mouse rests in full screen before the controls hide.
    void setControlsHideDelay(int ms);
    // The window that goes full screen (the picture and the controls).
    QWidget *content() const { return m_content; }
    QWidget *controls() const { return m_controls; }

    // The steps of the keys, in milliseconds.
    static constexpr qint64 kShortSeekMs = 5000; // Left, Right
    static constexpr qint64 kLongSeekMs = 10000; // J, L
    static constexpr qint64 kPageSeekMs = 30000; // Page Up, Page Down on the seek bar

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QWidget *buildControls();
    void seekTo(qint64 ms);
    void seekBy(qint64 deltaMs);
    void togglePlay();
    void toggleMute();
    void changeVolume(int deltaPercent);
    bool playerKey(int key);
    void placeControls();
    void wakeControls();
    void restControls();

    QMediaPlayer *m_player;
    QAudioOutput *m_audio;
    std::function<void(qint64)> m_seekFn;
    QWidget *m_content = nullptr;
    VideoSurface *m_surface = nullptr;
    QWidget *m_controls = nullptr;
    QSlider *m_seek = nullptr;
    QSlider *m_level = nullptr;
    QToolButton *m_play = nullptr;
    QToolButton *m_volume = nullptr;
    QToolButton *m_full = nullptr;
    QTimer *m_rest = nullptr;
    bool m_seeking = false;
    bool m_fullScreen = false;
};

} // namespace zorva
