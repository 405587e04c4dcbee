// Unit tests of the media module on small MP4 files made with the ffmpeg program.
#include "media.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace zorva;

namespace {

// Runs the media module on real files: the ffmpeg program encodes short synthetic clips into a
// temporary directory, and the tests probe, cut, shorten and scan them. The helper below starts
// that program and reports plain success or failure. Two clips are made once before the tests and
// then only read, while results go to other names in the same directory. Lengths are compared with
// a tolerance, because encoded streams end on frame boundaries and not on exact milliseconds.
bool ffmpeg(const QStringList &args)
{
    QProcess p;
    // Without -y a second run on an existing output name would stop to ask whether to overwrite
    // it.
    p.start(QStringLiteral("ffmpeg"), QStringList{"-loglevel", "error", "-y"} + args);
    // waitForFinished is false both when the program cannot start and when 60 s pass. The exit
    // code counts only after a normal exit, so it is tested last.
    return p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

} // namespace

class TestServerMedia : public QObject
{
    Q_OBJECT
private:
    // Removed with everything in it when the test object is destroyed, so no test deletes its own
    // output.
    QTemporaryDir m_dir;
    std::string m_video;   // 4 s, 320 x 240, no audio
    std::string m_talking; // 4 s with audio: silent until 1.5 s, a tone until 3 s, silent to the end

    std::string path(const char *name) const { return m_dir.filePath(name).toStdString(); }

private slots:
    // Qt Test calls this before the other slots. If a check fails here, none of them runs, so they
    // may rely on both clips being there.
    void initTestCase()
    {
        media::quiet_logs();
        QVERIFY(m_dir.isValid());
        m_video = path("plain.mp4");
        // The test picture has no end of its own, so -t sets the length. At 15 frames per second,
        // -g 15 allows at most one second between key frames.
        QVERIFY(ffmpeg({"-f", "lavfi", "-i", "testsrc=size=320x240:rate=15", "-t", "4", "-c:v", "libx264",
                        "-g", "15", "-pix_fmt", "yuv420p", QString::fromStdString(m_video)}));
        m_talking = path("talking.mp4");
        // The quotes inside the filter text keep its commas from being read as filter separators.
        // No -g is given, and 60 frames are well under the default key frame distance of libx264,
        // so a cut at 2 s may start between key frames.
        QVERIFY(
            ffmpeg({"-f", "lavfi", "-i", "testsrc=size=160x120:rate=15", "-f", "lavfi", "-i",
                    "aevalsrc='if(between(t,1.5,3),0.5*sin(2*PI*440*t),0)':s=48000:d=4", "-t", "4", "-c:v",
                    "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac", QString::fromStdString(m_talking)}));
    }

    void probeReadsSizeAndDuration()
    {
        media::MediaInfo info = media::probe(m_video);
        QCOMPARE(info.width, 320);
        QCOMPARE(info.height, 240);
        QVERIFY(info.has_video);
        QVERIFY(!info.has_audio);
        QVERIFY2(std::abs(info.duration_ms - 4000) <= 100, std::to_string(info.duration_ms).c_str());
        QVERIFY(media::probe(m_talking).has_audio);
    }

    // The .mp4 ending must not be enough: the content decides. A file that does not exist gives
    // the same exception type as an unreadable one.
    void probeRefusesWhatIsNotAVideo()
    {
        QFile junk(m_dir.filePath("junk.mp4"));
        QVERIFY(junk.open(QIODevice::WriteOnly));
        junk.write(QByteArray(50000, 'x'));
        // Closing flushes the buffered bytes, so probe sees the whole file.
        junk.close();
        QVERIFY_THROWS_EXCEPTION(media::MediaError, media::probe(junk.fileName().toStdString()));
        QVERIFY_THROWS_EXCEPTION(media::MediaError, media::probe(path("missing.mp4")));
    }

