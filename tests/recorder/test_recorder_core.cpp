// Status numbers and their texts, and the H.264 bitrate rule.
#include "runner/recorder/hresult.h"
#include "runner/recorder/sink_writer.h"

#include <QTest>

using namespace zorva::recorder;

class TestRecorderCore : public QObject
{
    Q_OBJECT
private slots:
    void statusTextIsLowercaseHexWithoutLeadingZeros()
    {
        // The rows run from one digit to all eight, so padding to a fixed width would fail on 0x0
        // and 0xabcdef, and capital digits on 0xc00d5212.
        const std::pair<Hresult, const char *> cases[] = {
            {kAccessDenied, "hr=0x80070005"},
            {kFail, "hr=0x80004005"},
            {kNotFound, "hr=0x80070490"},
            {kPathNotFound, "hr=0x80070003"},
            {kCodecNotFound, "hr=0xc00d5212"},
            {kOk, "hr=0x0"},
            {MakeHresult(1), "hr=0x1"},
            {MakeHresult(0x00ABCDEFu), "hr=0xabcdef"},
            {MakeHresult(0xFFFFFFFFu), "hr=0xffffffff"},
        };
        for (const auto &[hr, text] : cases)
            QCOMPARE(HresultText(hr), std::string(text));
    }

    void statusKinds()
    {
        QVERIFY(Failed(kFail));
        QVERIFY(Failed(kNotAccepting));
        QVERIFY(Succeeded(kOk));
        QVERIFY(Succeeded(MakeHresult(1))); // S_FALSE is not a failure
        // Win32 code 5 lands in the low bits under 0x8007, giving 0x80070005; 0 has to stay kOk,
        // since the same prefix would turn success into a failure.
        QCOMPARE(HresultFromWin32(5), kAccessDenied);
        QCOMPARE(HresultFromWin32(0), kOk);
    }

    void bitrateIsClamped()
    {
        // Between the limits the rate is 1.875 bits per pixel: 1280 x 720 x 1.875 = 1,728,000.
        // 1024 x 768 would give 1,474,560 and is raised to 1,500,000; 3840 x 2160 would give
        // 15,552,000 and is cut to 10,000,000.
        const struct
        {
            int32_t w, h;
            int64_t bitrate;
        } cases[] = {
            {1920, 1080, 3'888'000},  {1280, 720, 1'728'000},  {1024, 768, 1'500'000},
            {3840, 2160, 10'000'000}, {2560, 1440, 6'912'000}, {2, 2, 1'500'000},
        };
        for (const auto &c : cases)
            QCOMPARE(H264Bitrate(c.w, c.h), c.bitrate);
    }
};

// The guiless main creates a QCoreApplication, so this test needs no display.
QTEST_GUILESS_MAIN(TestRecorderCore)
#include "test_recorder_core.moc"
