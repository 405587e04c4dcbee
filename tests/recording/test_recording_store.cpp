// The recordings folder: the state file, the scan at start-up (the grace period after completion,
// recordings cut short, what is offered and what is left alone), the fragmented-MP4 scan that
// finalises a recording cut short, the pause between tries and the grace period's setting.
#include "app/recording/mp4_scan.h"
#include "app/recording/recording_store.h"
#include "app/recording/upload_job.h"
#include "app/shell/settings.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QLockFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

using namespace zorva;
using namespace std::chrono_literals;

namespace {

struct TopBox
{
    QByteArray type;
    // Byte offsets into the file. The end is exclusive, so it equals the start of the box that
    // follows.
    qint64 start, end;
};

// The top-level boxes of an MP4 file, as the test reads them (32-bit sizes only: what ffmpeg
// writes for a short clip).
QList<TopBox> topBoxes(const QByteArray &file)
{
    QList<TopBox> boxes;
    qint64 at = 0;
    // A box header takes 8 bytes, four for the size and four for the type; a shorter rest cannot
    // hold another box.
    while (file.size() - at >= 8) {
        // The stored size is big-endian and includes the header, so adding it to the box's start
        // leads straight to the next box.
        const qint64 size = qFromBigEndian<quint32>(file.constData() + at);
        boxes.append({file.mid(at + 4, 4), at, at + size});
        at += size;
    }
    return boxes;
}

// QBuffer needs a non-const array that outlives it, hence the local copy; it shares its data with
// the argument, so a large clip is not duplicated for reading.
Mp4Scan scanBytes(const QByteArray &bytes)
{
    QByteArray copy = bytes;
    QBuffer buffer(&copy);
    buffer.open(QIODevice::ReadOnly);
    return scanMp4(buffer);
}

// Builds one box with a correct size field, for example 8 + 3 = 11 for box("mdat", "abc"). The
// type has to have at least four characters, since four are read from it.
QByteArray box(const char *type, const QByteArray &body)
{
    QByteArray b(4, '\0');
    qToBigEndian<quint32>(quint32(8 + body.size()), b.data());
    return b + QByteArray(type, 4) + body;
}

} // namespace

// The clip is generated once, and the tests build their recording folders from it, whole or cut,
// under a root that is emptied before each run. Times and grace periods are passed to the scan as
// arguments, so ages are exact and no test has to wait.
class TestRecordingStore : public QObject
{
    Q_OBJECT
private:
    // Lies outside the recordings root, so it also serves as a path that removeRecording has to
    // refuse.
    QTemporaryDir m_media;
    QByteArray m_clip; // 3 s, 320 x 240 at 15 fps with sound, a fragment per second
    // The recordings folder is a subfolder of this one, so init can delete and recreate it while
    // the temporary directory itself stays.
    QTemporaryDir m_root;

    QString root() const { return m_root.filePath("recordings"); }

    // A recording folder under the root with this state and file.
    QString makeRecording(const QString &name, const RecordingState &state, const QByteArray &file)
    {
        const QString folder = QDir(root()).filePath(name);
        QDir().mkpath(folder);
        RecordingState s = state;
        // The folder is set on a copy only; the caller's state keeps its own folder value, which
        // stateFileRoundTrip relies on.
        s.folder = folder;
        QString error;
        // A failed write is only logged; the calling test has to notice it through its own checks.
        if (!writeState(s, &error))
            qWarning() << error;
        // Closed by its destructor on return, so the bytes are on disk before a scan looks at
        // them. They need not agree with the state, which is how the cut-short cases are made.
        QFile f(QDir(folder).filePath("rec.mp4"));
        f.open(QIODevice::WriteOnly);
        f.write(file);
        return folder;
    }

