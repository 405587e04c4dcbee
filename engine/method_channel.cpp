/*
 * Carries method calls and their replies over a named messenger channel as bytes of the standard
 * method codec. An incoming message is decoded and passed to the installed handler with a
 * MethodResult, which encodes the answer and sends it through the reply it wraps. An outgoing call
 * takes the reverse path: its reply bytes are decoded into a MethodOutcome for a callback or a
 * waiting coroutine.
 */
#include "method_channel.h"

namespace zorva::engine {

void MethodResult::success(const EncodableValue &value)
{
    m_reply(StandardMethodCodec::encodeSuccessEnvelope(value));
}

void MethodResult::error(const std::string &code, const std::string &message, const EncodableValue &details)
{
    m_reply(StandardMethodCodec::encodeErrorEnvelope(code, message, details));
}

void MethodResult::notImplemented()
{
    m_reply(StandardMethodCodec::encodeNotImplemented());
}

MethodChannel::MethodChannel(Messenger *messenger, QString name)
    : m_messenger(messenger), m_name(std::move(name))
{}

void MethodChannel::setMethodCallHandler(MethodCallHandler handler)
{
    if (!handler) {
        m_messenger->setMessageHandler(m_name, {});
        return;
    }
    m_messenger->setMessageHandler(
        m_name, [handler = std::move(handler)](const QByteArray &message, const BinaryReply &reply) {
            auto call = StandardMethodCodec::decodeMethodCall(message);
            // Built before the decode check, so that a malformed message can still be answered
            // with an error.
            auto result = std::make_unique<MethodResult>(reply);
            if (!call) {
                result->error("decode_error", "malformed method call");
                return;
            }
            // The handler takes ownership of the result and may answer after returning, but call
            // is a local here: a late answer must copy what it needs from it.
            handler(*call, std::move(result));
        });
}

void MethodChannel::invokeMethod(const std::string &method, const EncodableValue &arguments,
                                 std::function<void(MethodOutcome)> onOutcome) const
{
    m_messenger->send(m_name, StandardMethodCodec::encodeMethodCall({method, arguments}),
                      [cb = std::move(onOutcome)](const QByteArray &reply) {
                          // Without a callback the reply is dropped undecoded.
                          if (cb)
                              cb(StandardMethodCodec::decodeEnvelope(reply));
                      });
}

void MethodChannel::CallAwaiter::await_suspend(std::coroutine_handle<> handle)
{
    // The awaiter is captured by address and stays alive in the suspended coroutine. The outcome
    // is stored before resuming, because resume() runs on into await_resume() and may destroy the
    // awaiter; nothing may touch members after it.
    m_channel->invokeMethod(m_method, m_arguments, [this, handle](MethodOutcome outcome) {
        m_outcome = std::move(outcome);
        handle.resume();
    });
}

} // namespace zorva::engine
