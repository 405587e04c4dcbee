// The video player's media back end on a machine that has none: the start is refused with the
// reason, and a viewer opened anyway shows the box's placeholder instead of a player. Its own
// program, since what the app learns about the back end stays for the life of the process.
#include "app/shell/navigator.h"
#include "app/shell/plugins.h"
#include "app/shell/quarn_app.h"
#include "app/viewer/player_box.h"
#include "app/viewer/viewer_screen.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>

#include <stdexcept>

using namespace zorva;

class TestPlayerBackend : public QObject
{
    Q_OBJECT
private:
    QTemporaryDir m_plugins;

private slots:
    void initTestCase()
    {
        // Qt's plug-in folders replaced by one whose media folder holds a file that is no plug-in.
        QVERIFY(m_plugins.isValid());
        QVERIFY(QDir(m_plugins.path()).mkpath(QStringLiteral("multimedia")));
        QFile notAPlugin(m_plugins.filePath(QStringLiteral("multimedia/libnotaplugin.so")));
        QVERIFY(notAPlugin.open(QIODevice::WriteOnly));
        notAPlugin.write("\x7f"
                         "ELF, but not really");
        notAPlugin.close();
        QCoreApplication::setLibraryPaths({m_plugins.path()});
    }

    void withoutABackEndTheStartEndsAndViewersShowThePlaceholder()
    {
        try {
            initVideoPlayer();
            QFAIL("the start went on without a media back end");
        } catch (const std::runtime_error &e) {
            QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("no media back end is installed"));
        }
        QVERIFY(!loadVideoPlayerBackend());

        QuarnApp app;
        app.resize(1280, 720);
        app.navigator()->replace(new QWidget);
        auto *viewer = new ViewerScreen(QStringLiteral("abc"), QStringLiteral("v1"), false);
        app.navigator()->push(viewer);
        app.show();
        QVERIFY(!viewer->player());
        auto *ready = viewer->playerBox()->findChild<QLabel *>(QStringLiteral("playbackReady"));
        QVERIFY(ready);
        QCOMPARE(ready->text(), QStringLiteral("Playback ready"));
        QVERIFY(!viewer->playerBox()->findChild<QWidget *>(QStringLiteral("videoSurface")));
    }
};

QTEST_MAIN(TestPlayerBackend)
#include "test_player_backend.moc"