    // Describes the whole clip: 3 s at 15 fps make 45 frames. It needs m_clip, so it gives a true
    // size only after initTestCase. No completion time is set, so the scan sees a recording still
    // waiting for its upload.
    RecordingState stoppedState(const QDateTime &created) const
    {
        RecordingState s;
        s.created = created;
        s.stopped = true;
        s.durationMs = 3000;
        s.width = 320;
        s.height = 240;
        s.frames = 45;
        s.bytes = m_clip.size();
        return s;
    }

private slots:
    void initTestCase()
    {
        const QString path = m_media.filePath("clip.mp4");
        QProcess ff;
        // A key frame every 15 frames at 15 fps means one per second, and frag_keyframe starts a
        // new fragment at each of them: three fragments of 15 frames. The numbers expected below
        // (45, 30, 3, 2) follow from these options and change with them.
        ff.start("ffmpeg", {"-loglevel",
                            "error",
                            "-y",
                            "-f",
                            "lavfi",
                            "-i",
                            "testsrc=size=320x240:rate=15",
                            "-f",
                            "lavfi",
                            "-i",
                            "sine=frequency=440:sample_rate=48000",
                            "-t",
                            "3",
                            "-c:v",
                            "libx264",
                            "-g",
                            "15",
                            "-pix_fmt",
                            "yuv420p",
                            "-c:a",
                            "aac",
                            "-movflags",
                            "+frag_keyframe+empty_moov+delay_moov+default_base_moof",
                            path});
        // Needs ffmpeg on the search path. A failure in initTestCase makes QTest skip the
        // remaining tests, so none of them runs with an empty clip.
        QVERIFY(ff.waitForFinished(60000) && ff.exitCode() == 0);
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        m_clip = f.readAll();
        QVERIFY(m_clip.size() > 8192);
    }

    void init()
    {
        // Runs before each data row too. The scan looks at the whole root, so a folder left by an
        // earlier row would change the counts.
        QDir(root()).removeRecursively();
        QVERIFY(QDir().mkpath(root()));
    }

    // --- the fragmented-MP4 scan ------------------------------------------------------------

    void scanOfACompleteFile()
    {
        const Mp4Scan scan = scanBytes(m_clip);
        QVERIFY(scan.movie);
        QVERIFY(!scan.torn());
        QCOMPARE(scan.completeEnd, qint64(m_clip.size()));
        QCOMPARE(scan.width, 320);
        QCOMPARE(scan.height, 240);
        QCOMPARE(scan.videoSamples, 45);
        QCOMPARE(scan.fragments, 3);
        // At 15 fps a frame lasts about 66.7 ms, so the tolerance is one frame.
        QVERIFY2(std::abs(scan.durationMs - 3000) <= 67, qPrintable(QString::number(scan.durationMs)));
    }

    // A file cut at any point keeps exactly its complete fragments, and what is left of it after
    // the cut scans whole with the same content.
    void tornEnds_data()
    {
        QTest::addColumn<int>("where"); // 0: inside the last mdat, 1: inside the last moof,
                                        // 2: inside the last mdat's header, 3: after the last moof,
                                        // 4: at the end of the second fragment
        QTest::newRow("media cut off") << 0;
        QTest::newRow("index cut off") << 1;
        QTest::newRow("media header cut off") << 2;
        QTest::newRow("index without media") << 3;
        QTest::newRow("at a fragment's end") << 4;
    }
    void tornEnds()
    {
        QFETCH(int, where);
        const QList<TopBox> boxes = topBoxes(m_clip);
        QList<TopBox> moofs, mdats;
        for (const TopBox &b : boxes) {
            if (b.type == "moof")
                moofs << b;
            else if (b.type == "mdat")
                mdats << b;
        }
        // The cuts below are placed around the third fragment, so the clip must really have three.
        QCOMPARE(moofs.size(), 3);
        const TopBox lastMoof = moofs.last(), lastMdat = mdats.last();
        // The cut is the length of file that is kept. A box header is 8 bytes, so 5 bytes into the
        // mdat leaves its header incomplete, and 20 bytes into the moof leaves the index
        // incomplete. The last case cuts where the third fragment begins and so leaves no partial
        // data.
        const qint64 cut = where == 0   ? lastMdat.start + (lastMdat.end - lastMdat.start) / 2
                           : where == 1 ? lastMoof.start + 20
                           : where == 2 ? lastMdat.start + 5
                           : where == 3 ? lastMoof.end
                                        : lastMoof.start;
        const Mp4Scan scan = scanBytes(m_clip.left(cut));
        // The same end is expected for all the cuts: a moof counts only together with its whole
        // mdat, so even an intact index without media is given up.
        QCOMPARE(scan.completeEnd, lastMoof.start); // the second fragment's end
        // Only the cut on a fragment boundary leaves nothing behind the last complete fragment.
        QCOMPARE(scan.torn(), where != 4);
        QCOMPARE(scan.fragments, 2);
        // Two fragments of 15 frames each, which is 2 s of video.
        QCOMPARE(scan.videoSamples, 30);
        QVERIFY2(std::abs(scan.durationMs - 2000) <= 67, qPrintable(QString::number(scan.durationMs)));
        // Cutting the file at completeEnd has to be stable: a second scan finds no torn end and
        // the same content.
        const Mp4Scan again = scanBytes(m_clip.left(scan.completeEnd));
        QVERIFY(!again.torn());
        QCOMPARE(again.videoSamples, scan.videoSamples);
        QCOMPARE(again.durationMs, scan.durationMs);
    }

