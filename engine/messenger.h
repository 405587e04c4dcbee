// Named binary channels between the UI library and the runner, in one process.
//
// Threading: a Messenger lives on the main thread. send() may be called from any thread; the
// handler always runs later on the main thread through the event queue, never inside the caller's
// stack, and the reply callback is delivered the same way.
#pragma once

#include "export.h"

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

namespace zorva::engine {

// Called with the reply bytes; empty bytes mean nobody handled the message.
using BinaryReplyCallback = std::function<void(const QByteArray &reply)>;

// Handed to a message handler. Answer exactly once; further answers are ignored, and a reply that
// is dropped without an answer is sent as the empty (not handled) reply when its last copy dies.
class ZORVA_ENGINE_EXPORT BinaryReply
{
public:
    void operator()(const QByteArray &reply) const;

private:
    friend class Messenger;
    struct State;
    explicit BinaryReply(std::shared_ptr<State> state) : m_state(std::move(state)) {}
    std::shared_ptr<State> m_state;
};

using MessageHandler = std::function<void(const QByteArray &message, const BinaryReply &reply)>;

class ZORVA_ENGINE_EXPORT Messenger : public QObject
{
    Q_OBJECT
public:
    explicit Messenger(QObject *parent = nullptr);
    ~Messenger() override;

    // Installs (or, with an empty handler, removes) the handler of a channel. Replaces any earlier one.
    void setMessageHandler(const QString &channel, MessageHandler handler);
    bool hasHandler(const QString &channel) const;

    void send(const QString &channel, const QByteArray &message, BinaryReplyCallback onReply = {});

private:
    void deliver(const QString &channel, const QByteArray &message, BinaryReplyCallback onReply);

    QHash<QString, std::shared_ptr<MessageHandler>> m_handlers;
};

} // namespace zorva::engine
