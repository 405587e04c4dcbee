/*
 * Checks that the message and method codecs undo their own encoding: values, method calls and
 * reply envelopes are encoded, decoded and compared with what went in, integer width included.
 * Hand-written bytes then test the refusals, which take two forms: StandardMessageCodec::decode
 * returns an empty optional, while decodeEnvelope returns an error outcome. The tests share no
 * state; only the _data slot feeds another one, supplying rows to the test of the same name.
 */
#include "engine/standard_codec.h"

#include <QTest>

using namespace zorva::engine;

class TestStandardCodec : public QObject
{
    Q_OBJECT
private slots:
    void roundTrip()
    {
        // A table of values; each must come back identical, kind included.
        const std::vector<std::pair<const char *, EncodableValue>> table = {
            {"null", EncodableValue()},
            {"true", EncodableValue(true)},
            {"false", EncodableValue(false)},
            {"int32 min", EncodableValue(int32_t(INT32_MIN))},
            {"int64 max", EncodableValue(int64_t(INT64_MAX))},
            {"double", EncodableValue(-1.5e300)},
            {"empty string", EncodableValue(std::string())},
            {"utf8 string", EncodableValue("Grüße, 録画 🎥")},
            {"string of 253", EncodableValue(std::string(253, 'a'))},
            {"string of 254", EncodableValue(std::string(254, 'b'))},
            {"string of 65535", EncodableValue(std::string(65535, 'c'))},
            {"string of 65536", EncodableValue(std::string(65536, 'd'))},
            {"nested", EncodableValue(EncodableMap{
                           {"path", "/tmp/quarn_rec_x/rec.mp4"},
                           {"list", EncodableList{1, int64_t(2), 3.25, EncodableValue(), EncodableList{}}},
                           {"map", EncodableMap{{"inner", true}}},
                       })},
        };
        // The string lengths in the table come in neighbouring pairs, 253 and 254, 65535 and
        // 65536, so a mistake at a change of length field between them shows up.
        for (const auto &[name, value] : table) {
            const auto decoded = StandardMessageCodec::decode(StandardMessageCodec::encode(value));
            // QVERIFY2 returns from the slot on failure, so the dereference below is reached only
            // with a value; name tells which row failed.
            QVERIFY2(decoded.has_value(), name);
            QVERIFY2(*decoded == value, name);
        }
        // Equality has to tell the widths apart, or the loop above would pass a decoder that
        // turned an int32 into an int64.
        QVERIFY(!(EncodableValue(int32_t(1)) == EncodableValue(int64_t(1))));
    }

    void int32AndInt64StayDistinct()
    {
        const auto small =
            StandardMessageCodec::decode(StandardMessageCodec::encode(EncodableValue(int32_t(7))));
        // The same 7 fits both widths, so an encoder that chose the width by magnitude would fail
        // here.
        const auto wide =
            StandardMessageCodec::decode(StandardMessageCodec::encode(EncodableValue(int64_t(7))));
        QVERIFY(small->is<int32_t>());
        QVERIFY(wide->is<int64_t>());
    }

    void doubleIsAlignedInsideContainers()
    {
        // A double after an odd number of bytes must still decode (padding is written and read).
        const EncodableValue value(EncodableList{true, 0.1, "x", 2.5});
        const QByteArray bytes = StandardMessageCodec::encode(value);
        // Comparing the whole list also catches padding that is written but not skipped, which
        // would shift the values after it.
        QVERIFY(*StandardMessageCodec::decode(bytes) == value);
    }

    void malformedBytesAreRefused_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("unknown tag") << QByteArray("\x09", 1);
        QTest::newRow("truncated int32") << QByteArray("\x03\x01\x02", 3);
        // The literal is split because a \x escape takes in all the hex digits that follow, and a,
        // b and c are hex digits.
        QTest::newRow("string longer than data") << QByteArray("\x07\x05"
                                                               "abc",
                                                               5);
        QTest::newRow("huge size") << QByteArray("\x0c\xff\xff\xff\xff\x7f", 6);
        QTest::newRow("map with int key") << QByteArray("\x0d\x01\x03\x01\x00\x00\x00\x00", 8);
        // Without the explicit length the array would stop at the first zero byte and repeat the
        // empty row.
        QTest::newRow("trailing bytes") << QByteArray("\x00\x00", 2);
        QByteArray nested;
        // 200 levels of two bytes and a closing null give 401 bytes with nothing cut off, so the
        // depth is what must be refused.
        for (int i = 0; i < 200; ++i)
            nested += QByteArray("\x0c\x01", 2);
        nested += QByteArray("\x00", 1);
        QTest::newRow("nesting too deep") << nested;
    }
    void malformedBytesAreRefused()
    {
        QFETCH(QByteArray, bytes);
        QVERIFY(!StandardMessageCodec::decode(bytes).has_value());
    }

    void methodCallRoundTrip()
    {
        const MethodCall call{"start", EncodableMap{{"path", "/tmp/a.mp4"}, {"systemAudio", true}}};
        const auto decoded =
            StandardMethodCodec::decodeMethodCall(StandardMethodCodec::encodeMethodCall(call));
        QVERIFY(decoded.has_value());
        QCOMPARE(decoded->method, std::string("start"));
        QVERIFY(decoded->arguments == call.arguments);
    }

    void envelopes()
    {
        const auto ok =
            StandardMethodCodec::decodeEnvelope(StandardMethodCodec::encodeSuccessEnvelope(int64_t(42)));
        QVERIFY(ok.isSuccess());
        QCOMPARE(ok.value.toInt64(), 42);

        const auto err = StandardMethodCodec::decodeEnvelope(
            StandardMethodCodec::encodeErrorEnvelope("sink_failed", "create hr=0x80070003", {}));
        QVERIFY(err.isError());
        QCOMPARE(err.code, std::string("sink_failed"));
        QCOMPARE(err.message.value(), std::string("create hr=0x80070003"));
        QVERIFY(err.details.isNull());

        const auto notImplemented =
            StandardMethodCodec::decodeEnvelope(StandardMethodCodec::encodeNotImplemented());
        QVERIFY(notImplemented.isMissingPlugin());
    }

    void emptyErrorMessageTravelsAsNull()
    {
        const QByteArray bytes = StandardMethodCodec::encodeErrorEnvelope("already_recording", "", {});
        // kind, code, then a null message: the byte after the code is the null tag.
        const QByteArray code = StandardMessageCodec::encode(EncodableValue("already_recording"));
        // Encoding the code alone gives its encoded length, so 1 + code.size() is where the
        // message starts. If the envelope ended there, mid would return an empty array and the
        // comparison would fail.
        QCOMPARE(bytes.mid(1 + code.size(), 1), QByteArray("\x00", 1));
        const auto outcome = StandardMethodCodec::decodeEnvelope(bytes);
        QVERIFY(outcome.isError());
        QVERIFY(!outcome.message.has_value());
    }

    void malformedEnvelopeIsAnError()
    {
        const auto outcome = StandardMethodCodec::decodeEnvelope(QByteArray("\x05\x00", 2));
        QVERIFY(outcome.isError());
        QCOMPARE(outcome.code, std::string("decode_error"));
    }
};

QTEST_GUILESS_MAIN(TestStandardCodec)
#include "test_standard_codec.moc"
