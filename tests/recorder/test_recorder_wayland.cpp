// Recordings on a real Wayland desktop (headless sway, PipeWire, the desktop portal with a screen
// picker that answers by itself and counts its calls), through the registered recorder channel in a
// process of the desktop's user: 4 s of a moving picture with the pointer put on the desktop, the
// H.264 file checked frame by frame, then a second recording of a still screen that the restore
// token lets through without the picker, and a recording whose stream the desktop ends. scripts/test starts
// the desktop (tests/support/wayland_desktop.sh) and names its folder in ZORVA_WAYLAND_DESKTOP.
#include "child_recording.h"
#include "media_inspect.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <cstdlib>
#include <map>

using namespace zorva::recorder::test;

namespace {

// Where the test puts things on the 1280 x 720 output: the moving picture in the left half (an X11
// window through the desktop's X server), the pointer on the bare desktop in the right half.
constexpr int kWidth = 1280, kHeight = 720;
constexpr int kPictureWidth = 640;
constexpr int kPointerX = 960, kPointerY = 360;

QString DesktopFolder()
{
    return qEnvironmentVariable("ZORVA_WAYLAND_DESKTOP");
}

// A program run as the desktop's user in its session (DIR/run).
QStringList AsDesktopUser(const QString &program, const QStringList &arguments)
{
    return QStringList{DesktopFolder() + "/run", program} + arguments;
}

// The command that records into file in a process of its own, as the desktop's user.
QStringList ChildAsDesktopUser(const QString &file)
{
    return AsDesktopUser(QCoreApplication::applicationDirPath() + "/recorder_test_child", {"--out", file});
}

int ChooserCalls()
{
    QFile file(DesktopFolder() + "/chooser-count");
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    return file.readAll().trimmed().toInt();
}

// A helper program of the desktop's user that runs until the test ends.
class Helper
{
public:
    ~Helper()
    {
        m_process.terminate();
        if (!m_process.waitForFinished(3000)) {
            m_process.kill();
            m_process.waitForFinished(3000);
        }
    }
    bool start(const QString &program, const QStringList &arguments, const QByteArray &readyLine = {})
    {
        const QStringList command = AsDesktopUser(program, arguments);
        m_process.start(command.first(), command.mid(1));
        if (!m_process.waitForStarted(5000))
            return false;
        if (readyLine.isEmpty())
            return true;
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < 10000) {
            if (m_process.canReadLine() && m_process.readLine().trimmed() == readyLine)
                return true;
            if (m_process.state() == QProcess::NotRunning)
                return false;
            m_process.waitForReadyRead(100);
        }
        return false;
    }
    QString errors() { return m_process.readAllStandardError(); }

private:
    QProcess m_process;
};

int Brightness(const RgbFrame &frame, int x, int y)
{
    const uint8_t *p = frame.at(x, y);
    return (p[0] + p[1] + p[2]) / 3;
}

// Pixels of the picture's half that differ between two frames, out of a grid of samples.
int Changed(const RgbFrame &a, const RgbFrame &b)
{
    int changed = 0;
    for (int y = 10; y < kHeight; y += 20)
        for (int x = 10; x < kPictureWidth; x += 20)
            changed += std::abs(Brightness(a, x, y) - Brightness(b, x, y)) > 24 ? 1 : 0;
    return changed;
}

// Samples of the picture's half that are not black.
int Lit(const RgbFrame &frame)
{
    int lit = 0;
    for (int y = 10; y < kHeight; y += 20)
        for (int x = 10; x < kPictureWidth; x += 20)
            lit += Brightness(frame, x, y) > 48 ? 1 : 0;
    return lit;
}

} // namespace

class TestRecorderWayland : public QObject
{
    Q_OBJECT
private:
    QTemporaryDir m_out;
    std::optional<Helper> m_picture;
    std::optional<Helper> m_pointer;

