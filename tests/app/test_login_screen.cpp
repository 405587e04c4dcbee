/*
 * Drives the sign-in screen of a whole QuarnApp against a scripted HTTP server, from typed code
 * and button clicks to the error text or the library screen. Each test gets a new app and API
 * client, while the server, the settings and the launcher channel are shared by the whole run. The
 * launcher handler stands in for the browser: it records the address it is asked to open and
 * replies with an answer the test chooses. Replies arrive asynchronously, so a test scripts the
 * server first, then acts, then polls for the result.
 */
#include "app/service/quarn_api.h"
#include "app/shell/navigator.h"
#include "app/shell/pill_button.h"
#include "app/shell/quarn_app.h"
#include "app/shell/settings.h"
#include "app/shell/theme.h"
#include "app/signin/login_screen.h"
#include "engine/binding.h"
#include "engine/method_channel.h"
#include "engine/plugin_channels.h"
#include "tests/support/scripted_server.h"
#include "tests/support/widget_driver.h"

#include <QLabel>
#include <QTest>

using namespace zorva;
using namespace zorva::testing;
using engine::EncodableValue;

class TestLoginScreen : public QObject
{
    Q_OBJECT
private:
    ScriptedServer m_server;
    std::unique_ptr<QuarnApp> m_app;
    std::unique_ptr<engine::MethodChannel> m_launcher;
    // Addresses passed to the launcher since init, in the order of the calls.
    QStringList m_launched;
    // What the launcher handler reports back; it is read at the time of the call, so a test can
    // change it after init.
    EncodableValue m_launchAnswer = true;