    void thumbnailIsAScaledJpeg_data()
    {
        QTest::addColumn<int>("maxWidth");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        // A limit above the source width leaves the picture at its own size; it is not enlarged.
        QTest::newRow("full size") << 640 << 320 << 240;
        // Both sides come out even: 101 becomes 100, and 100 * 240 / 320 = 75 becomes 74.
        QTest::newRow("scaled down, even") << 101 << 100 << 74;
    }
    void thumbnailIsAScaledJpeg()
    {
        QFETCH(int, maxWidth);
        QFETCH(int, width);
        QFETCH(int, height);
        // Both rows write to the same name, so the second also needs make_thumbnail to replace an
        // existing file.
        std::string out = path("thumb.jpg");
        media::make_thumbnail(m_video, out, maxWidth);
        QFile f(QString::fromStdString(out));
        QVERIFY(f.open(QIODevice::ReadOnly));
        QVERIFY(f.read(3) == QByteArray("\xFF\xD8\xFF", 3)); // JPEG start-of-image marker
        media::MediaInfo info = media::probe(out);           // an image reads as one video frame
        QCOMPARE(info.width, width);
        QCOMPARE(info.height, height);
    }

    void cutKeepsTheRequestedPart()
    {
        std::string out = path("cut.mp4");
        media::cut(m_video, out, 1000, 3000);
        media::MediaInfo info = media::probe(out);
        QCOMPARE(info.width, 320);
        // The allowed 150 ms is a little over two frames at 15 frames per second.
        QVERIFY2(std::abs(info.duration_ms - 2000) <= 150, std::to_string(info.duration_ms).c_str());

        std::string tail = path("tail.mp4");
        // This range ends exactly at the end of the clip, which must be accepted, and it holds
        // both tone and silence.
        media::cut(m_talking, tail, 2000, 4000);
        media::MediaInfo t = media::probe(tail);
        QVERIFY(t.has_audio);
        QVERIFY2(std::abs(t.duration_ms - 2000) <= 150, std::to_string(t.duration_ms).c_str());
    }

    void cutRefusesBadRanges()
    {
        // Three kinds of bad range on a 4 s clip: empty, starting below zero, and starting after
        // the end.
        QVERIFY_THROWS_EXCEPTION(media::MediaError, media::cut(m_video, path("x.mp4"), 2000, 2000));
        QVERIFY_THROWS_EXCEPTION(media::MediaError, media::cut(m_video, path("x.mp4"), -5, 100));
        QVERIFY_THROWS_EXCEPTION(media::MediaError, media::cut(m_video, path("x.mp4"), 9000, 12000));
    }

    // Ranges are flat lists of start and end, so Qt can compare them directly. The rows fix a
    // margin of 100 ms: silence from 1000 to 2500 is cut only from 1100 to 2400.
    void partsWithoutSilence_data()
    {
        QTest::addColumn<QList<qint64>>("silences"); // start, end pairs
        QTest::addColumn<qint64>("duration");
        QTest::addColumn<QList<qint64>>("parts");
        QTest::newRow("none") << QList<qint64>{} << qint64(4000) << QList<qint64>{0, 4000};
        QTest::newRow("leading, no margin at the start")
            << QList<qint64>{0, 1500} << qint64(4000) << QList<qint64>{1400, 4000};
        QTest::newRow("trailing") << QList<qint64>{3000, 4000} << qint64(4000) << QList<qint64>{0, 3100};
        QTest::newRow("inner keeps a margin on both sides")
            << QList<qint64>{1000, 2500} << qint64(4000) << QList<qint64>{0, 1100, 2400, 4000};
        // Of 450 ms of silence, 250 ms would remain after both margins, too little to cut, so the
        // clip stays in one part.
        QTest::newRow("too short after margins")
            << QList<qint64>{1000, 1450} << qint64(4000) << QList<qint64>{0, 4000};
        // No parts at all is a valid answer here, but keep_parts refuses an empty list.
        QTest::newRow("all silent") << QList<qint64>{0, 4000} << qint64(4000) << QList<qint64>{};
    }
    void partsWithoutSilence()
    {
        QFETCH(QList<qint64>, silences);
        QFETCH(qint64, duration);
        QFETCH(QList<qint64>, parts);
        std::vector<media::Stretch> in;
        // Testing i + 1 keeps the pair read inside the list, also when it is empty.
        for (qsizetype i = 0; i + 1 < silences.size(); i += 2) {
            in.push_back({silences[i], silences[i + 1]});
        }
        QList<qint64> got;
        for (const auto &p : media::parts_without_silence(in, duration)) {
            got << p.start_ms << p.end_ms;
        }
        QCOMPARE(got, parts);
    }

