// Method calls over a named messenger channel, encoded with the standard method codec.
#pragma once

#include "export.h"
#include "messenger.h"
#include "standard_codec.h"

#include <coroutine>
#include <functional>
#include <memory>

namespace zorva::engine {

// The handler's side of one call: answer with exactly one of success, error or notImplemented.
// Later answers are ignored; a result destroyed unanswered answers not-implemented.
class ZORVA_ENGINE_EXPORT MethodResult
{
public:
    explicit MethodResult(BinaryReply reply) : m_reply(std::move(reply)) {}

    void success(const EncodableValue &value = {});
    // An empty message travels as null.
    void error(const std::string &code, const std::string &message = {}, const EncodableValue &details = {});
    void notImplemented();

private:
    BinaryReply m_reply;
};

using MethodCallHandler = std::function<void(const MethodCall &call, std::unique_ptr<MethodResult> result)>;

class ZORVA_ENGINE_EXPORT MethodChannel
{
public:
    MethodChannel(Messenger *messenger, QString name);

    const QString &name() const { return m_name; }

    // Installs the handler (an empty one removes it).
    void setMethodCallHandler(MethodCallHandler handler);

    // Calls a method on the other side; onOutcome runs later on the main thread.
    void invokeMethod(const std::string &method, const EncodableValue &arguments,
                      std::function<void(MethodOutcome)> onOutcome) const;

    // The same as an awaitable: `MethodOutcome o = co_await channel.call("probe");`
    class CallAwaiter
    {
    public:
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> handle);
        MethodOutcome await_resume() { return std::move(m_outcome); }

    private:
        friend class MethodChannel;
        CallAwaiter(const MethodChannel *channel, std::string method, EncodableValue arguments)
            : m_channel(channel), m_method(std::move(method)), m_arguments(std::move(arguments))
        {}
        const MethodChannel *m_channel;
        std::string m_method;
        EncodableValue m_arguments;
        MethodOutcome m_outcome;
    };
    // No default argument: it would be built in the caller's co_await expression, where GCC 12
    // destroys such temporaries twice.
    CallAwaiter call(std::string method, EncodableValue arguments) const
    {
        return CallAwaiter(this, std::move(method), std::move(arguments));
    }
    CallAwaiter call(std::string method) const
    {
        return CallAwaiter(this, std::move(method), EncodableValue());
    }

private:
    Messenger *m_messenger;
    QString m_name;
};

} // namespace zorva::engine
