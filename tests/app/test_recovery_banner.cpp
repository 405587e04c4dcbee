// The start-up banner of the library: recordings that never reached the service are offered
// (upload, open the folder, discard after a confirmation); those past their grace period go.
#include "app/library/recovery_banner.h"
#include "app/recording/recording_store.h"
#include "app/recording/upload_job.h"
#include "library_fixture.h"
#include "tests/support/widget_driver.h"

#include <QDesktopServices>
#include <QDir>
#include <QLabel>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace zorva;
using namespace zorva::testing;

// Each test lays recordings on disk with keep() and then opens the library, because the banner
// reflects what is found there when the library opens. The server runs for the whole class, while
// init() gives each test an emptied recordings folder and a new LibraryHarness.
class TestRecoveryBanner : public QObject
{
    Q_OBJECT
private:
    ScriptedServer m_server;
    std::unique_ptr<LibraryHarness> m_library;
    QTemporaryDir m_dataHome;
    QList<QUrl> m_opened;

    QString root() const { return recordingsRoot(); }

    // A recording under the recordings folder, stopped with a usable file, created age seconds ago.
    QString keep(const QString &name, qint64 age, const QString &videoId = {},
                 std::optional<QDateTime> completed = std::nullopt)
    {
        const QString folder = QDir(root()).filePath(name);
        QDir().mkpath(folder);
        RecordingState s;
        s.folder = folder;
        s.created = QDateTime::currentDateTimeUtc().addSecs(-age);
        s.stopped = true;
        // These numbers come back in the expectations: 48000 ms is shown as "0:48 long", and
        // duration, width and height make up the body of the complete request.
        s.durationMs = 48'000;
        s.width = 1366;
        s.height = 768;
        s.frames = 720;
        s.bytes = 20000;
        s.videoId = videoId;
        s.completed = completed;
        QString error;
        // A failed write is only a warning here, because QVERIFY leaves its function with a plain
        // return and cannot be used in one that returns a QString.
        if (!writeState(s, &error))
            qWarning() << error;
        QFile f(s.filePath());
        f.open(QIODevice::WriteOnly);
        // As many bytes as s.bytes claims; the upload test expects a body of just this size, so
        // the three numbers change together.
        f.write(QByteArray(20000, 'x'));
        return folder;
    }

    QString text(const char *key) const
    {
        // A missing label and a hidden one both read as "<hidden>", so a failed comparison prints
        // something useful instead of dereferencing null.
        auto *l = byKey<QLabel>(m_library->app(), key);
        return l && l->isVisibleTo(m_library->app()) ? l->text() : QString("<hidden>");
    }
    bool bannerShown() const
    {
        auto *b = byKey<QWidget>(m_library->app(), "recoveryBanner");
        return b && b->isVisibleTo(m_library->app());
    }

public slots:
    // Has to be a slot, because QDesktopServices calls the handler by its name.
    void openUrl(const QUrl &url) { m_opened << url; }

private slots:
    void initTestCase()
    {
        // Set before the first init(), which deletes root() with all it holds.
        qputenv("XDG_DATA_HOME", m_dataHome.path().toUtf8());
        QVERIFY(m_server.start());
        QDesktopServices::setUrlHandler("file", this, "openUrl");
    }
    // The registration points at this object, so it is taken back before the object goes.
    void cleanupTestCase() { QDesktopServices::unsetUrlHandler("file"); }

    void init()
    {
        QDir(root()).removeRecursively();
        QDir().mkpath(root());
        m_server.clearRequests();
        m_library = std::make_unique<LibraryHarness>(m_server);
        m_library->scriptDefaults();
        // The id in this reply, v9, forms the paths of the next two requests: create the video,
        // send the file, then report it complete. A later on() for the same path replaces an
        // earlier one, which failedUploadIsRetried() uses to turn the 200 into a 500 and back.
        m_server.on("POST", "/api/videos", ScriptedReply::json(201, R"({"id":"v9","share_slug":"s9"})"));
        m_server.on("POST", "/api/videos/v9/upload", ScriptedReply::json(200, "{}"));
        m_server.on("POST", "/api/videos/v9/complete", ScriptedReply::json(200, "{}"));
        m_opened.clear();
        // Gives failedUploadIsRetried() time to see the waiting text and press retry before the
        // automatic try; it is the 5 in "Trying again in 5 s."
        UploadJob::setFirstRetryDelay(std::chrono::seconds(5));
    }
    void cleanup()
    {
        m_library->close();
        m_library.reset();
    }

