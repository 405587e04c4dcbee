#include "engine/engine.h"

#include <QApplication>
#include <QTest>
#include <QWidget>

using namespace zorva::engine;

class TestEngine : public QObject
{
    Q_OBJECT
private:
    static Project project(const QString &library, QStringList args = {})
    {
        Project p;
        p.appLibrary = QStringLiteral(ZORVA_TEST_APPS "/") + library;
        p.entrypointArguments = std::move(args);
        return p;
    }

private slots:
    void entryPointGetsTheArgumentsInOrder()
    {
        QString error;
        auto engine = Engine::create(project("fake_app.so", {"--base-url", "http://x", "é"}), &error);
        QVERIFY2(engine, qPrintable(error));
        QVERIFY(engine->run(&error));
        QVERIFY(engine->view()->findChild<QWidget *>(QStringLiteral("args:--base-url|http://x|é")));
    }

    void missingLibraryIsOneClearError()
    {
        QString error;
        QVERIFY(!Engine::create(project("nothing_here.so"), &error));
        QVERIFY(error.contains("does not exist"));
        QVERIFY(!error.contains('\n'));
    }

    void libraryWithoutEntryPointIsRefused()
    {
        QString error;
        QVERIFY(!Engine::create(project("no_entry_app.so"), &error));
        QVERIFY(error.contains("zorva_app_main"));
    }

    void failingEntryPointIsReported()
    {
        QString error;
        // The library itself loads, so create succeeds; "fail" as the first argument makes the
        // entry point return 3, and the message has to carry that code.
        auto engine = Engine::create(project("fake_app.so", {"fail"}), &error);
        QVERIFY(engine);
        QVERIFY(!engine->run(&error));
        QVERIFY(error.contains("3"));
    }

    void relativePathsResolveFromTheProgramFolder()
    {
        Project p;
        p.appLibrary = QStringLiteral("apps/fake_app.so"); // tests/ holds apps/
        QString error;
        QVERIFY2(Engine::create(p, &error), qPrintable(error));
    }

    void nextFrameRunsOnceTheViewIsStyledAndLaidOut()
    {
        QString error;
        auto engine = Engine::create(project("fake_app.so"), &error);
        QVERIFY(engine->run(&error));
        QWidget *root = engine->view()->findChild<QWidget *>();
        QVERIFY(root);
        bool called = false;
        bool polished = false;
        engine->onNextFrame([&] {
            // The polished state is read inside the callback, because a later check could pass
            // even if the callback had come too early.
            called = true;
            polished = root->testAttribute(Qt::WA_WState_Polished);
        });
        QVERIFY(!called); // never inside the call: the entry point's work comes first
        QTRY_VERIFY(called);
        QVERIFY(polished);
    }

    void registrarsAreOnePerName()
    {
        QString error;
        auto engine = Engine::create(project("fake_app.so"), &error);
        // The engine has not been run here: registrars must be available before the entry point is
        // called.
        auto *a = engine->registrarForPlugin("UrlLauncherPlugin");
        QCOMPARE(engine->registrarForPlugin("UrlLauncherPlugin"), a);
        QVERIFY(engine->registrarForPlugin("VideoPlayerPlugin") != a);
        QCOMPARE(a->messenger(), engine->messenger());
    }
};

QTEST_MAIN(TestEngine)
#include "test_engine.moc"