    QString path(const char *name) const { return m_out.path() + "/" + name; }

private slots:
    void initTestCase()
    {
        QVERIFY2(!DesktopFolder().isEmpty() && QFile::exists(DesktopFolder() + "/run"),
                 "needs the headless Wayland desktop that scripts/test starts for the tests labelled wayland "
                 "(tests/support/wayland_desktop.sh start DIR, then ZORVA_WAYLAND_DESKTOP=DIR)");
        // The recording runs as the desktop's user, who writes the file here.
        QVERIFY(QFile::setPermissions(m_out.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                        QFileDevice::ExeOwner | QFileDevice::ReadOther |
                                                        QFileDevice::WriteOther | QFileDevice::ExeOther));
        // No restore token from an earlier run: the first recording asks the picker.
        QFile::remove(DesktopFolder() + "/config/zorva/screencast-restore-token");

        m_picture.emplace();
        QVERIFY2(m_picture->start(QCoreApplication::applicationDirPath() + "/recorder_test_animator",
                                  {"120", QString("%1x%2").arg(kPictureWidth).arg(kHeight)}),
                 "the moving picture did not start");
        m_pointer.emplace();
        QVERIFY2(m_pointer->start(QCoreApplication::applicationDirPath() + "/wayland_pointer",
                                  {QString::number(kPointerX), QString::number(kPointerY),
                                   QString::number(kWidth), QString::number(kHeight), "120"},
                                  "ready"),
                 qPrintable("the pointer could not be put on the desktop: " + m_pointer->errors()));
        QTest::qWait(300); // the picture's first frames are drawn
    }

    void fourSecondsOfAMovingScreen()
    {
        const int chooserBefore = ChooserCalls();
        QVERIFY(chooserBefore >= 0);
        const QString file = path("first.mp4");
        ChildRecording recording;
        QString error;
        QVERIFY2(recording.start(ChildAsDesktopUser(file), &error), qPrintable(error));
        QTest::qWait(4000);
        ChildRecording::Answer stopped;
        QVERIFY2(recording.stop(&stopped, &error), qPrintable(error));

        // The picker was asked once, and answered with the one output.
        QCOMPARE(ChooserCalls(), chooserBefore + 1);
        QCOMPARE(stopped["width"], std::to_string(kWidth));
        QCOMPARE(stopped["height"], std::to_string(kHeight));
        const int frames = std::atoi(stopped["frames"].c_str());
        QVERIFY2(frames >= 54, stopped["frames"].c_str());
        QVERIFY2(stopped.count("videoError") == 0, stopped["videoError"].c_str());

        const MediaInfo info = InspectMedia(file.toStdString());
        QVERIFY2(info.opened, info.error.c_str());
        QCOMPARE(info.streams.size(), size_t(1));
        QCOMPARE(info.streams[0].codec, std::string("h264"));
        QCOMPARE(info.streams[0].width, kWidth);
        QCOMPARE(info.streams[0].height, kHeight);
        QVERIFY2(info.streams[0].seconds >= 3.6, std::to_string(info.streams[0].seconds).c_str());

        RgbFrame early, late;
        QCOMPARE(DecodeVideo(file.toStdString(), 5, &early), frames);
        QCOMPARE(DecodeVideo(file.toStdString(), frames - 5, &late), frames);
        // The moving picture is there (not black) and moves.
        const int samples = (kHeight / 20) * (kPictureWidth / 20);
        QVERIFY2(Lit(late) > samples / 2, std::to_string(Lit(late)).c_str());
        QVERIFY2(Changed(early, late) > samples / 10, std::to_string(Changed(early, late)).c_str());
        // The cursor, drawn in by the compositor, with its tip where the pointer was put: its dark
        // body just below and right of the tip, the bare desktop a little further off.
        const int background = Brightness(late, kPointerX + 40, kPointerY + 40);
        QVERIFY2(background > 30, std::to_string(background).c_str());
        int darkest = 255;
        for (int dy = 3; dy <= 8; ++dy)
            darkest = std::min(darkest, Brightness(late, kPointerX + 2, kPointerY + dy));
        QVERIFY2(darkest < background - 25,
                 (std::to_string(darkest) + " against " + std::to_string(background)).c_str());
        // Not there elsewhere on the desktop.
        const int elsewhere = Brightness(late, kPointerX + 200, kPointerY + 4);
        QVERIFY2(std::abs(elsewhere - background) < 10,
                 (std::to_string(elsewhere) + " against " + std::to_string(background)).c_str());
    }