    void keepPartsCutsExactly()
    {
        std::string paused = path("paused.mp4");
        QVERIFY(
            ffmpeg({"-f", "lavfi", "-i", "testsrc=size=160x120:rate=15", "-f", "lavfi", "-i",
                    "aevalsrc='if(between(t,1,2.5),0,0.5*sin(2*PI*440*t))':s=48000:d=4", "-t", "4", "-c:v",
                    "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac", QString::fromStdString(paused)}));
        auto silences = media::find_silences(paused);
        QCOMPARE(silences.size(), size_t{1});
        // The probed length is used instead of 4000, so the last part ends where the encoded file
        // really ends.
        auto parts = media::parts_without_silence(silences, media::probe(paused).duration_ms);
        QCOMPARE(parts.size(), size_t{2});
        std::string out = path("paused-cut.mp4");
        media::keep_parts(paused, out, parts);
        media::MediaInfo info = media::probe(out);
        QVERIFY(info.has_audio);
        QCOMPARE(info.width, 160);
        // The pause from 1000 to 2500 leaves about 0 to 1100 and 2400 to 4000, and 1100 + 1600 =
        // 2700.
        QVERIFY2(std::abs(info.duration_ms - 2700) <= 150, std::to_string(info.duration_ms).c_str());
        QVERIFY(media::find_silences(out).empty()); // the long pause is gone, only short margins are left

        std::string plain = path("plain-parts.mp4");
        // A clip without audio must work too: two parts of 1000 ms give 2000.
        media::keep_parts(m_video, plain, {{0, 1000}, {2000, 3000}});
        QVERIFY2(std::abs(media::probe(plain).duration_ms - 2000) <= 150,
                 std::to_string(media::probe(plain).duration_ms).c_str());

        // Refused in turn: no parts, parts out of order, and a part that starts after the 4 s clip
        // has ended.
        QVERIFY_THROWS_EXCEPTION(media::MediaError, media::keep_parts(m_video, plain, {}));
        QVERIFY_THROWS_EXCEPTION(media::MediaError,
                                 media::keep_parts(m_video, plain, {{2000, 3000}, {1000, 1500}}));
        QVERIFY_THROWS_EXCEPTION(media::MediaError, media::keep_parts(m_video, plain, {{9000, 9500}}));
    }

    void findsSilentStretches()
    {
        auto silences = media::find_silences(m_talking);
        QCOMPARE(silences.size(), size_t{2});
        QVERIFY2(silences[0].start_ms <= 50, std::to_string(silences[0].start_ms).c_str());
        QVERIFY2(std::abs(silences[0].end_ms - 1500) <= 100, std::to_string(silences[0].end_ms).c_str());
        QVERIFY2(std::abs(silences[1].start_ms - 3000) <= 100, std::to_string(silences[1].start_ms).c_str());
        // Only a lower bound, since the encoded audio may run slightly past 4000.
        QVERIFY2(silences[1].end_ms >= 3900, std::to_string(silences[1].end_ms).c_str());
        // A stricter minimum length drops both one-second-or-so stretches.
        QVERIFY(media::find_silences(m_talking, -45.0, 1800).empty());
        // A clip with no audio track is an error, not a clip without silences.
        QVERIFY_THROWS_EXCEPTION(media::MediaError, media::find_silences(m_video));
    }
};

// Defines main() with a QCoreApplication, so no display is needed. The moc output is included
// below because the Q_OBJECT class lives in this .cpp file.
QTEST_GUILESS_MAIN(TestServerMedia)
#include "test_server_media.moc"
