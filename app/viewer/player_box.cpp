#include "player_box.h"

#include "app/shell/helpers.h"
#include "app/shell/icons.h"
#include "app/shell/plain_text.h"
#include "video_surface.h"

#include <QAudioOutput>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMediaPlayer>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QSlider>
#include <QStyleOptionSlider>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>

namespace zorva {

namespace {
constexpr double kAspect = 16.0 / 9.0;
constexpr int kDefaultHideDelayMs = 2500;

// A slider that leaves the mouse wheel to the page: a page scrolled past the player must not seek
// or change the volume on the way. A press on its groove puts the handle under the mouse first,
// so a click goes to that point and a drag goes on from there.
class PlayerSlider : public QSlider
{
public:
    using QSlider::QSlider;

protected:
    void wheelEvent(QWheelEvent *event) override { event->ignore(); }
    void mousePressEvent(QMouseEvent *event) override
    {
        if (event->button() == Qt::LeftButton && orientation() == Qt::Horizontal) {
            QStyleOptionSlider option;
            initStyleOption(&option);
            const QRect handle =
                style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, this);
            const QPoint at = event->position().toPoint();
            if (!handle.contains(at)) {
                const QRect groove =
                    style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderGroove, this);
                const int span = groove.width() - handle.width();
                const int x = at.x() - groove.x() - handle.width() / 2;
                setSliderPosition(
                    QStyle::sliderValueFromPosition(minimum(), maximum(), x, span, option.upsideDown));
            }
        }
        QSlider::mousePressEvent(event);
    }
};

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

void setLook(QToolButton *button, const QString &icon, const QString &tip)
{
    button->setIcon(materialIcon(icon, Qt::white, 22));
    button->setToolTip(tip);
    button->setAccessibleName(tip);
}
} // namespace