    // Nothing kept: no banner, and a completed recording past its grace period is removed.
    void nothingToOffer()
    {
        // Completed 3 + 1 = 4 days ago, past the grace period; the next one, completed 600 s ago,
        // is still inside it.
        const QString old =
            keep("quarn_rec_old", 10 * 86400, "v1", QDateTime::currentDateTimeUtc().addDays(-(3 + 1)));
        const QString recent =
            keep("quarn_rec_new", 3600, "v2", QDateTime::currentDateTimeUtc().addSecs(-600));
        LibraryScreen *screen = m_library->open();
        QVERIFY(screen);
        // Waiting for the check matters, because a banner that has merely not appeared yet would
        // also pass the test for no banner.
        QSignalSpy checkedSpy(screen, &LibraryScreen::keptRecordingsChecked);
        QVERIFY(checkedSpy.wait(5000));
        QVERIFY(!bannerShown());
        QVERIFY(!QFileInfo::exists(old));
        QVERIFY(QFileInfo::exists(QDir(recent).filePath("rec.mp4"))); // still in its grace period
    }

    void uploadFromTheBanner_data()
    {
        QTest::addColumn<QString>("videoId"); // the video a first try already created
        QTest::newRow("no video yet") << QString();
        QTest::newRow("video created before") << "v9";
    }
    void uploadFromTheBanner()
    {
        QFETCH(QString, videoId);
        const QString folder = keep("quarn_rec_a", 3 * 3600, videoId);
        LibraryScreen *screen = m_library->open();
        QVERIFY(screen);
        QTRY_VERIFY(bannerShown());
        QCOMPARE(text("recoveryTitle"), QStringLiteral("1 recording was not uploaded"));
        QCOMPARE(text("recoveryDetail"), QStringLiteral("Recorded 3h ago -- 0:48 long."));
        QVERIFY(byKey<QWidget>(m_library->app(), "recoveryRetryBtn")->isHidden());
        // Taken before the click, so that the rise tested further down can only come from requests
        // made after it.
        const int loads = countRequests(m_server, "/api/videos");

        QVERIFY(click(m_library->app(), "recoveryUploadBtn"));
        QTRY_VERIFY(!bannerShown());
        QCOMPARE(m_library->toast(), QStringLiteral("Recording uploaded"));
        // A recording that already has a video id goes on with that video: with v9 there is no
        // create request, and without an id there is one.
        QCOMPARE(countRequests(m_server, "/api/videos", "POST"), videoId.isEmpty() ? 1 : 0);
        QCOMPARE(countRequests(m_server, "/api/videos/v9/upload", "POST"), 1);
        QCOMPARE(lastBody(m_server, "/api/videos/v9/upload").size(), 20000);
        QCOMPARE(lastBody(m_server, "/api/videos/v9/complete"),
                 QByteArray(R"({"duration_ms":48000,"height":768,"width":1366})"));
        QTRY_VERIFY(countRequests(m_server, "/api/videos") > loads); // the library shows it
        QTRY_VERIFY(readState(folder)->completed);
        QVERIFY(QFileInfo::exists(QDir(folder).filePath("rec.mp4"))); // kept for the grace period
    }

