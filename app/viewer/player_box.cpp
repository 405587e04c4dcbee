/*
 * Shows a 16:9 dark rounded box that holds either a video surface above a bar of controls or,
 * without a player, a short placeholder. The constructor picks between the two; the controls are
 * built only when there is a player, so their handlers use it without a check. Clicks and slider
 * moves send commands to the player, and its signals then bring the play icon, seek bar and time
 * text up to date. The audio output may be missing, so it is tested before each use.
 */
#include "player_box.h"

#include "app/shell/helpers.h"
#include "app/shell/icons.h"
#include "app/shell/plain_text.h"
#include "video_surface.h"

#include <QAudioOutput>
#include <QHBoxLayout>
#include <QLabel>
#include <QMediaPlayer>
#include <QPainter>
#include <QPainterPath>
#include <QSlider>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWheelEvent>

namespace zorva {

namespace {
constexpr double kAspect = 16.0 / 9.0;

// A slider that leaves the mouse wheel to the page: a page scrolled past the player must not seek
// or change the volume on the way.
class PlayerSlider : public QSlider
{
public:
    using QSlider::QSlider;

protected:
    // An ignored wheel event goes on to the parent widget, which lets the surrounding page scroll.
    void wheelEvent(QWheelEvent *event) override { event->ignore(); }
};

// The tip doubles as the accessible name because an icon alone gives a screen reader nothing to
// say.
QToolButton *controlButton(const QString &key, const QString &tip, QWidget *parent)
{
    auto *b = new QToolButton(parent);
    b->setObjectName(key);
    b->setToolTip(tip);
    b->setAccessibleName(tip);
    b->setIconSize(QSize(22, 22));
    b->setCursor(Qt::PointingHandCursor);
    b->setStyleSheet(QStringLiteral("QToolButton { border: none; padding: 4px; }"));
    return b;
}
} // namespace

PlayerBox::PlayerBox(QMediaPlayer *player, QAudioOutput *audio, QWidget *parent)
    : QWidget(parent), m_player(player), m_audio(audio)
{
    setObjectName(QStringLiteral("playerBox"));
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    // The box itself has no layout: a layout would stand in for its height-for-width towards the
    // page's column. Its content fills it.
    m_content = new QWidget(this);
    auto *column = new QVBoxLayout(m_content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // Without a player the surface and the control pointers stay null, so code outside the
    // controls' handlers must not assume them.
    if (!m_player) {
        column->addStretch();
        column->addWidget(iconLabel(QStringLiteral("play_circle"), Qt::white, 64, m_content), 0,
                          Qt::AlignHCenter);
        auto *ready = new PlainLabel(QStringLiteral("Playback ready"), m_content);
        ready->setObjectName(QStringLiteral("playbackReady"));
        ready->setStyleSheet(QStringLiteral("color: white; font-size: 15px;"));
        column->addWidget(ready, 0, Qt::AlignHCenter);
        column->addStretch();
        return;
    }
    m_surface = new VideoSurface(m_content);
    m_surface->setObjectName(QStringLiteral("videoSurface"));
    m_player->setVideoSink(m_surface->videoSink());
    column->addWidget(m_surface, 1);
    column->addWidget(buildControls());
}

QWidget *PlayerBox::buildControls()
{
    auto *bar = new QWidget(m_content);
    bar->setObjectName(QStringLiteral("playerControls"));
    auto *row = new QHBoxLayout(bar);
    row->setContentsMargins(8, 2, 8, 4);
    m_play = controlButton(QStringLiteral("playPauseBtn"), QStringLiteral("Pause"), bar);
    m_play->setIcon(materialIcon(QStringLiteral("pause"), Qt::white, 22));
    connect(m_play, &QToolButton::clicked, this, [this] {
        if (m_player->playbackState() == QMediaPlayer::PlayingState)
            m_player->pause();
        else
            m_player->play();
    });
    // The icon follows the player's state and not the click, so it also changes when playback
    // stops at the end or is controlled from elsewhere.
    connect(m_player, &QMediaPlayer::playbackStateChanged, this, [this](QMediaPlayer::PlaybackState state) {
        const bool playing = state == QMediaPlayer::PlayingState;
        m_play->setIcon(
            materialIcon(playing ? QStringLiteral("pause") : QStringLiteral("play_arrow"), Qt::white, 22));
        m_play->setToolTip(playing ? QStringLiteral("Pause") : QStringLiteral("Play"));
        m_play->setAccessibleName(m_play->toolTip());
    });
    row->addWidget(m_play);

    auto *time = new PlainLabel(bar);
    time->setObjectName(QStringLiteral("playerTime"));
    time->setStyleSheet(QStringLiteral("color: white; font-size: 12px;"));
    m_seek = new PlayerSlider(Qt::Horizontal, bar);
    m_seek->setObjectName(QStringLiteral("seekBar"));
    m_seek->setAccessibleName(QStringLiteral("Seek"));
    // The seek bar counts in milliseconds, so its value can go to the player unscaled: a 90-second
    // video gives a range of 0 to 90000.
    connect(m_player, &QMediaPlayer::durationChanged, m_seek,
            [this](qint64 d) { m_seek->setRange(0, int(d)); });
    connect(m_player, &QMediaPlayer::positionChanged, this, [this, time](qint64 p) {
        // While the handle is held, the running position must not pull it away from the pointer;
        // the time text goes on updating.
        if (!m_seeking)
            m_seek->setValue(int(p));
        time->setText(_dur(p) + QStringLiteral(" / ") + _dur(m_player->duration()));
    });
    connect(m_seek, &QSlider::sliderPressed, this, [this] { m_seeking = true; });
    // The seek happens once, on release; dragging alone does not move the player.
    connect(m_seek, &QSlider::sliderReleased, this, [this] {
        m_seeking = false;
        m_player->setPosition(m_seek->value());
    });
    row->addWidget(m_seek, 1);
    row->addWidget(time);

    auto *volume = controlButton(QStringLiteral("muteBtn"), QStringLiteral("Mute"), bar);
    volume->setIcon(materialIcon(QStringLiteral("volume_up"), Qt::white, 22));
    connect(volume, &QToolButton::clicked, this, [this, volume] {
        if (!m_audio)
            return;
        m_audio->setMuted(!m_audio->isMuted());
        volume->setIcon(materialIcon(
            m_audio->isMuted() ? QStringLiteral("volume_off") : QStringLiteral("volume_up"), Qt::white, 22));
        volume->setToolTip(m_audio->isMuted() ? QStringLiteral("Unmute") : QStringLiteral("Mute"));
    });
    row->addWidget(volume);
    auto *level = new PlayerSlider(Qt::Horizontal, bar);
    level->setObjectName(QStringLiteral("volumeSlider"));
    level->setAccessibleName(QStringLiteral("Volume"));
    level->setRange(0, 100);
    // The output's volume runs from 0 to 1 and the slider from 0 to 100, so 0.35 shows as 35. The
    // value is set before valueChanged is connected, so the rounded figure is not written back to
    // the output.
    level->setValue(m_audio ? qRound(m_audio->volume() * 100) : 100);
    level->setFixedWidth(80);
    connect(level, &QSlider::valueChanged, this, [this](int v) {
        if (m_audio)
            m_audio->setVolume(float(v) / 100.0f);
    });
    row->addWidget(level);
    auto *full = controlButton(QStringLiteral("fullScreenBtn"), QStringLiteral("Full screen"), bar);
    full->setIcon(materialIcon(QStringLiteral("fullscreen"), Qt::white, 22));
    connect(full, &QToolButton::clicked, this,
            [this] { m_surface->setFullScreen(!m_surface->isFullScreen()); });
    row->addWidget(full);
    return bar;
}

void PlayerBox::resizeEvent(QResizeEvent *)
{
    // With no layout on the box, this is what keeps the content as large as the box.
    m_content->setGeometry(rect());
}

QSize PlayerBox::sizeHint() const
{
    return {640, heightForWidth(640)};
}

int PlayerBox::heightForWidth(int width) const
{
    // Truncates to whole pixels: 640 wide gives 360, 100 wide gives 56.
    return int(width / kAspect);
}

// Paints the dark ground behind the content; the placeholder and the controls draw white on it.
void PlayerBox::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath box;
    box.addRoundedRect(QRectF(rect()), 12, 12);
    p.fillPath(box, studioDark);
}

} // namespace zorva
