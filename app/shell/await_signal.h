// Waits in a coroutine for one emission of a signal, or for the sender's end.
//
//     auto args = co_await awaitSignal(dialog, &QDialog::finished);   // std::optional<std::tuple<int>>
//     if (!args)
//         co_return;   // the dialog was destroyed before it finished
//
// A signal resumes the coroutine through the event queue, never inside the emitter's stack. The
// sender's destruction resumes it at once (nothing can be queued on a dead object): a coroutine
// never waits forever on something that is gone, and its frame is always released. Code after the
// wait must check its ScreenGuard, as after any wait.
#pragma once

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QPointer>

#include <coroutine>
#include <memory>
#include <optional>
#include <tuple>
#include <type_traits>

namespace zorva {

template <typename Sender, typename... Args> class SignalAwaiter
{
public:
    using Result = std::optional<std::tuple<std::decay_t<Args>...>>;

    SignalAwaiter(Sender *sender, void (Sender::*signal)(Args...)) : m_sender(sender), m_signal(signal) {}

    bool await_ready() const noexcept { return !m_sender; }

    void await_suspend(std::coroutine_handle<> handle)
    {
        auto state = std::make_shared<State>();
        state->handle = handle;
        m_state = state;
        state->onSignal = QObject::connect(m_sender.data(), m_signal, m_sender.data(), [state](Args... args) {
            if (state->done)
                return;
            state->done = true;
            QObject::disconnect(state->onSignal);
            QObject::disconnect(state->onDestroyed);
            state->result.emplace(std::decay_t<Args>(args)...);
            if (auto *app = QCoreApplication::instance())
                QMetaObject::invokeMethod(
                    app, [state] { state->handle.resume(); }, Qt::QueuedConnection);
            else
                state->handle.resume();
        });
        state->onDestroyed = QObject::connect(m_sender.data(), &QObject::destroyed, [state] {
            if (state->done)
                return;
            state->done = true;
            QObject::disconnect(state->onSignal);
            state->handle.resume();
        });
    }

    Result await_resume() { return m_state ? std::move(m_state->result) : Result(); }

private:
    struct State
    {
        std::coroutine_handle<> handle;
        bool done = false;
        Result result;
        QMetaObject::Connection onSignal, onDestroyed;
    };

    QPointer<Sender> m_sender;
    void (Sender::*m_signal)(Args...);
    std::shared_ptr<State> m_state;
};

template <typename Sender, typename Base, typename... Args>
SignalAwaiter<Base, Args...> awaitSignal(Sender *sender, void (Base::*signal)(Args...))
{
    return SignalAwaiter<Base, Args...>(sender, signal);
}

} // namespace zorva
