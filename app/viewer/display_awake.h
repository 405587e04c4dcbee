// Keeps the display awake while a video plays. On the Linux desktop that is an inhibition of the
// screen saver through the freedesktop ScreenSaver service on the session bus, held from play until
// pause, stop or the page's end. Where there is no bus or no such service, nothing happens.
#pragma once

#include <QDBusConnection>
#include <QObject>

namespace zorva {

class DisplayAwake : public QObject
{
    Q_OBJECT
public:
    explicit DisplayAwake(QObject *parent = nullptr, QDBusConnection bus = QDBusConnection::sessionBus());
    ~DisplayAwake() override;

    // Playing: the display is to stay awake. The calls to the service do not wait for its answers.
    void setPlaying(bool playing);
    // The service has granted an inhibition that is not released yet.
    bool isHeld() const { return m_cookie != 0; }

signals:
    void heldChanged(bool held);

private:
    void release();

    QDBusConnection m_bus;
    bool m_wanted = false;
    bool m_asking = false; // an Inhibit call is on its way
    uint m_cookie = 0;
};

} // namespace zorva