    void failedUploadIsRetried()
    {
        // The second one is 120 s old, so the oldest is "2m ago" whatever order the folders are
        // read in.
        keep("quarn_rec_a", 60);
        keep("quarn_rec_b", 120);
        m_server.on("POST", "/api/videos/v9/upload", ScriptedReply::json(500, "{}"));
        QVERIFY(m_library->open());
        QTRY_COMPARE(text("recoveryTitle"), QStringLiteral("2 recordings were not uploaded"));
        QCOMPARE(text("recoveryDetail"), QStringLiteral("The oldest was recorded 2m ago."));
        QVERIFY(click(m_library->app(), "recoveryUploadBtn"));
        QTRY_COMPARE(text("recoveryDetail"),
                     QStringLiteral("Upload was rejected by the server. Trying again in 5 s."));
        QVERIFY(!byKey<QWidget>(m_library->app(), "recoveryUploadBtn")->isVisibleTo(m_library->app()));
        m_server.on("POST", "/api/videos/v9/upload", ScriptedReply::json(200, "{}"));
        QVERIFY(click(m_library->app(), "recoveryRetryBtn"));
        QTRY_VERIFY(!bannerShown());
        // The toast counts both recordings, so the retry carries the whole batch through, not just
        // the one that failed.
        QCOMPARE(m_library->toast(), QStringLiteral("2 recordings uploaded"));
    }

    void discardAsksFirst()
    {
        const QString folder = keep("quarn_rec_a", 60);
        QVERIFY(m_library->open());
        QTRY_VERIFY(bannerShown());

        // Cancel, and Escape, keep it.
        for (int way = 0; way < 2; ++way) {
            QVERIFY(click(m_library->app(), "recoveryDiscardBtn"));
            QTRY_VERIFY(openDialog());
            QCOMPARE(byKey<QLabel>(openDialog(), "dialogMessage")->text(),
                     QStringLiteral("It was never uploaded. It will be deleted from this computer and cannot "
                                    "be recovered."));
            if (way == 0)
                QVERIFY(click(openDialog(), "confirmNo"));
            else
                QTest::keyClick(openDialog(), Qt::Key_Escape);
            QTRY_VERIFY(!openDialog());
            // Time for a discard that wrongly ran after the dialog closed to show itself, since
            // nothing signals that a discard did not happen.
            QTest::qWait(100);
            QVERIFY(bannerShown());
            QVERIFY(QFileInfo::exists(folder));
        }

        QVERIFY(click(m_library->app(), "recoveryDiscardBtn"));
        QTRY_VERIFY(openDialog());
        QVERIFY(click(openDialog(), "confirmYes"));
        QTRY_VERIFY(!QFileInfo::exists(folder));
        QVERIFY(!bannerShown());
        QTRY_COMPARE(m_library->toast(), QStringLiteral("Recording discarded"));
        QCOMPARE(countRequests(m_server, "/api/videos", "POST"), 0);
    }

    void openFolder()
    {
        const QString a = keep("quarn_rec_a", 60);
        QVERIFY(m_library->open());
        QTRY_VERIFY(bannerShown());
        QVERIFY(click(m_library->app(), "recoveryOpenFolderBtn"));
        QCOMPARE(m_opened, QList<QUrl>{QUrl::fromLocalFile(a)});

        // With several, the recordings folder.
        m_library->close();
        // Added while the library is closed, so that the next open() finds two recordings.
        keep("quarn_rec_b", 60);
        m_opened.clear();
        QVERIFY(m_library->open());
        QTRY_VERIFY(bannerShown());
        QVERIFY(click(m_library->app(), "recoveryOpenFolderBtn"));
        QCOMPARE(m_opened, QList<QUrl>{QUrl::fromLocalFile(root())});
    }

    void everyControlIsNamed()
    {
        keep("quarn_rec_a", 60);
        QVERIFY(m_library->open());
        QTRY_VERIFY(bannerShown());
        for (const char *key :
             {"recoveryUploadBtn", "recoveryRetryBtn", "recoveryOpenFolderBtn", "recoveryDiscardBtn"}) {
            auto *b = byKey<QAbstractButton>(m_library->app(), key);
            // The key is the failure message, since the place of the failure alone would not tell
            // which of the four buttons lacks a name.
            QVERIFY2(b && !b->accessibleName().isEmpty(), key);
        }
    }
};

QTEST_MAIN(TestRecoveryBanner)
#include "test_recovery_banner.moc"
