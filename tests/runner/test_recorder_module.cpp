// The recorder's backends as the program has them: a module loaded on first use. Before it, no media
// library is in the process; a module that cannot be loaded leaves a recorder without a screen that
// says why.
#include "runner/recorder/platform_backend_set.h"
#include "runner/recorder/platform_backends.h"

#include <QDir>
#include <QFile>
#include <QTest>

using namespace zorva::recorder;

namespace {

bool mapped(const char *library)
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains(library);
}

} // namespace

class TestRecorderModule : public QObject
{
    Q_OBJECT
private slots:
    void aMissingModuleLeavesNoScreenAndSaysWhy()
    {
        SetBackendsModuleFolder("/nonexistent/zorva");
        const auto set = MakePlatformBackends();
        QVERIFY(set);
        const PrimaryScreen screen = set->backends().screen->primaryScreen();
        QCOMPARE(screen.rect.width, 0);
        QVERIFY2(QString::fromStdString(screen.refusal)
                     .startsWith("The recorder's libraries could not be loaded ("),
                 screen.refusal.c_str());
        QVERIFY(QString::fromStdString(screen.refusal).contains("/nonexistent/zorva/recorder.so"));
        std::unique_ptr<SinkWriter> writer;
        QVERIFY(set->backends().sinks->create("/tmp/never.mp4", &writer) < 0);
    }

    void theMediaLibrariesComeWithTheModule()
    {
        QVERIFY(!mapped("libavcodec"));
        QVERIFY(!mapped("libpipewire"));
        SetBackendsModuleFolder(ZORVA_BIN_DIR "/data");
        const auto set = MakePlatformBackends();
        QVERIFY(set);
        QVERIFY2(QByteArray(set->description()).contains("FFmpeg writer"), set->description());
        QVERIFY(mapped("/recorder.so"));
        QVERIFY(mapped("libavcodec"));
        // The module's writer writes.
        std::unique_ptr<SinkWriter> writer;
        const QString path = QDir::temp().filePath(
            QStringLiteral("zorva-module-%1.mp4").arg(QCoreApplication::applicationPid()));
        QVERIFY(set->backends().sinks->create(path.toStdString(), &writer) >= 0);
        QVERIFY(writer);
        writer.reset();
        QFile::remove(path);
    }
};

QTEST_GUILESS_MAIN(TestRecorderModule)
#include "test_recorder_module.moc"