    // A hidden label counts as no error, so an empty result covers both a label that does not
    // exist and one that is not shown.
    QString errorText() const
    {
        auto *label = byKey<QLabel>(m_app.get(), "ssoError");
        return label && label->isVisible() ? label->text() : QString();
    }
    PillButton *continueButton() const { return byKey<PillButton>(m_app.get(), "ssoContinueBtn"); }
    PillButton *signInButton() const { return byKey<PillButton>(m_app.get(), "signInBtn"); }
    // Counts the exchange requests that reached the server since init cleared them; each
    // comparison adds 0 or 1.
    int exchangeRequests() const
    {
        int n = 0;
        for (const auto &r : m_server.requests())
            n += r.path == QLatin1String("/auth/sso-exchange");
        return n;
    }
    // Body of the first exchange request, or empty when none has arrived.
    QByteArray exchangeBody() const
    {
        for (const auto &r : m_server.requests()) {
            if (r.path == QLatin1String("/auth/sso-exchange"))
                return r.body;
        }
        return {};
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_server.start());
        // The server has to run before this line, because its address goes into the settings; the
        // sign-in address is checked against the same base in openingTheSignInPage.
        Settings s = Settings::from({"--base-url", m_server.baseUrl()}, {});
        setSettings(s);
        m_launcher = std::make_unique<engine::MethodChannel>(engine::Binding::ensureInitialized().messenger(),
                                                             channels::kUrlLauncher);
    }

    void init()
    {
        // The client is installed before the app is built, and replaces the one the previous test
        // left behind along with its session.
        installApi(std::make_unique<QuarnApi>(m_server.baseUrl()));
        m_server.clearRequests();
        m_launched.clear();
        m_launchAnswer = true;
        // Set anew for each test, since browserThatCannotOpen takes the handler away in one of its
        // rows.
        m_launcher->setMethodCallHandler(
            [this](const engine::MethodCall &call, std::unique_ptr<engine::MethodResult> result) {
                m_launched << QString::fromStdString(call.arguments.find("url")->as<std::string>());
                result->success(m_launchAnswer);
            });
        m_app = std::make_unique<QuarnApp>();
        m_app->resize(1280, 720);
        m_app->show();
    }

    void cleanup() { m_app.reset(); }

    void startsIdle()
    {
        QVERIFY(byKey<LoginScreen>(m_app.get(), "loginScreen"));
        QVERIFY(signInButton()->isEnabled());
        QVERIFY(continueButton()->isEnabled());
        QCOMPARE(errorText(), QString());
        auto *field = byKey<QLineEdit>(m_app.get(), "ssoCodeField");
        QCOMPARE(field->placeholderText(), QStringLiteral("ABCD2345"));
        QCOMPARE(field->accessibleName(), QStringLiteral("One-time code"));
        // Ten characters go in and the first eight stay.
        QVERIFY(typeInto(m_app.get(), "ssoCodeField", "ABCDEFGH23"));
        QCOMPARE(field->text(), QStringLiteral("ABCDEFGH")); // at most eight characters
    }

    void localRefusals_data()
    {
        QTest::addColumn<QString>("typed");
        // Eight characters long, so the length is fine and the digit 1 alone causes the refusal.
        QTest::newRow("has a 1") << "ABCD1234";
        QTest::newRow("seven") << "ABCD234";
        QTest::newRow("empty") << "";
    }
    void localRefusals()
    {
        QFETCH(QString, typed);
        QVERIFY(typeInto(m_app.get(), "ssoCodeField", typed));
        QVERIFY(click(m_app.get(), "ssoContinueBtn"));
        QCOMPARE(errorText(), QStringLiteral("Enter the 8-character code shown in your browser."));
        // Gives a request that was sent by mistake time to arrive; without the wait, a count of
        // zero would prove little.
        QTest::qWait(50);
        QCOMPARE(exchangeRequests(), 0);
    }

    void successReplacesTheScreenWithTheLibrary()
    {
        m_server.on("POST", "/auth/sso-exchange",
                    ScriptedReply::json(200, R"({"access_token":"t","user_id":"u","role":"member"})"));
        // Spaces around the code and lower case are accepted; the request body checked below
        // carries the code trimmed and in capitals.
        QVERIFY(typeInto(m_app.get(), "ssoCodeField", " abcd2345 "));
        QVERIFY(pressEnter(m_app.get(), "ssoCodeField"));
        QTRY_VERIFY(m_app->navigator()->top()->objectName() == QLatin1String("libraryScreen"));
        QCOMPARE(exchangeBody(), QByteArray(R"({"code":"ABCD2345"})"));
        QCOMPARE(m_app->navigator()->depth(), 1); // no way back to sign-in
        // Polled, because the old screen may still exist for a moment after the library has become
        // the top page.
        QTRY_VERIFY(!byKey<LoginScreen>(m_app.get(), "loginScreen"));
        QCOMPARE(api().role(), QStringLiteral("member"));
    }

    void busyWhileExchanging()
    {
        ScriptedReply slow = ScriptedReply::json(401, "{}");
        // Long enough for the busy-state checks below to run before the reply. The 401 then keeps
        // the login screen open, so the return to idle can be checked on the same buttons.
        slow.delayMs = 700;
        m_server.on("POST", "/auth/sso-exchange", slow);
        QVERIFY(typeInto(m_app.get(), "ssoCodeField", "ABCD2345"));
        QVERIFY(click(m_app.get(), "ssoContinueBtn"));
        QVERIFY(continueButton()->isBusy());
        QVERIFY(!continueButton()->isEnabled());
        QVERIFY(!signInButton()->isEnabled());
        QVERIFY(continueButton()->findChild<QWidget *>("spinner")->isVisible());
        QVERIFY(continueButton()->text().isEmpty());
        QCOMPARE(errorText(), QString());
        // Enter still submits while busy; only the button is disabled.
        QVERIFY(pressEnter(m_app.get(), "ssoCodeField"));
        // One request from the click and one from Enter.
        QTRY_COMPARE(exchangeRequests(), 2);
        QTRY_VERIFY(!continueButton()->isBusy());
        QCOMPARE(continueButton()->text(), QStringLiteral("Continue"));
        QVERIFY(signInButton()->isEnabled());
    }

    void failuresShowTheirTextAndKeepTheCode_data()
    {
        QTest::addColumn<ScriptedReply>("reply");
        QTest::addColumn<QString>("message");
        QTest::newRow("refused") << ScriptedReply::json(401, "{}")
                                 << "Invalid or expired code -- try Sign in again.";
        QTest::newRow("other status") << ScriptedReply::json(503, "") << "Sign in failed (HTTP 503).";
        // The status is a success here; it is the body, which is not JSON, that makes the sign-in
        // fail.
        QTest::newRow("unreadable") << ScriptedReply::json(200, "nope")
                                    << "Sign in failed -- unexpected response from the server.";
    }
    void failuresShowTheirTextAndKeepTheCode()
    {
        QFETCH(ScriptedReply, reply);
        QFETCH(QString, message);
        m_server.on("POST", "/auth/sso-exchange", reply);
        QVERIFY(typeInto(m_app.get(), "ssoCodeField", "abcd2345"));
        QVERIFY(click(m_app.get(), "ssoContinueBtn"));
        QTRY_COMPARE(errorText(), message);
        // The field keeps the text as it was typed, in lower case, so the user can correct it and
        // try again.
        QCOMPARE(byKey<QLineEdit>(m_app.get(), "ssoCodeField")->text(), QStringLiteral("abcd2345"));
        QVERIFY(byKey<LoginScreen>(m_app.get(), "loginScreen"));
        QVERIFY(continueButton()->isEnabled());
    }

    void unreachableServiceNamesTheAddress()
    {
        ScriptedServer closed;
        QVERIFY(closed.start());
        // The address is taken while the server runs; once it has stopped, nothing listens there
        // and the connection fails.
        const QString base = closed.baseUrl();
        closed.stop();
        // Installed after the app was built, so the expected text also shows that the screen
        // submits through the current client and not the one from init.
        installApi(std::make_unique<QuarnApi>(base));
        QVERIFY(typeInto(m_app.get(), "ssoCodeField", "ABCD2345"));
        QVERIFY(click(m_app.get(), "ssoContinueBtn"));
        QTRY_COMPARE(errorText(), "Could not reach " + base + " -- check your connection and try again.");
    }

    void silentServiceEndsTheWait()
    {
        // A service that takes the request and never answers: the idle limit (30 s, set to
        // 300 ms here) ends the wait with the same text as an unreachable one.
        auto client = std::make_unique<QuarnApi>(m_server.baseUrl());
        // The limit must be set before the client is handed over, because the local pointer is
        // empty after the move.
        client->setIdleLimitForTesting(std::chrono::milliseconds(300));
        installApi(std::move(client));
        m_server.on("POST", "/auth/sso-exchange", ScriptedReply::noAnswer());
        QVERIFY(typeInto(m_app.get(), "ssoCodeField", "ABCD2345"));
        QVERIFY(click(m_app.get(), "ssoContinueBtn"));
        QVERIFY(continueButton()->isBusy());
        QTRY_COMPARE(errorText(),
                     "Could not reach " + m_server.baseUrl() + " -- check your connection and try again.");
        QVERIFY(!continueButton()->isBusy());
        QVERIFY(continueButton()->isEnabled());
        QVERIFY(signInButton()->isEnabled());
    }

    void openingTheSignInPage()
    {
        QVERIFY(click(m_app.get(), "signInBtn"));
        QTRY_COMPARE(m_launched.size(), 1);
        QCOMPARE(m_launched.first(), settings().signInUrl);
        QCOMPARE(settings().signInUrl, m_server.baseUrl() + "/desktop-auth");
        // An error could appear after the launcher has answered, so the check for no error waits a
        // little.
        QTest::qWait(50);
        QCOMPARE(errorText(), QString());
    }

    // Covers two ways to fail that must read the same to the user: the launcher answers false, or
    // no handler is there to answer at all.
    void browserThatCannotOpen_data()
    {
        QTest::addColumn<bool>("handlerMissing");
        QTest::newRow("launcher opened nothing") << false;
        QTest::newRow("no launcher") << true;
    }
    void browserThatCannotOpen()
    {
        QFETCH(bool, handlerMissing);
        m_launchAnswer = false;
        if (handlerMissing)
            m_launcher->setMethodCallHandler({});
        QVERIFY(click(m_app.get(), "signInBtn"));
        QTRY_COMPARE(errorText(), "Could not open a browser. Visit " + settings().signInUrl +
                                      " yourself, then enter the code.");
    }

    void cardStaysWhiteInBothThemes()
    {
        // The canvas follows the theme; the card does not. ZORVA_SCREENSHOT_DIR keeps the pictures.
        for (ThemeMode mode : {ThemeMode::Light, ThemeMode::Dark}) {
            themeNotifier().setValue(mode);
            // A picture taken during the fade would hold blended colours, and the exact
            // comparisons below would fail.
            QTest::qWait(QuarnApp::kThemeAnimationMs + 100); // let the cross-fade finish
            const QImage shot = m_app->grab().toImage();
            auto *card = byKey<QWidget>(m_app.get(), "loginCard");
            // A point halfway across the card and 12 pixels below its top edge, converted to the
            // app's coordinates because the picture shows the whole app.
            const QPoint inCard = card->mapTo(m_app.get(), QPoint(card->width() / 2, 12));
            QCOMPARE(shot.pixelColor(inCard), QColor(Qt::white));
            QCOMPARE(shot.pixelColor(5, 5), mode == ThemeMode::Dark ? darkCanvas : lightCanvas);
            const QString dir = qEnvironmentVariable("ZORVA_SCREENSHOT_DIR");
            if (!dir.isEmpty())
                shot.save(dir + (mode == ThemeMode::Dark ? "/signin_dark.png" : "/signin_light.png"));
        }
        // The theme notifier outlives the app of this test, so light mode is put back for the
        // tests that follow.
        themeNotifier().setValue(ThemeMode::Light);
    }

    void leavingDuringTheExchangeChangesNothing()
    {
        ScriptedReply slow = ScriptedReply::json(200, R"({"access_token":"t"})");
        // Leaves time to swap the page while the exchange is still running.
        slow.delayMs = 300;
        m_server.on("POST", "/auth/sso-exchange", slow);
        QVERIFY(typeInto(m_app.get(), "ssoCodeField", "ABCD2345"));
        QVERIFY(click(m_app.get(), "ssoContinueBtn"));
        // Another page takes the screen's place before the reply arrives.
        auto *other = new QWidget;
        other->setObjectName("otherPage");
        m_app->navigator()->replace(other);
        QTRY_COMPARE(api().accessToken(), QStringLiteral("t")); // the request went on
        // The token is stored by now; the extra wait gives a late page change the chance to show
        // itself.
        QTest::qWait(100);
        QCOMPARE(m_app->navigator()->top(), other); // but nobody replaced the other page
    }
};

QTEST_MAIN(TestLoginScreen)
#include "test_login_screen.moc"
