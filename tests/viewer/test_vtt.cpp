/*
 * Checks the subtitle parsing of _vttTs and _parseVtt with table-driven Qt tests. Qt Test runs
 * each slot ending in _data first, then calls the slot of the same name once per row, so the two
 * share only the table. QFETCH looks columns up by name and type, so both must agree between the
 * pair.
 */
#include "app/viewer/vtt.h"

#include <QTest>

using namespace zorva;

// Lets a list of cues travel in a QVariant, which is how the table stores its cells and QFETCH
// reads them back.
Q_DECLARE_METATYPE(QList<zorva::Cue>)

class TestVtt : public QObject
{
    Q_OBJECT
private slots:
    void timestamps_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qint64>("ms");
        // 1 * 3600000 + 2 * 60000 + 3456 = 3723456. The qint64 cast makes the cell match the
        // column type, which a plain int would not.
        QTest::newRow("hours") << "01:02:03.456" << qint64(3723456);
        QTest::newRow("minutes") << "02:03.5" << qint64(123500);
        QTest::newRow("seconds alone") << "7" << qint64(7000);
        QTest::newRow("comma decimals") << "00:00:01,250" << qint64(1250);
        QTest::newRow("blanks around") << "  00:01.000 " << qint64(1000);
        QTest::newRow("unreadable minutes") << "1:xx:03" << qint64(0);
        QTest::newRow("unreadable seconds") << "00:0a" << qint64(0);
        QTest::newRow("empty") << "   " << qint64(0);
        QTest::newRow("four parts: the first as seconds") << "5:06:07:08" << qint64(5000);
        QTest::newRow("rounded half away from zero") << "0.0005" << qint64(1);
        QTest::newRow("not a finite number") << "inf" << qint64(0);
        QTest::newRow("too large to be whole") << "1e300" << qint64(0);
        // Each product fits in 64 bits, and so do hours plus minutes (about 9.17e18 ms); only
        // adding the 4e18 ms of seconds passes the limit of about 9.22e18.
        QTest::newRow("sum past 64 bits") << "1280000000000:76000000000000:4000000000000000" << qint64(0);
        QTest::newRow("hours past 64 bits") << "9223372036854775:00:00" << qint64(0);
    }
    void timestamps()
    {
        QFETCH(QString, text);
        QFETCH(qint64, ms);
        QCOMPARE(_vttTs(text), ms);
    }

    void cues_data()
    {
        QTest::addColumn<QString>("vtt");
        QTest::addColumn<QList<Cue>>("cues");
        QTest::newRow("empty") << "  \n " << QList<Cue>{};
        QTest::newRow("header and a blank line only") << "WEBVTT\n\n" << QList<Cue>{};
        QTest::newRow("two lines joined, blanks trimmed")
            << "WEBVTT\n\n1\n00:00:01.000 --> 00:00:02.000 align:start\nHello\n   world  \n"
            << QList<Cue>{{1000, "Hello world"}};
        QTest::newRow("two timing lines in a row: the text belongs to the second")
            << "WEBVTT\n\n00:01.000 --> 00:02.000\n00:03.000 --> 00:04.000\nlate\n"
            << QList<Cue>{{3000, "late"}};
        QTest::newRow("a timing line right after text starts the next cue")
            << "00:01.000 --> 00:02.000\none\n00:02.500 --> 00:03.000\ntwo\n"
            << QList<Cue>{{1000, "one"}, {2500, "two"}};
        QTest::newRow("CR LF line ends") << "WEBVTT\r\n\r\n00:01.000 --> 00:02.000\r\nHi\r\nthere\r\n"
                                         << QList<Cue>{{1000, "Hi there"}};
        QTest::newRow("CR line ends")
            << "WEBVTT\r\r00:01.000 --> 00:02.000\rHi\rthere\r" << QList<Cue>{{1000, "Hi there"}};
        // The cue at 0 stays behind the one at 9000, so results follow the file and are not sorted
        // by time.
        QTest::newRow("unreadable start gives 0:00, markup and order kept")
            << "WEBVTT\n\n00:09.000 --> 00:10.000\n<v Ann>Later &amp; more</v>\n\nxx --> 00:01.000\nfirst\n"
            << QList<Cue>{{9000, "<v Ann>Later &amp; more</v>"}, {0, "first"}};
        QTest::newRow("text without a timing line is dropped; notes skipped")
            << "WEBVTT\n\nNOTE a note\n\nstray text\n\n00:00:05,5 --> 00:00:06\n  inner  blanks stay \n"
            << QList<Cue>{{5500, "inner  blanks stay"}};
    }
    void cues()
    {
        QFETCH(QString, vtt);
        QFETCH(QList<Cue>, cues);
        const QList<Cue> parsed = _parseVtt(vtt);
        // A failed QCOMPARE returns from the slot, so a parsed list of another length is never
        // indexed below.
        QCOMPARE(parsed.size(), cues.size());
        for (qsizetype i = 0; i < cues.size(); ++i) {
            QCOMPARE(parsed[i].startMs, cues[i].startMs);
            QCOMPARE(parsed[i].text, cues[i].text);
        }
    }
};

QTEST_APPLESS_MAIN(TestVtt)
#include "test_vtt.moc"