    void filesWithNothingToPlay_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<qint64>("completeEnd");
        // The explicit length is needed because the text contains zero bytes, at which a plain
        // conversion would stop. The finished box has 8 + 16 = 24 bytes.
        const QByteArray ftyp = box("ftyp", QByteArray("isom\0\0\2\0isomiso2", 16));
        QByteArray tooSmall = box("free", "x");
        qToBigEndian<quint32>(4, tooSmall.data()); // a size below its own header
        // The box holds 11 bytes but claims about 2 GB, so a reader has to compare the size with
        // what is left of the file.
        QByteArray tooLarge = box("mdat", "abc");
        qToBigEndian<quint32>(0x7FFFFFFF, tooLarge.data());
        QTest::newRow("empty") << QByteArray() << qint64(0);
        // A complete box moves completeEnd forward even though there is no movie yet.
        QTest::newRow("header only") << ftyp << qint64(ftyp.size());
        // 10 of 24 bytes keep the header whole but not the body, so nothing counts as complete.
        QTest::newRow("header cut") << ftyp.left(10) << qint64(0);
        QTest::newRow("size below the header") << ftyp + tooSmall << qint64(ftyp.size());
        QTest::newRow("size past the end") << ftyp + tooLarge << qint64(ftyp.size());
        // Without a movie box before it a fragment cannot be played, so completeEnd stays after
        // the ftyp although both later boxes are whole.
        QTest::newRow("fragment before the movie")
            << ftyp + box("moof", {}) + box("mdat", "abc") << qint64(ftyp.size());
        // Read as a size, four 0xff bytes give a number far beyond the 5000 bytes present, so the
        // very first box already fails.
        QTest::newRow("garbage") << QByteArray(5000, '\xff') << qint64(0);
    }
    void filesWithNothingToPlay()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(qint64, completeEnd);
        const Mp4Scan scan = scanBytes(bytes);
        QCOMPARE(scan.completeEnd, completeEnd);
        QCOMPARE(scan.videoSamples, 0);
        QCOMPARE(scan.durationMs, 0);
    }

    // --- the state file ---------------------------------------------------------------------

    void stateFileRoundTrip()
    {
        // The 89 ms are there to show that the file keeps milliseconds; a format with whole
        // seconds would fail the comparison of created.
        RecordingState s = stoppedState(QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7, 89), Qt::UTC));
        s.recovered = true;
        s.videoId = "v1";
        s.shareSlug = "abc";
        s.shareUrl = "http://h/s/abc";
        s.uploadedBytes = 1234;
        s.completed = QDateTime(QDate(2026, 3, 5), QTime(1, 2, 3), Qt::UTC);
        const QString folder = makeRecording("quarn_rec_a", s, m_clip);
        const auto back = readState(folder);
        QVERIFY(back);
        QCOMPARE(back->folder, folder);
        // s never received a folder, so equal JSON also means that the folder is not stored in it;
        // readState has to take it from its argument.
        QCOMPARE(back->toJson(), s.toJson());
        QCOMPARE(back->created, s.created);
        QCOMPARE(back->completed, s.completed);
        QCOMPARE(back->filePath(), QDir(folder).filePath("rec.mp4"));

        QFile broken(QDir(folder).filePath("state.json"));
        QVERIFY(broken.open(QIODevice::WriteOnly));
        // JSON that breaks off has to give no state at all, not one filled with defaults.
        broken.write("{\"created\": ");
        broken.close();
        QVERIFY(!readState(folder));
    }

    // A new recording is a held folder with a state that says it records; the scan leaves it
    // alone until this process lets go of it.
    void newRecordingIsHeldUntilReleased()
    {
        const QDateTime now = QDateTime::currentDateTimeUtc();
        const NewRecording made = createRecording(root(), now);
        QVERIFY2(made.state, qPrintable(made.error));
        QCOMPARE(QFileInfo(made.state->folder).absolutePath(), QFileInfo(root()).absoluteFilePath());
        QVERIFY(QFileInfo(made.state->folder).fileName().startsWith("quarn_rec_"));
        const auto onDisk = readState(made.state->folder);
        QVERIFY(onDisk && !onDisk->stopped);
        QCOMPARE(onDisk->created, now);
        QFile file(made.state->filePath());
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The missing 100 bytes give the file an incomplete end, so a scan that wrongly finalised
        // it would shorten it and the size check below would notice.
        file.write(m_clip.left(m_clip.size() - 100)); // the recorder is still writing

        ScanResult found = scanRecordings(root(), now, 3600);
        QVERIFY(found.unfinished.isEmpty());
        QVERIFY(!readState(made.state->folder)->stopped); // not finalised under the recorder's feet
        QCOMPARE(QFileInfo(made.state->filePath()).size(), m_clip.size() - 100);

        // Stopping ends the hold as well as updating the state: the same scan with the same time
        // now offers the recording.
        noteStopped(made.state->folder, stoppedState(now).result());
        found = scanRecordings(root(), now, 3600);
        QCOMPARE(found.unfinished.size(), 1);
        QCOMPARE(found.unfinished.first().folder, made.state->folder);
    }

    // What the scan does with a completed recording, by the age of its completion.
    void gracePeriodAfterCompletion_data()
    {
        QTest::addColumn<qint64>("age");
        QTest::addColumn<qint64>("keep");
        QTest::addColumn<bool>("removed");
        const qint64 days3 = 3 * 24 * 3600;
        QTest::newRow("just completed") << qint64(0) << days3 << false;
        QTest::newRow("a second before the end") << days3 - 1 << days3 << false;
        // The limit is inclusive: at 259200 s, exactly three days, the recording goes, while one
        // second earlier it stays.
        QTest::newRow("at the end") << days3 << days3 << true;
        QTest::newRow("long past") << 10 * days3 << days3 << true;
        // With a grace period of 0 a completed recording goes at the next scan, even at age 0.
        QTest::newRow("no grace") << qint64(0) << qint64(0) << true;
    }
    void gracePeriodAfterCompletion()
    {
        QFETCH(qint64, age);
        QFETCH(qint64, keep);
        QFETCH(bool, removed);
        const QDateTime now = QDateTime::currentDateTimeUtc();
        // Created 30 days ago in every row, so the rows that keep it show that the age counts from
        // completion and not from creation.
        RecordingState s = stoppedState(now.addDays(-30));
        s.videoId = "v1";
        s.uploadedBytes = s.bytes;
        s.completed = now.addSecs(-age);
        const QString done = makeRecording("quarn_rec_done", s, m_clip);
        // The same age but never completed; it has to survive and be offered in every row.
        const QString open = makeRecording("quarn_rec_open", stoppedState(now.addDays(-30)), m_clip);
        const ScanResult found = scanRecordings(root(), now, keep);
        QCOMPARE(QFileInfo::exists(done), !removed);
        QCOMPARE(found.removed, removed ? QStringList{done} : QStringList{});
        // A recording that never completed is never removed, however old.
        QVERIFY(QFileInfo::exists(QDir(open).filePath("rec.mp4")));
        QCOMPARE(found.unfinished.size(), 1);
        QCOMPARE(found.unfinished.first().folder, open);
    }

    // A recording cut short (its state still says it records, its file ends in a torn fragment) is
    // cut back to its complete fragments in place, described from its file and offered.
    void recordingCutShortIsFinalisedAndOffered()
    {
        const QDateTime now = QDateTime::currentDateTimeUtc();
        // Only the creation time is set. The size, frame count and duration checked below
        // therefore have to come from the file.
        RecordingState recording;
        recording.created = now.addSecs(-60);
        qint64 lastMoof = 0;
        // The loop runs on to the last moof on purpose: its start is the end of the second
        // fragment, the size the file should be cut back to.
        for (const TopBox &b : topBoxes(m_clip))
            if (b.type == "moof")
                lastMoof = b.start;
        const QString folder = makeRecording("quarn_rec_cut", recording, m_clip.left(m_clip.size() - 300));
        const ScanResult found = scanRecordings(root(), now, 3600);
        QCOMPARE(found.unfinished.size(), 1);
        const RecordingState &s = found.unfinished.first();
        QVERIFY(s.stopped && s.recovered);
        QCOMPARE(QFileInfo(s.filePath()).size(), lastMoof);
        QCOMPARE(s.bytes, lastMoof);
        // The torn third fragment is lost as a whole, which leaves 2 x 15 frames.
        QCOMPARE(s.frames, 30);
        QCOMPARE(s.width, 320);
        QCOMPARE(s.height, 240);
        QVERIFY(std::abs(s.durationMs - 2000) <= 67);
        QCOMPARE(readState(folder)->toJson(), s.toJson()); // written back: the next start reads it as is
        QFile cut(s.filePath());
        QVERIFY(cut.open(QIODevice::ReadOnly));
        QVERIFY(!scanMp4(cut).torn());
    }

    // Nothing to play (cut short in its first seconds): never offered, removed when as old as a
    // completed recording would be.
    void recordingWithNothingToPlay_data()
    {
        QTest::addColumn<qint64>("age");
        QTest::addColumn<bool>("removed");
        QTest::newRow("young") << qint64(60) << false;
        QTest::newRow("old") << qint64(7200) << true;
    }
    void recordingWithNothingToPlay()
    {
        QFETCH(qint64, age);
        QFETCH(bool, removed);
        const QDateTime now = QDateTime::currentDateTimeUtc();
        RecordingState recording;
        recording.created = now.addSecs(-age);
        // The first 600 bytes hold no complete fragment, so there is nothing to offer.
        const QString folder = makeRecording("quarn_rec_empty", recording, m_clip.left(600));
        // There is no completion time, so the age counts from creation: 60 s is below the 3600 s
        // kept and the folder stays, 7200 s is above and it goes.
        const ScanResult found = scanRecordings(root(), now, 3600);
        QVERIFY(found.unfinished.isEmpty());
        QCOMPARE(QFileInfo::exists(folder), !removed);
    }

    void othersAreLeftAlone()
    {
        const QDateTime now = QDateTime::currentDateTimeUtc();
        // Completed 99 days ago, so the scan would remove it at once if it took the folder for a
        // recording.
        RecordingState old = stoppedState(now.addDays(-100));
        old.completed = now.addDays(-99);
        // No state file: not ours to judge.
        const QString stateless = QDir(root()).filePath("quarn_rec_nostate");
        QVERIFY(QDir().mkpath(stateless));
        // Not a recording folder.
        const QString photos = makeRecording("photos", old, m_clip);
        // Written by another running app: it holds the lock.
        RecordingState running;
        running.created = now.addDays(-100);
        const QString busy = makeRecording("quarn_rec_busy", running, m_clip.left(m_clip.size() - 300));
        // The test plays the other app: while this object holds the lock, a second QLockFile on
        // the same path cannot get it, even in the same process. tryLock(0) does not wait.
        QLockFile other(QDir(busy).filePath("recording.lock"));
        QVERIFY(other.tryLock(0));

        const ScanResult found = scanRecordings(root(), now, 3600);
        QVERIFY(found.unfinished.isEmpty());
        QVERIFY(found.removed.isEmpty());
        QVERIFY(QFileInfo::exists(stateless));
        QVERIFY(QFileInfo::exists(photos));
        // Neither the media file nor the state may change while the lock is held elsewhere.
        QCOMPARE(QFileInfo(QDir(busy).filePath("rec.mp4")).size(), m_clip.size() - 300);
        QVERIFY(!readState(busy)->stopped);

        // The same recording once its app is gone is finalised and offered.
        other.unlock();
        // Only the released folder is counted; the one without a state and the one with a foreign
        // name are still passed over.
        QCOMPARE(scanRecordings(root(), now, 3600).unfinished.size(), 1);

        // Refused although it lies directly under the root: being there is not enough. The next
        // call names a folder outside the root and is refused as well.
        QVERIFY(!removeRecording(root(), photos));
        QVERIFY(!removeRecording(root(), m_media.path()));
        QVERIFY(QFileInfo::exists(photos));
        QVERIFY(removeRecording(root(), busy));
        QVERIFY(!QFileInfo::exists(busy));
    }

    // --- the pause between tries, the grace period's setting --------------------------------

    void retryPause()
    {
        // The pause starts at 5 s and doubles with each failure, 5 x 2^(n-1): the sixth gives 160
        // s, and the seventh would give 320 s but is held at 300 s.
        const QList<qint64> seconds{5, 10, 20, 40, 80, 160, 300, 300, 300};
        for (int failures = 1; failures <= seconds.size(); ++failures)
            QCOMPARE(std::chrono::duration_cast<std::chrono::seconds>(retryDelay(failures)).count(),
                     seconds[failures - 1]);
        // The limit has to hold for a very large count too, where plain doubling would overflow.
        QCOMPARE(retryDelay(1000), std::chrono::milliseconds(5min));
        // The second argument replaces the 5 s start: the third failure gives 100 ms x 4.
        QCOMPARE(retryDelay(3, 100ms), 400ms);
        // These are worth another try. 0 is not an HTTP status but has to be treated like the
        // temporary ones; of the 4xx codes tested, only 408 and 429 belong here.
        for (int status : {0, 408, 429, 500, 502, 503, 504})
            QVERIFY2(statusMayPass(status), qPrintable(QString::number(status)));
        for (int status : {400, 401, 403, 404, 409, 413, 415, 422})
            QVERIFY2(!statusMayPass(status), qPrintable(QString::number(status)));
    }

    void keepSetting_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("environment");
        QTest::addColumn<int>("days");
        QTest::newRow("default") << QStringList{} << QString() << 3;
        QTest::newRow("option") << QStringList{"--keep-uploaded-days", "7"} << QString() << 7;
        // 0 is a valid choice and must not be mistaken for a missing value; it matches the "no
        // grace" row above.
        QTest::newRow("option with =") << QStringList{"--keep-uploaded-days=0"} << QString() << 0;
        QTest::newRow("environment") << QStringList{} << "14" << 14;
        QTest::newRow("option wins") << QStringList{"--keep-uploaded-days", "1"} << "14" << 1;
        // An invalid value falls back to the default of 3 and is not moved to the nearest allowed
        // one; the two rows below expect the same for text and for a number that is too large.
        QTest::newRow("negative") << QStringList{"--keep-uploaded-days", "-2"} << QString() << 3;
        QTest::newRow("not a number") << QStringList{} << "soon" << 3;
        QTest::newRow("too many") << QStringList{} << "100000" << 3;
    }
    void keepSetting()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, environment);
        QFETCH(int, days);
        // Starts empty rather than as a copy of the system environment, so a variable set on the
        // machine cannot affect the result.
        QProcessEnvironment env;
        // For an empty column the variable stays unset, which is not the same as setting it to an
        // empty text.
        if (!environment.isEmpty())
            env.insert("ZORVA_KEEP_UPLOADED_DAYS", environment);
        QCOMPARE(Settings::from(arguments, env).keepUploadedDays, days);
    }
};

// The guiless variant creates a QCoreApplication, so these tests run without a display.
QTEST_GUILESS_MAIN(TestRecordingStore)
#include "test_recording_store.moc"
