// The client's session calls (QuarnApi::ssoExchange and updateDisplayName) against a live zorva_server.
#include "app/service/quarn_api.h"
#include "server_process.h"

#include <QCoroTask>

using namespace zorva;
using namespace zorva::testing;

// Drives QuarnApi against a real server process that all the slots share, checking both what the
// client keeps after each call and what the service itself answers over plain HTTP. Qt Test runs
// the slots in declaration order, and accounts created by one slot remain for the next, so the
// owner and member expectations depend on that order. The calls return an optional error text,
// where no value means success.
class TestServerClient : public QObject
{
    Q_OBJECT
private:
    ServerProcess m_server;

    // Spins an event loop until the coroutine finishes, so a slot can use its result like that of
    // an ordinary call.
    template <typename T> T run(QCoro::Task<T> task) { return QCoro::waitFor(std::move(task)); }

private slots:
    void initTestCase() { QVERIFY2(m_server.start(), qPrintable(m_server.log())); }
    void cleanupTestCase() { QCOMPARE(m_server.stop(), 0); }

    void signsInWithTheCodeOfThePage()
    {
        auto c = m_server.client();
        // The empty name matters: the display name expected below, "Ann Lee", then has to come
        // from "ann.lee" in the address, and displayNameAuto() is true until a name is set.
        std::string code = signInCode(c, "ann.lee@example.com", "");
        QCOMPARE(code.size(), size_t{8});
        QuarnApi client(QString::fromStdString(m_server.base()));

        // Typed in lower case with blanks around it, as a person might.
        auto error =
            run(client.ssoExchange(QStringLiteral("  %1 ").arg(QString::fromStdString(code).toLower())));
        QVERIFY2(!error.has_value(), qPrintable(error.value_or(QString())));
        QVERIFY(!client.accessToken().isEmpty());
        QVERIFY(client.userId().startsWith("u_"));
        QCOMPARE(client.role(), QStringLiteral("owner"));
        QCOMPARE(client.displayName(), QStringLiteral("Ann Lee"));
        QVERIFY(client.displayNameAuto());

        // The token works on the service.
        auto me = c.Get("/auth/me", bearer(client.accessToken().toStdString()));
        QCOMPARE(me->status, 200);
        QCOMPARE(*parsed(me).get_string("id"), client.userId().toStdString());

        auto saved = run(client.updateDisplayName(QStringLiteral("Ann L.")));
        QVERIFY2(!saved.has_value(), qPrintable(saved.value_or(QString())));
        QCOMPARE(client.displayName(), QStringLiteral("Ann L."));
        QVERIFY(!client.displayNameAuto());
        // Asks the service again, since the client's own copy could change without the new name
        // being stored.
        QCOMPARE(
            *parsed(c.Get("/auth/me", bearer(client.accessToken().toStdString()))).get_string("display_name"),
            std::string("Ann L."));

        // The same code a second time is refused with the message the sign-in screen shows.
        QuarnApi second(QString::fromStdString(m_server.base()));
        auto again = run(second.ssoExchange(QString::fromStdString(code)));
        QCOMPARE(again.value_or(QString()), QStringLiteral("Invalid or expired code -- try Sign in again."));
        QVERIFY(second.accessToken().isEmpty());
    }

    void aSecondAccountIsAMember()
    {
        auto c = m_server.client();
        std::string code = signInCode(c, "bo@example.com", "Bo Berg");
        QuarnApi client(QString::fromStdString(m_server.base()));
        QVERIFY(!run(client.ssoExchange(QString::fromStdString(code))).has_value());
        // Holds only because an earlier slot has already signed in the owner; run alone, this slot
        // would create the first account.
        QCOMPARE(client.role(), QStringLiteral("member"));
        QCOMPARE(client.displayName(), QStringLiteral("Bo Berg"));
        QVERIFY(!client.displayNameAuto());
    }

    void unreachableServiceIsReported()
    {
        const int port = m_server.port();
        // Starting and stopping a second server yields a well-formed address where nothing listens
        // any more, while the shared server stays up.
        ServerProcess gone;
        QVERIFY(gone.start());
        const std::string base = gone.base();
        QCOMPARE(gone.stop(), 0);
        QuarnApi client(QString::fromStdString(base));
        auto error = run(client.ssoExchange(QStringLiteral("ABCD2345")));
        QCOMPARE(error.value_or(QString()),
                 QStringLiteral("Could not reach %1 -- check your connection and try again.")
                     .arg(QString::fromStdString(base)));
        QVERIFY(port != gone.port());
    }
};

QTEST_GUILESS_MAIN(TestServerClient)
#include "test_server_client.moc"
