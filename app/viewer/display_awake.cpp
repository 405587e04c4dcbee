/*
 * Holds off the screen saver over D-Bus while a video plays. setPlaying records the latest wish
 * and sends Inhibit without blocking; the cookie in the answer is kept until release hands it
 * back. Since playback can change while a call is on its way, the answer handler compares the
 * outcome with the current wish and with whether the object still exists.
 */
#include "display_awake.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QLoggingCategory>
#include <QPointer>

namespace zorva {

namespace {

Q_LOGGING_CATEGORY(lcAwake, "zorva.viewer.awake")

const QString kService = QStringLiteral("org.freedesktop.ScreenSaver");
const QString kPath = QStringLiteral("/org/freedesktop/ScreenSaver");
const QString kInterface = QStringLiteral("org.freedesktop.ScreenSaver");

// Ends an inhibition; no answer is awaited.
void sendUnInhibit(const QDBusConnection &bus, uint cookie)
{
    if (cookie == 0)
        return;
    QDBusMessage call =
        QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("UnInhibit"));
    call << cookie;
    bus.send(call);
}

} // namespace

DisplayAwake::DisplayAwake(QObject *parent, QDBusConnection bus) : QObject(parent), m_bus(std::move(bus))
{}

DisplayAwake::~DisplayAwake()
{
    release();
}

void DisplayAwake::setPlaying(bool playing)
{
    m_wanted = playing;
    if (!playing) {
        release();
        return;
    }
    // One cookie or one pending call is enough: the cookie of a second Inhibit would overwrite the
    // first, which could then not be handed back. Play, pause, play during one pending call sends
    // a single Inhibit.
    if (m_cookie != 0 || m_asking || !m_bus.isConnected())
        return;
    QDBusMessage call =
        QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Inhibit"));
    call << QStringLiteral("ZORVA") << QStringLiteral("Playing a video");
    m_asking = true;
    // The watcher is not this object's child: an answer that comes after the page went still has its
    // inhibition released.
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call));
    QPointer<DisplayAwake> self(this);
    QDBusConnection bus = m_bus;
    connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [self, bus](QDBusPendingCallWatcher *w) {
        w->deleteLater();
        const QDBusPendingReply<uint> reply = *w;
        if (reply.isError()) {
            qCDebug(lcAwake) << "the screen saver cannot be held off:" << reply.error().message();
            if (self)
                self->m_asking = false;
            return;
        }
        const uint cookie = reply.value();
        if (!self) {
            sendUnInhibit(bus, cookie);
            return;
        }
        self->m_asking = false;
        // Zero stands for "not held" in this class, so such an answer is dropped and a later play
        // asks again.
        if (cookie == 0)
            return;
        self->m_cookie = cookie;
        emit self->heldChanged(true);
        // The cookie must be stored by now, as release returns early without one. Listeners see
        // true, then false.
        if (!self->m_wanted) // paused while the answer was on its way
            self->release();
    });
}

void DisplayAwake::release()
{
    if (m_cookie == 0)
        return;
    sendUnInhibit(m_bus, m_cookie);
    // Cleared before the signal, so a slot that calls isHeld gets false.
    m_cookie = 0;
    emit heldChanged(false);
}

} // namespace zorva