PlayerBox::PlayerBox(QMediaPlayer *player, QAudioOutput *audio, std::function<void(qint64)> seek,
                     QWidget *parent)
    : QWidget(parent), m_player(player), m_audio(audio), m_seekFn(std::move(seek))
{
    setObjectName(QStringLiteral("playerBox"));
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    // The box itself has no layout: a layout would stand in for its height-for-width towards the
    // page's column. Its content fills it.
    m_content = new QWidget(this);
    m_content->setObjectName(QStringLiteral("playerContent"));
    m_content->setAccessibleName(QStringLiteral("Video player"));
    auto *column = new QVBoxLayout(m_content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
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
    connect(m_surface, &VideoSurface::doubleClicked, this, [this] { setFullScreen(!m_fullScreen); });
    column->addWidget(m_surface, 1);
    m_controls = buildControls();
    column->addWidget(m_controls);
    m_rest = new QTimer(this);
    m_rest->setSingleShot(true);
    m_rest->setInterval(kDefaultHideDelayMs);
    connect(m_rest, &QTimer::timeout, this, &PlayerBox::restControls);
    m_content->installEventFilter(this);
    m_surface->installEventFilter(this);
}

QWidget *PlayerBox::buildControls()
{
    auto *bar = new QWidget(m_content);
    bar->setObjectName(QStringLiteral("playerControls"));
    bar->setAttribute(Qt::WA_StyledBackground);
    auto *row = new QHBoxLayout(bar);
    row->setContentsMargins(8, 2, 8, 4);
    m_play = controlButton(QStringLiteral("playPauseBtn"), QStringLiteral("Pause"), bar);
    m_play->setIcon(materialIcon(QStringLiteral("pause"), Qt::white, 22));
    connect(m_play, &QToolButton::clicked, this, &PlayerBox::togglePlay);
    connect(m_player, &QMediaPlayer::playbackStateChanged, this, [this](QMediaPlayer::PlaybackState state) {
        const bool playing = state == QMediaPlayer::PlayingState;
        setLook(m_play, playing ? QStringLiteral("pause") : QStringLiteral("play_arrow"),
                playing ? QStringLiteral("Pause") : QStringLiteral("Play"));
    });
    row->addWidget(m_play);

    auto *time = new PlainLabel(bar);
    time->setObjectName(QStringLiteral("playerTime"));
    time->setStyleSheet(QStringLiteral("color: white; font-size: 12px;"));
    m_seek = new PlayerSlider(Qt::Horizontal, bar);
    m_seek->setObjectName(QStringLiteral("seekBar"));
    m_seek->setAccessibleName(QStringLiteral("Seek"));
    m_seek->setFocusPolicy(Qt::StrongFocus);
    m_seek->setSingleStep(int(kShortSeekMs));
    m_seek->setPageStep(int(kPageSeekMs));
    connect(m_player, &QMediaPlayer::durationChanged, m_seek,
            [this](qint64 d) { m_seek->setRange(0, int(d)); });
    connect(m_player, &QMediaPlayer::positionChanged, this, [this, time](qint64 p) {
        if (!m_seeking)
            m_seek->setValue(int(p));
        time->setText(_dur(p) + QStringLiteral(" / ") + _dur(m_player->duration()));
    });
    connect(m_seek, &QSlider::sliderPressed, this, [this] { m_seeking = true; });
    connect(m_seek, &QSlider::sliderReleased, this, [this] {
        m_seeking = false;
        seekTo(m_seek->value());
    });
    // The keys (arrows, Home, End, Page Up, Page Down) seek at once; a drag seeks when let go.
    connect(m_seek, &QAbstractSlider::actionTriggered, this, [this](int action) {
        if (action != QAbstractSlider::SliderMove && action != QAbstractSlider::SliderNoAction)
            seekTo(m_seek->sliderPosition());
    });
    row->addWidget(m_seek, 1);
    row->addWidget(time);

    m_volume = controlButton(QStringLiteral("muteBtn"), QStringLiteral("Mute"), bar);
    m_volume->setIcon(materialIcon(QStringLiteral("volume_up"), Qt::white, 22));
    connect(m_volume, &QToolButton::clicked, this, &PlayerBox::toggleMute);
    row->addWidget(m_volume);
    m_level = new PlayerSlider(Qt::Horizontal, bar);
    m_level->setObjectName(QStringLiteral("volumeSlider"));
    m_level->setAccessibleName(QStringLiteral("Volume"));
    m_level->setRange(0, 100);
    m_level->setValue(m_audio ? qRound(m_audio->volume() * 100) : 100);
    m_level->setFixedWidth(80);
    connect(m_level, &QSlider::valueChanged, this, [this](int v) {
        if (m_audio)
            m_audio->setVolume(float(v) / 100.0f);
    });
    row->addWidget(m_level);
    m_full = controlButton(QStringLiteral("fullScreenBtn"), QStringLiteral("Full screen"), bar);
    m_full->setIcon(materialIcon(QStringLiteral("fullscreen"), Qt::white, 22));
    connect(m_full, &QToolButton::clicked, this, [this] { setFullScreen(!m_fullScreen); });
    row->addWidget(m_full);
    return bar;
}

void PlayerBox::seekTo(qint64 ms)
{
    const qint64 to = std::clamp<qint64>(ms, 0, std::max(0, m_seek->maximum()));
    if (!m_seeking)
        m_seek->setValue(int(to)); // the next key goes on from here, before the player answers
    if (m_seekFn)
        m_seekFn(to);
    else
        m_player->setPosition(to);
}

void PlayerBox::seekBy(qint64 deltaMs)
{
    seekTo(m_seek->value() + deltaMs);
}

void PlayerBox::togglePlay()
{
    if (m_player->playbackState() == QMediaPlayer::PlayingState)
        m_player->pause();
    else
        m_player->play();
}

void PlayerBox::toggleMute()
{
    if (!m_audio)
        return;
    m_audio->setMuted(!m_audio->isMuted());
    setLook(m_volume, m_audio->isMuted() ? QStringLiteral("volume_off") : QStringLiteral("volume_up"),
            m_audio->isMuted() ? QStringLiteral("Unmute") : QStringLiteral("Mute"));
}

void PlayerBox::changeVolume(int deltaPercent)
{
    m_level->setValue(m_level->value() + deltaPercent);
}

// The player's usual keys where the picture or the controls have the focus and did not use the key.
bool PlayerBox::playerKey(int key)
{
    switch (key) {
    case Qt::Key_Space:
    case Qt::Key_K:
        togglePlay();
        return true;
    case Qt::Key_Left:
        seekBy(-kShortSeekMs);
        return true;
    case Qt::Key_Right:
        seekBy(kShortSeekMs);
        return true;
    case Qt::Key_J:
        seekBy(-kLongSeekMs);
        return true;
    case Qt::Key_L:
        seekBy(kLongSeekMs);
        return true;
    case Qt::Key_Home:
        seekTo(0);
        return true;
    case Qt::Key_End:
        seekTo(m_seek->maximum());
        return true;
    case Qt::Key_Up:
        changeVolume(5);
        return true;
    case Qt::Key_Down:
        changeVolume(-5);
        return true;
    case Qt::Key_M:
        toggleMute();
        return true;
    case Qt::Key_F:
        setFullScreen(!m_fullScreen);
        return true;
    case Qt::Key_Escape:
        if (!m_fullScreen)
            return false;
        setFullScreen(false);
        return true;
    default:
        return false;
    }
}

void PlayerBox::setControlsHideDelay(int ms)
{
    if (m_rest)
        m_rest->setInterval(ms);
}

void PlayerBox::setFullScreen(bool on)
{
    if (on == m_fullScreen || !m_surface)
        return;
    m_fullScreen = on;
    auto *column = static_cast<QVBoxLayout *>(m_content->layout());
    if (on) {
        // The controls float over the bottom of the picture, on a dark band.
        column->removeWidget(m_controls);
        m_controls->setStyleSheet(QStringLiteral("#playerControls { background: rgba(0, 0, 0, 150); }"));
        // The screen's whole area also where no window manager sizes full-screen windows.
        QScreen *screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
        const QRect area = screen ? screen->geometry() : QRect();
        m_content->setWindowFlag(Qt::Window, true);
        if (area.isValid())
            m_content->setGeometry(area);
        m_content->showFullScreen();
        placeControls();
        m_surface->setFocus();
        wakeControls();
    } else {
        m_rest->stop();
        m_content->unsetCursor();
        m_controls->setStyleSheet(QString());
        column->addWidget(m_controls);
        m_controls->show();
        m_content->setWindowFlag(Qt::Window, false);
        m_content->showNormal();
        m_content->setGeometry(rect());
        m_content->show(); // back in the box
    }
    setLook(m_full, on ? QStringLiteral("fullscreen_exit") : QStringLiteral("fullscreen"),
            on ? QStringLiteral("Exit full screen") : QStringLiteral("Full screen"));
}

void PlayerBox::placeControls()
{
    const int h = m_controls->sizeHint().height();
    m_controls->setGeometry(0, m_content->height() - h, m_content->width(), h);
    m_controls->raise();
}

void PlayerBox::wakeControls()
{
    m_controls->show();
    m_content->unsetCursor();
    if (m_fullScreen)
        m_rest->start();
}

void PlayerBox::restControls()
{
    if (!m_fullScreen)
        return;
    // Not while the mouse is on the controls or drags the seek bar.
    if (m_seeking || m_controls->underMouse()) {
        m_rest->start();
        return;
    }
    m_controls->hide();
    m_content->setCursor(Qt::BlankCursor);
}

bool PlayerBox::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::MouseMove:
        if (m_fullScreen)
            wakeControls();
        break;
    case QEvent::Resize:
        if (watched == m_content && m_fullScreen)
            placeControls();
        break;
    case QEvent::KeyPress:
        if (watched == m_content) {
            if (m_fullScreen)
                wakeControls();
            if (playerKey(static_cast<QKeyEvent *>(event)->key()))
                return true;
        }
        break;
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

void PlayerBox::resizeEvent(QResizeEvent *)
{
    if (!m_fullScreen)
        m_content->setGeometry(rect());
}

QSize PlayerBox::sizeHint() const
{
    return {640, heightForWidth(640)};
}

int PlayerBox::heightForWidth(int width) const
{
    return int(width / kAspect);
}

void PlayerBox::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath box;
    box.addRoundedRect(QRectF(rect()), 12, 12);
    p.fillPath(box, studioDark);
}

} // namespace zorva