    void theRestoreTokenSkipsThePicker()
    {
        QVERIFY2(QFile::exists(DesktopFolder() + "/config/zorva/screencast-restore-token"),
                 "the first recording kept no restore token");
        const int chooserBefore = ChooserCalls();
        const QString file = path("second.mp4");
        ChildRecording recording;
        QString error;
        QVERIFY2(recording.start(ChildAsDesktopUser(file), &error), qPrintable(error));
        // Then a still screen: the compositor sends a frame only when something changes, and the
        // recorder repeats the last one to keep its 15 frames a second.
        m_picture.reset();
        QTest::qWait(2000);
        ChildRecording::Answer stopped;
        QVERIFY2(recording.stop(&stopped, &error), qPrintable(error));
        QCOMPARE(ChooserCalls(), chooserBefore);
        const int frames = std::atoi(stopped["frames"].c_str());
        QVERIFY2(frames >= 25, stopped["frames"].c_str());
        RgbFrame last;
        QCOMPARE(DecodeVideo(file.toStdString(), -1, &last), frames);
        QCOMPARE(last.width, kWidth);
    }

    void theDesktopEndingTheStreamEndsTheVideo()
    {
        // The desktop takes the shared screen away (as when the user stops the sharing): the picture
        // ends, the file is finalised, and the stop says when and why.
        m_picture.emplace();
        QVERIFY(m_picture->start(QCoreApplication::applicationDirPath() + "/recorder_test_animator",
                                 {"120", QString("%1x%2").arg(kPictureWidth).arg(kHeight)}));
        const QString file = path("ended.mp4");
        ChildRecording recording;
        QString error;
        QVERIFY2(recording.start(ChildAsDesktopUser(file), &error), qPrintable(error));
        QTest::qWait(1500);
        QProcess list;
        const QStringList command = AsDesktopUser("pw-cli", {"ls", "Node"});
        list.start(command.first(), command.mid(1));
        QVERIFY(list.waitForFinished(10000));
        QString node;
        QString id;
        for (const QString &line : QString::fromUtf8(list.readAllStandardOutput()).split('\n')) {
            if (line.contains("type PipeWire:Interface:Node"))
                id = line.trimmed().section(' ', 1, 1).remove(',');
            if (line.contains("node.name = \"xdg-desktop-portal-wlr\""))
                node = id;
        }
        QVERIFY2(!node.isEmpty(), "the portal's stream is not in PipeWire's list");
        QProcess destroy;
        const QStringList destroyCommand = AsDesktopUser("pw-cli", {"destroy", node});
        destroy.start(destroyCommand.first(), destroyCommand.mid(1));
        QVERIFY(destroy.waitForFinished(10000));
        QTest::qWait(1000);
        ChildRecording::Answer stopped;
        QVERIFY2(recording.stop(&stopped, &error), qPrintable(error));
        QCOMPARE(stopped["videoError"], std::string("screen sharing ended by the desktop hr=0x8007048f"));
        const int endedAt = std::atoi(stopped["videoEndedAtMs"].c_str());
        QVERIFY2(endedAt >= 1000 && endedAt < 3000, stopped["videoEndedAtMs"].c_str());
        const int frames = std::atoi(stopped["frames"].c_str());
        QVERIFY2(frames >= 15, stopped["frames"].c_str());
        RgbFrame last;
        QCOMPARE(DecodeVideo(file.toStdString(), -1, &last), frames);
    }

    void cleanupTestCase()
    {
        m_pointer.reset();
        m_picture.reset();
    }
};

QTEST_GUILESS_MAIN(TestRecorderWayland)
#include "test_recorder_wayland.moc"
