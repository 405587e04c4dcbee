/*
 * Checks the rules of signing in that need neither a server nor a window: how a typed code and a
 * display name are tidied and judged, and which exchange replies are accepted. Except for
 * normalisation(), each test takes its rows from the function with the same name and _data, and
 * runs once per row. Codes are normalized before they are judged, while isValidDisplayName() gets
 * the name as typed.
 */
#include "app/signin/display_name.h"
#include "app/signin/sso_code.h"

#include <QJsonDocument>
#include <QTest>

using namespace zorva;

class TestSigninRules : public QObject
{
    Q_OBJECT
private slots:
    void codes_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("valid");
        // Normalizing trims and upper-cases, so this is judged as ABCD2345, eight characters.
        QTest::newRow("spaces around, lower case") << " abcd2345 " << true;
        QTest::newRow("all digits 2-9") << "23456789" << true;
        // 0 and 1 are refused although the digits 2 to 9 pass.
        QTest::newRow("has 1") << "ABCD1234" << false;
        QTest::newRow("has 0") << "ABCD0234" << false;
        QTest::newRow("seven") << "ABCD234" << false;
        QTest::newRow("nine") << "ABCD23456" << false;
        // Blanks are trimmed at the ends only; the one inside stays and makes the code invalid.
        QTest::newRow("inner space") << "ABCD 2345" << false;
        QTest::newRow("empty") << "" << false;
        // Eight characters and a letter in Unicode, so it fails only because the letters have to
        // be ASCII.
        QTest::newRow("non ascii letter") << "ÄBCD2345" << false;
    }
    void codes()
    {
        QFETCH(QString, typed);
        QFETCH(bool, valid);
        QCOMPARE(isValidSsoCode(normalizeSsoCode(typed)), valid);
    }

    void normalisation() { QCOMPARE(normalizeSsoCode("\t abcd2345 \n"), QStringLiteral("ABCD2345")); }

    void exchangeReplies_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("parses");
        QTest::addColumn<QString>("userId");
        QTest::addColumn<QString>("role");
        QTest::addColumn<bool>("nameAuto");
        QTest::newRow("full") << QByteArray(R"({"access_token":"t","user_id":"u1","role":"owner",)"
                                            R"("display_name":"Ann","display_name_auto":true,"extra":1})")
                              << true << "u1"
                              << "owner" << true;
        // Only the token is required: an optional field of the wrong type reads as empty or false
        // and the reply still parses.
        QTest::newRow("user id number") << QByteArray(R"({"access_token":"t","user_id":7})") << true << ""
                                        << "" << false;
        // Only a JSON true counts; the text "true" and the number 1 both give false.
        QTest::newRow("auto as text")
            << QByteArray(R"({"access_token":"t","display_name_auto":"true"})") << true << ""
            << "" << false;
        QTest::newRow("auto as 1") << QByteArray(R"({"access_token":"t","display_name_auto":1})") << true
                                   << ""
                                   << "" << false;
        QTest::newRow("role null") << QByteArray(R"({"access_token":"t","role":null})") << true << ""
                                   << "" << false;
        QTest::newRow("empty token") << QByteArray(R"({"access_token":""})") << false << ""
                                     << "" << false;
        QTest::newRow("token number") << QByteArray(R"({"access_token":5})") << false << ""
                                      << "" << false;
        QTest::newRow("no token") << QByteArray(R"({"user_id":"u"})") << false << ""
                                  << "" << false;
    }
    void exchangeReplies()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, parses);
        const auto tokens = parseSsoExchange(QJsonDocument::fromJson(json).object());
        QCOMPARE(tokens.has_value(), parses);
        // A refused reply holds no tokens, so the reads below would dereference an empty optional.
        if (!parses)
            return;
        QFETCH(QString, userId);
        QFETCH(QString, role);
        QFETCH(bool, nameAuto);
        QCOMPARE(tokens->accessToken, QStringLiteral("t"));
        QCOMPARE(tokens->userId, userId);
        QCOMPARE(tokens->role, role);
        QCOMPARE(tokens->displayNameAuto, nameAuto);
    }

    void displayNames_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("normalized");
        QTest::addColumn<bool>("valid");
        // The blanks and tabs between the words become one space, and the ends are trimmed.
        QTest::newRow("spaces and tabs") << "  Ann \t\t Lee  "
                                         << "Ann Lee" << true;
        QTest::newRow("only spaces") << "   \t "
                                     << "" << false;
        QTest::newRow("100 code points") << QString(100, u'x') << QString(100, u'x') << true;
        // Too long makes the name invalid, but normalizing does not shorten it.
        QTest::newRow("101 code points") << QString(101, u'x') << QString(101, u'x') << false;
        // 100 characters outside the basic plane are 200 UTF-16 units but 100 code points.
        const QString emoji = QString::fromUtf8("\xF0\x9F\x8E\xA5");
        QTest::newRow("100 emoji") << emoji.repeated(100) << emoji.repeated(100) << true;
        QTest::newRow("101 emoji") << emoji.repeated(101) << emoji.repeated(101) << false;
    }
    void displayNames()
    {
        QFETCH(QString, typed);
        QFETCH(QString, normalized);
        QFETCH(bool, valid);
        QCOMPARE(normalizeDisplayName(typed), normalized);
        QCOMPARE(isValidDisplayName(typed), valid);
    }
};

QTEST_GUILESS_MAIN(TestSigninRules)
#include "test_signin_rules.moc"
