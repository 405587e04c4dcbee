#include "app/service/quarn_api.h"
#include "app/shell/navigator.h"
#include "app/shell/quarn_app.h"
#include "app/shell/toast_host.h"
#include "app/viewer/viewer_screen.h"
#include "tests/support/scripted_server.h"
#include "tests/support/widget_driver.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMediaPlayer>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

using namespace zorva;
using namespace zorva::testing;

class TestViewerScreen : public QObject
{
    Q_OBJECT
private:
    ScriptedServer m_server;
    std::unique_ptr<QuarnApp> m_app;

    ViewerScreen *open(const QString &slug = "abc")
    {
        m_app = std::make_unique<QuarnApp>();
        m_app->resize(1280, 720);
        m_app->navigator()->replace(new QWidget);
        auto *viewer = new ViewerScreen(slug, "v1", false);
        m_app->navigator()->push(viewer);
        m_app->show();
        return viewer;
    }
    int count(const QString &path, const QByteArray &method) const
    {
        int n = 0;
        for (const auto &r : m_server.requests())
            n += r.path == path && r.method == method;
        return n;
    }
    QString text(const char *key) const { return byKey<QLabel>(m_app.get(), key)->text(); }

private slots:
    void initTestCase() { QVERIFY(m_server.start()); }
    void init()
    {
        m_server.clearRequests();
        installApi(std::make_unique<QuarnApi>(m_server.baseUrl()));
        m_server.on("GET", "/api/public/videos/abc",
                    ScriptedReply::json(200, R"({"video":{"title":"Demo","owner_name":"Ann","view_count":4},)"
                                             R"("comments":[{"id":"c1","body":"hi"}],"reactions":[]})"));
        m_server.on("POST", "/api/public/videos/abc/view", ScriptedReply::json(200, R"({"view_count":5})"));
    }
    void cleanup() { m_app.reset(); }

    void loadsThenReportsTheViewOnce()
    {
        ViewerScreen *viewer = open();
        QVERIFY(viewer->loading());
        QSignalSpy reported(viewer, &ViewerScreen::viewReported);
        QVERIFY(reported.wait());
        QCOMPARE(text("videoTitle"), QStringLiteral("Demo"));
        QCOMPARE(text("videoByline"), QStringLiteral("By Ann"));
        QCOMPARE(text("viewCount"), QStringLiteral("5 views"));
        QCOMPARE(viewer->comments().size(), 1);
        QTest::qWait(200);
        QCOMPARE(count("/api/public/videos/abc/view", "POST"), 1);
        // After the first read, never before it.
        QCOMPARE(m_server.requests().first().path, QStringLiteral("/api/public/videos/abc"));
        QByteArray report;
        for (const auto &r : m_server.requests()) {
            if (r.path.endsWith("/view"))
                report = r.body;
        }
        const auto body = QJsonDocument::fromJson(report).object();
        QCOMPARE(body.value("anon_key").toString().size(), 32); // a fresh key per opening
    }

    void defaultsWhenThePublicReadFails()
    {
        m_server.on("GET", "/api/public/videos/zzz", ScriptedReply::json(404, "{}"));
        m_server.on("POST", "/api/public/videos/zzz/view", ScriptedReply::json(500, "{}"));
        ViewerScreen *viewer = open("zzz");
        QSignalSpy reported(viewer, &ViewerScreen::viewReported);
        QVERIFY(reported.wait());
        QCOMPARE(text("videoTitle"), QStringLiteral("ZORVA recording"));
        QCOMPARE(text("videoByline"), QStringLiteral("Shared via link"));
        QCOMPARE(text("viewCount"), QStringLiteral("0 views"));
        // No count from the report: a second public read was made for it.
        QCOMPARE(count("/api/public/videos/zzz", "GET"), 2);
        QCOMPARE(count("/api/public/videos/zzz/view", "POST"), 1);
    }

    void rateLabelsAndTheCheckMark()
    {
        QCOMPARE(ViewerScreen::_rateLabel(1.0), QStringLiteral("1"));
        QCOMPARE(ViewerScreen::_rateLabel(2.0), QStringLiteral("2"));
        QCOMPARE(ViewerScreen::_rateLabel(0.5), QStringLiteral("0.5"));
        QCOMPARE(ViewerScreen::_rateLabel(1.25), QStringLiteral("1.25"));
        ViewerScreen *viewer = open();
        auto *speed = byKey<QToolButton>(m_app.get(), "speedBtn");
        QCOMPARE(speed->text(), QStringLiteral("1x"));
        QStringList labels;
        for (QAction *a : speed->menu()->actions())
            labels << a->text();
        QCOMPARE(labels, (QStringList{"0.5x", "1x", "1.25x", "1.5x", "2x"}));
        speed->menu()->actions()[2]->trigger();
        QCOMPARE(speed->text(), QStringLiteral("1.25x"));
        QCOMPARE(viewer->rate(), 1.25);
        QVERIFY(speed->menu()->actions()[2]->isChecked());
        QVERIFY(!speed->menu()->actions()[1]->isChecked());
        QCOMPARE(viewer->player()->playbackRate(), 1.25);
    }

    void backClosesTheViewer()
    {
        open();
        QCOMPARE(m_app->navigator()->depth(), 2);
        QVERIFY(click(m_app.get(), "viewerBack"));
        QCOMPARE(m_app->navigator()->depth(), 1);
    }

    void closingWhileLoadingChangesNothing()
    {
        ScriptedReply slow = ScriptedReply::json(200, R"({"video":{"title":"Late"}})");
        slow.delayMs = 300;
        m_server.on("GET", "/api/public/videos/abc", slow);
        open();
        m_app->navigator()->pop();
        QTest::qWait(600);
        QCOMPARE(count("/api/public/videos/abc/view", "POST"), 0); // the screen is gone: no report
        QCOMPARE(m_app->toastHost()->currentText(), QString());
    }
};

QTEST_MAIN(TestViewerScreen)
#include "test_viewer_screen.moc"
