/*
 * Carries a message to its channel's handler and the reply back, each by a queued call on the
 * messenger. send() posts deliver(), which puts the callback into a shared State. The handler
 * answers through BinaryReply; the first answer, or else the State's destruction, posts the
 * callback.
 */
#include "messenger.h"

#include <QMetaObject>
#include <QPointer>

#include <atomic>

namespace zorva::engine {

struct BinaryReply::State
{
    QPointer<Messenger> messenger;
    BinaryReplyCallback onReply;
    std::atomic_bool answered{false};

    void answer(const QByteArray &reply)
    {
        // exchange() lets one caller through, so onReply is moved from once, and the destructor's
        // empty answer after a real one stops here.
        if (answered.exchange(true) || !onReply || !messenger)
            return;
        // The reply, too, arrives through the event queue.
        QMetaObject::invokeMethod(
            messenger.data(), [cb = std::move(onReply), reply] { cb(reply); }, Qt::QueuedConnection);
    }

    ~State() { answer(QByteArray()); }
};

void BinaryReply::operator()(const QByteArray &reply) const
{
    m_state->answer(reply);
}

Messenger::Messenger(QObject *parent) : QObject(parent)
{}

Messenger::~Messenger() = default;

void Messenger::setMessageHandler(const QString &channel, MessageHandler handler)
{
    if (handler)
        m_handlers.insert(channel, std::make_shared<MessageHandler>(std::move(handler)));
    else
        m_handlers.remove(channel);
}

bool Messenger::hasHandler(const QString &channel) const
{
    return m_handlers.contains(channel);
}

void Messenger::send(const QString &channel, const QByteArray &message, BinaryReplyCallback onReply)
{
    QMetaObject::invokeMethod(
        this,
        [this, channel, message, cb = std::move(onReply)]() mutable {
            deliver(channel, message, std::move(cb));
        },
        Qt::QueuedConnection);
}

// The handler is looked up here, not in send(), so one installed while the message was queued
// still receives it.
void Messenger::deliver(const QString &channel, const QByteArray &message, BinaryReplyCallback onReply)
{
    auto state = std::make_shared<BinaryReply::State>();
    state->messenger = this;
    state->onReply = std::move(onReply);
    // Copies of reply share the state, so a handler may keep one and answer after deliver()
    // returns.
    BinaryReply reply(std::move(state));

    // Keep the handler alive while it runs even if it replaces itself.
    const auto handler = m_handlers.value(channel);
    if (handler)
        (*handler)(message, reply);
    // Without a handler the reply goes out empty when its state is released.
}

} // namespace zorva::engine
