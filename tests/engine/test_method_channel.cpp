/*
 * Runs MethodChannel over an in-process Messenger: a handler is set on a channel name, a call goes
 * out under that name, and the MethodOutcome that comes back is checked. Call and reply both
 * travel through the event queue, so every test has to spin the loop before it can look at a
 * result, either through callAndWait or with its own wait. Each test builds its own Messenger, so
 * no handler carries over to the next. The last test goes below the channel and sends raw bytes to
 * the messenger.
 */
#include "engine/method_channel.h"

#include <QCoroTask>
#include <QTest>

using namespace zorva::engine;

namespace {
// A plain function, not a capturing lambda: a coroutine must not outlive the closure it runs in.
QCoro::Task<> callInto(const MethodChannel *channel, std::optional<MethodOutcome> *out)
{
    *out = co_await channel->call("echo", EncodableValue("hi"));
}
} // namespace

// Qt Test runs each private slot as a test; callAndWait sits outside the slots section so that it
// is not taken for one.
class TestMethodChannel : public QObject
{
    Q_OBJECT
private:
    // Calls method and spins the event loop until the outcome arrives.
    static MethodOutcome callAndWait(MethodChannel &channel, const std::string &method,
                                     EncodableValue args = {})
    {
        std::optional<MethodOutcome> outcome;
        channel.invokeMethod(method, args, [&](MethodOutcome o) { outcome = std::move(o); });
        // A timeout comes back as an error outcome instead of a hang, so a test that expects
        // success or a missing plugin fails at its own check.
        if (!QTest::qWaitFor([&] { return outcome.has_value(); }, 2000))
            return MethodOutcome::error("test_timeout", "no outcome within 2 s");
        return *outcome;
    }

private slots:
    void successValueArrives()
    {
        Messenger messenger;
        MethodChannel host(&messenger, "test/channel");
        host.setMethodCallHandler([](const MethodCall &call, std::unique_ptr<MethodResult> result) {
            result->success(EncodableMap{{"echo", call.method}, {"args", call.arguments}});
        });
        // A second object with the same messenger and name reaches the handler set on host,
        // because the name decides where a call goes.
        MethodChannel caller(&messenger, "test/channel");
        const auto outcome = callAndWait(caller, "probe", EncodableValue(int32_t(5)));
        QVERIFY(outcome.isSuccess());
        QCOMPARE(outcome.value.find("echo")->as<std::string>(), std::string("probe"));
        QCOMPARE(outcome.value.find("args")->toInt64(), 5);
    }

    void errorArrivesAsPlatformException()
    {
        Messenger messenger;
        MethodChannel host(&messenger, "test/channel");
        host.setMethodCallHandler(
            [](const MethodCall &, std::unique_ptr<MethodResult> result) { result->error("not_recording"); });
        const auto outcome = callAndWait(host, "stop");
        QVERIFY(outcome.isError());
        QCOMPARE(outcome.code, std::string("not_recording"));
        QVERIFY(!outcome.message.has_value()); // an empty message travels as null
    }

    void notImplementedAndNoHandlerAreMissingPlugin()
    {
        Messenger messenger;
        MethodChannel host(&messenger, "test/channel");
        host.setMethodCallHandler(
            [](const MethodCall &, std::unique_ptr<MethodResult> result) { result->notImplemented(); });
        QVERIFY(callAndWait(host, "Probe").isMissingPlugin());

        // No handler is set under this name, and the caller must see the same outcome as for an
        // explicit notImplemented.
        MethodChannel nobody(&messenger, "test/nobody");
        QVERIFY(callAndWait(nobody, "probe").isMissingPlugin());
    }

    void droppedResultIsAnsweredNotImplemented()
    {
        Messenger messenger;
        MethodChannel host(&messenger, "test/channel");
        // The result is destroyed here unanswered; if that sent nothing, callAndWait would time
        // out and return an error instead.
        host.setMethodCallHandler([](const MethodCall &, std::unique_ptr<MethodResult>) {});
        QVERIFY(callAndWait(host, "probe").isMissingPlugin());
    }

    void onlyTheFirstAnswerCounts()
    {
        Messenger messenger;
        MethodChannel host(&messenger, "test/channel");
        host.setMethodCallHandler([](const MethodCall &, std::unique_ptr<MethodResult> result) {
            result->success(1);
            result->error("late");
        });
        int replies = 0;
        host.invokeMethod("x", {}, [&](MethodOutcome o) {
            ++replies;
            QVERIFY(o.isSuccess());
        });
        // A fixed wait, not one that ends at the first reply: a second reply would only show up
        // after it.
        QTest::qWait(50);
        QCOMPARE(replies, 1);
    }

    void handlerRunsThroughTheEventQueueNeverInTheCallersStack()
    {
        Messenger messenger;
        MethodChannel host(&messenger, "test/channel");
        bool handled = false;
        host.setMethodCallHandler([&](const MethodCall &, std::unique_ptr<MethodResult> result) {
            handled = true;
            result->success();
        });
        bool replied = false;
        host.invokeMethod("x", {}, [&](MethodOutcome) { replied = true; });
        QVERIFY(!handled); // not inside invokeMethod
        // One pass only: a second could already deliver the reply and break the !replied check.
        QCoreApplication::processEvents();
        QVERIFY(handled);
        QVERIFY(!replied); // the reply, too, waits for its own turn of the loop
        QTRY_VERIFY(replied);
    }

    void awaitableCall()
    {
        Messenger messenger;
        MethodChannel host(&messenger, "test/channel");
        host.setMethodCallHandler([](const MethodCall &call, std::unique_ptr<MethodResult> result) {
            result->success(call.arguments);
        });
        std::optional<MethodOutcome> got;
        // The coroutine keeps pointers to host and got while it is suspended, so the wait below
        // lets it finish before they go out of scope.
        auto task = callInto(&host, &got);
        QTRY_VERIFY(got.has_value());
        QCOMPARE(got->value.as<std::string>(), std::string("hi"));
    }

    void malformedCallIsAnsweredWithAnError()
    {
        Messenger messenger;
        MethodChannel host(&messenger, "test/channel");
        bool handled = false;
        host.setMethodCallHandler([&](const MethodCall &, std::unique_ptr<MethodResult>) { handled = true; });
        QByteArray reply;
        bool replied = false;
        messenger.send("test/channel", QByteArray("\x42", 1), [&](const QByteArray &r) {
            reply = r;
            replied = true;
        });
        QTRY_VERIFY(replied);
        QVERIFY(!handled);
        QCOMPARE(StandardMethodCodec::decodeEnvelope(reply).code, std::string("decode_error"));
    }
};

QTEST_GUILESS_MAIN(TestMethodChannel)
#include "test_method_channel.moc"
