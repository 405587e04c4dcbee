// Unit tests of the service's pure modules: JSON, time and text helpers, secrets, and the rules.
#include "auth.h"
#include "http_front.h"
#include "json.h"
#include "options.h"
#include "rate_limit.h"
#include "rules.h"
#include "util.h"

#include <QTest>

#include <set>

using namespace zorva;

// Feeds fixed input to the service's helpers and rules and compares the results with exact
// expected values. Table tests come in pairs: a slot ending in _data fills the rows, and Qt Test
// runs the slot of the same name once per row. The class has no fields, so tests share no state
// and may run in any order. Where time matters, the code under test gets a clock that reads a
// local variable, and the test moves time by adding to it.
Q_DECLARE_METATYPE(std::string)

class TestServerRules : public QObject
{
    Q_OBJECT
private slots:
    void commandLine_data()
    {
        QTest::addColumn<QStringList>("args");
        // Compared as the start of the message, so a row may give just the option name.
        QTest::addColumn<QString>("error"); // "" when accepted
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");
        QTest::addColumn<qint64>("maxUpload");
        // The default limit is 4 * 1024 * 1024 * 1024 bytes. It does not fit in an int, hence the
        // 64-bit column.
        QTest::newRow("defaults") << QStringList{} << ""
                                  << "127.0.0.1" << 8787 << qint64(4294967296);
        QTest::newRow("listen") << QStringList{"--listen", "0.0.0.0:9000"} << ""
                                << "0.0.0.0" << 9000 << qint64(4294967296);
        QTest::newRow("limit") << QStringList{"--max-upload-bytes", "1000"} << ""
                               << "127.0.0.1" << 8787 << qint64(1000);
        // A row must fill all columns, so refused rows carry blanks and zeros that the test does
        // not look at.
        QTest::newRow("no port") << QStringList{"--listen", "127.0.0.1"} << "--listen wants HOST:PORT"
                                 << "" << 0 << qint64(0);
        // Ports are 16 bits wide, so 65535 is the largest.
        QTest::newRow("port too big")
            << QStringList{"--listen", "127.0.0.1:70000"} << "--listen wants HOST:PORT"
            << "" << 0 << qint64(0);
        QTest::newRow("zero limit") << QStringList{"--max-upload-bytes", "0"} << "--max-upload-bytes"
                                    << "" << 0 << qint64(0);
        // The option stands last, so the parser has to notice the end of the arguments before it
        // reads a value.
        QTest::newRow("missing value") << QStringList{"--data"} << "--data needs a value"
                                       << "" << 0 << qint64(0);
        QTest::newRow("bad url") << QStringList{"--public-url", "ftp://x"} << "--public-url"
                                 << "" << 0 << qint64(0);
        QTest::newRow("unknown") << QStringList{"--verbose"} << "unknown option --verbose"
                                 << "" << 0 << qint64(0);
    }
    void commandLine()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, error);
        QFETCH(QString, host);
        QFETCH(int, port);
        QFETCH(qint64, maxUpload);
        // The first entry stands for the program name, as in a real argv, and must not be taken as
        // an option.
        std::vector<std::string> storage{"zorva_server"};
        for (const auto &a : args) {
            storage.push_back(a.toStdString());
        }
        // Filled only after storage is complete: growing that vector may move its strings and
        // leave earlier c_str() pointers dangling. There is no closing null pointer here, unlike
        // in main(), so the parser has to go by the count.
        std::vector<const char *> argv;
        for (const auto &s : storage) {
            argv.push_back(s.c_str());
        }
        Options o = parse_options(static_cast<int>(argv.size()), argv.data());
        if (!error.isEmpty()) {
            QVERIFY2(QString::fromStdString(o.error).startsWith(error), o.error.c_str());
            // After a refusal the config is not compared.
            return;
        }
        QVERIFY2(o.error.empty(), o.error.c_str());
        QCOMPARE(QString::fromStdString(o.config.host), host);
        QCOMPARE(o.config.port, port);
        QCOMPARE(qint64(o.config.max_upload_bytes), maxUpload);
        // No accepted row passes --data, so this checks that a default directory is filled in.
        QVERIFY(!o.config.data_dir.empty());
        // 600000 ms is ten minutes.
        QCOMPARE(o.config.code_ttl_ms, int64_t{600000});
    }

    // Each row pairs an input with the text dump() must produce: no spaces, keys in input order,
    // and escapes only where they are needed.
    void jsonRoundTrip_data()
    {
        QTest::addColumn<std::string>("text");
        QTest::addColumn<std::string>("compact");
        QTest::newRow("object order kept") << std::string(R"({ "b": 1, "a": [true, false, null] })")
                                           << std::string(R"({"b":1,"a":[true,false,null]})");
        QTest::newRow("escapes") << std::string("\"a\\\"b\\\\c\\n\\u0001\\/\"")
                                 << std::string("\"a\\\"b\\\\c\\n\\u0001/\"");
        // The two halves make one character: 0x10000 + 0x3D * 0x400 + 0x200 = 0x1F600, written as
        // four UTF-8 bytes.
        QTest::newRow("surrogate pair")
            << std::string("\"\\ud83d\\ude00\"") << std::string("\"\xF0\x9F\x98\x80\"");
        QTest::newRow("raw utf8 kept") << std::string("\"h\xC3\xA9\"") << std::string("\"h\xC3\xA9\"");
        // The last number is 2^53 + 1, which a double cannot hold, so whole numbers must not pass
        // through one. 1e3 has no fraction and is written as 1000.
        QTest::newRow("int and double") << std::string("[-12, 1.5, 1e3, 9007199254740993]")
                                        << std::string("[-12,1.5,1000,9007199254740993]");
        QTest::newRow("repeated key keeps last")
            << std::string(R"({"a":1,"a":2})") << std::string(R"({"a":2})");
        // A repeat changes the value but not the position: a goes from 1 to 3 and b from 2 to 5,
        // both still ahead of c.
        QTest::newRow("repeated key keeps its first place")
            << std::string(R"({"a":1,"b":2,"a":3,"c":4,"b":5})") << std::string(R"({"a":3,"b":5,"c":4})");
        // Large objects find repeats through a hash table; the result must not differ.
        std::string big = "{", merged = "{";
        // Writes k0 to k39 with their own numbers. The expected text already holds the final
        // values, 100 + i for multiples of 3: k1 stays 1 and k3 becomes 103.
        for (int i = 0; i < 40; ++i) {
            big += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
            merged += (i > 0 ? "," : "") + std::string("\"k") + std::to_string(i) +
                      "\":" + std::to_string(i % 3 == 0 ? 100 + i : i);
        }
        // Repeats k0, k3 and so on up to k39. No comma follows the last one, as 39 + 3 is not
        // below 40.
        for (int i = 0; i < 40; i += 3) {
            big += "\"k" + std::to_string(i) + "\":" + std::to_string(100 + i) + (i + 3 < 40 ? "," : "");
        }
        QTest::newRow("repeated keys of a large object") << big + "}" << merged + "}";
    }
    void jsonRoundTrip()
    {
        QFETCH(std::string, text);
        QFETCH(std::string, compact);
        auto v = Json::parse(text);
        QVERIFY2(v.has_value(), text.c_str());
        QCOMPARE(v->dump(), compact);
    }

    // Each text breaks one rule of JSON or one limit of the parser. Rows with control characters
    // or broken bytes have readable names, since the other rows use the text itself as the name.
    void jsonRejects_data()
    {
        QTest::addColumn<std::string>("text");
        // Less obvious cases are a high or low surrogate without its partner, a second value after
        // the first, and 1e999, which is too large for a double.
        for (const char *bad :
             {"", "{", "{\"a\":}", "[1,]", "{\"a\" 1}", "01", "1.", "-", "tru", "\"abc", "\"\\x\"",
              "\"\\ud800\"", "\"\\udc00x\"", "[1] 2", "{'a':1}", "NaN", "1e999"}) {
            QTest::newRow(bad) << std::string(bad);
        }
        QTest::newRow("control char") << std::string("\"a\tb\"");
        // 0xC3 opens a two-byte character, but 0x28 is not a continuation byte.
        QTest::newRow("bad utf8") << std::string("\"\xC3\x28\"");
        // Spells the slash, U+002F, in three bytes where one is enough.
        QTest::newRow("overlong utf8") << std::string("\"\xE0\x80\xAF\"");
        // These bytes would decode to U+D800, a surrogate, which UTF-8 does not allow.
        QTest::newRow("utf8 surrogate") << std::string("\"\xED\xA0\x80\"");
        // The brackets are balanced, so only a limit on depth can refuse this text.
        QTest::newRow("deep nesting") << std::string(200, '[') + std::string(200, ']');
        std::string many = "{";
        // The loop includes 1000, which gives 1001 keys, one more than allowed.
        for (int i = 0; i <= 1000; ++i) {
            many += (i > 0 ? ",\"k" : "\"k") + std::to_string(i) + "\":0";
        }
        QTest::newRow("1001 keys") << many + "}";
    }

    // Tests both sides of the key limit. The text stays without its closing brace, so the same
    // thousand keys can be closed as they are or extended by one more.
    void jsonAllowsAThousandKeys()
    {
        std::string text = "{";
        for (int i = 0; i < 1000; ++i) {
            text += (i > 0 ? ",\"k" : "\"k") + std::to_string(i) + "\":" + std::to_string(i);
        }
        auto v = Json::parse(text + "}");
        QVERIFY(v.has_value());
        QCOMPARE(v->as_object().size(), size_t{1000});
        QCOMPARE(*v->get_int("k999"), int64_t{999});
        std::string error;
        QVERIFY(!Json::parse(text + ",\"one more\":1}", &error));
        // Position 0 means that the message begins with these words, so the refusal came from the
        // limit and not from a syntax error.
        QVERIFY2(error.find("too many keys") == 0, error.c_str());
    }

    // The writer adds commas and colons itself, so the chain covers the places where they can go
    // wrong: after a nested object or array, after a plain value, and around empty containers.
    void jsonWriterMatchesTheTree()
    {
        std::string out;
        JsonWriter w(out);
        w.begin_object().key("a").value(int64_t{-5}).key("list").begin_array();
        w.begin_object().key("t").value("x\"y\n").key("n").null().end_object();
        // An empty optional is written as null and a filled one as its string, so the key is
        // present either way.
        w.begin_object()
            .key("o")
            .value(std::optional<std::string>())
            .key("p")
            .value(std::optional<std::string>("q"));
        w.end_object().value(true).begin_array().end_array().end_array();
        w.key("empty").begin_object().end_object().key("last").value(false).end_object();
        const std::string expected =
            "{\"a\":-5,\"list\":[{\"t\":\"x\\\"y\\n\",\"n\":null},{\"o\":null,\"p\":\"q\"},true,[]],"
            "\"empty\":{},\"last\":false}";
        QCOMPARE(out, expected);
        // Parsing and dumping gives the same text again, so writer and tree agree on order,
        // spacing and escapes.
        QCOMPARE(Json::parse(out)->dump(), expected);
    }

    // Log fields must stay on one line and in one column. Control bytes, spaces, backslashes and
    // broken UTF-8 become \x and two hex digits per byte, and ordinary UTF-8 text passes
    // unchanged.
    void logFields_data()
    {
        QTest::addColumn<std::string>("text");
        QTest::addColumn<std::string>("logged");
        QTest::newRow("plain path") << std::string("/api/videos/v_1") << std::string("/api/videos/v_1");
        // With the newline and the spaces escaped, a path cannot look like a second log entry.
        QTest::newRow("forged line") << std::string("/a\nGET /b 200")
                                     << std::string("/a\\x0aGET\\x20/b\\x20200");
        QTest::newRow("carriage return and tab") << std::string("\r\t") << std::string("\\x0d\\x09");
        QTest::newRow("terminal escape") << std::string("\x1b[31mred") << std::string("\\x1b[31mred");
        // The NUL is added as a character because a string built from a literal ends at the first
        // NUL.
        QTest::newRow("DEL and NUL") << std::string("a\x7f") + '\0' << std::string("a\\x7f\\x00");
        // Otherwise the typed text \x0a would look the same in the log as an escaped newline.
        QTest::newRow("backslash is escaped too") << std::string("\\x0a") << std::string("\\x5cx0a");
        QTest::newRow("UTF-8 stays") << std::string("/caf\xC3\xA9") << std::string("/caf\xC3\xA9");
        // The literal is split because a hex escape takes all hex digits that follow and would
        // swallow the 2. The bytes are valid UTF-8 for U+009B, yet still escaped.
        QTest::newRow("C1 control") << std::string("\xC2\x9B"
                                                   "2J")
                                    << std::string("\\xc2\\x9b2J");
        QTest::newRow("raw C1 byte") << std::string("\x9b") << std::string("\\x9b");
        // U+2028 is valid UTF-8 too, but some viewers break the line there.
        QTest::newRow("line separator") << std::string("\xE2\x80\xA8") << std::string("\\xe2\\x80\\xa8");
        // U+202E reverses the direction in which the following text is shown.
        QTest::newRow("bidi override") << std::string("\xE2\x80\xAE") << std::string("\\xe2\\x80\\xae");
        QTest::newRow("cut sequence") << std::string("\xC3") << std::string("\\xc3");
    }
    void logFields()
    {
        QFETCH(std::string, text);
        QFETCH(std::string, logged);
        QCOMPARE(log_field(text), logged);
    }

    // The key decides which clients count as one. IPv4 addresses stand alone, and IPv6 addresses
    // are grouped by their first 64 bits, the first four groups.
    void clientKeys_data()
    {
        QTest::addColumn<std::string>("address");
        QTest::addColumn<std::string>("key");
        QTest::newRow("IPv4") << std::string("192.0.2.7") << std::string("192.0.2.7");
        QTest::newRow("IPv6 host in its /64")
            << std::string("2001:db8:1:2:aaaa:bbbb:cccc:dddd") << std::string("2001:db8:1:2::/64");
        QTest::newRow("same /64") << std::string("2001:db8:1:2::1") << std::string("2001:db8:1:2::/64");
        // The first 64 bits of a mapped address are all zero, so grouping it by /64 would put all
        // IPv4 clients under one key.
        QTest::newRow("IPv4 on a dual-stack socket")
            << std::string("::ffff:192.0.2.7") << std::string("192.0.2.7");
    }
    void clientKeys()
    {
        QFETCH(std::string, address);
        QFETCH(std::string, key);
        QCOMPARE(http::client_key(address), key);
    }

    // Walks one budget through spending, waiting and refilling, then fills the key table. The
    // steps build on each other, so changing a time or a spend shifts the numbers below it.
    void failureBudgetRefills()
    {
        int64_t now = 1'000'000;
        // Three attempts per key, one refilled every 6000 ms, and at most four keys tracked. The
        // clock reads now by reference, so adding to it moves the time.
        FailureBudget budget(
            3, 6000, [&now] { return now; }, 4);
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(budget.retry_after_s("a"), int64_t{0});
            budget.spend("a");
        }
        QCOMPARE(budget.retry_after_s("a"), int64_t{6}); // one attempt back after 6 s
        QVERIFY(!budget.is_whole("a"));
        QCOMPARE(budget.retry_after_s("b"), int64_t{0}); // keys are separate
        // 999 ms are left of the 6000, which is reported as one second.
        now += 5001;
        QCOMPARE(budget.retry_after_s("a"), int64_t{1}); // rounded up, never 0 while waiting
        now += 999;
        QCOMPARE(budget.retry_after_s("a"), int64_t{0});
        // Only one attempt had come back, so using it starts a full wait again.
        budget.spend("a");
        QCOMPARE(budget.retry_after_s("a"), int64_t{6});
        // Three refills bring the key back from nothing to its full three attempts.
        now += 3 * 6000;
        QVERIFY(budget.is_whole("a"));

        // Whole budgets are forgotten when the table is full; past that, newcomers share one budget.
        for (const char *k : {"b", "c", "d"}) {
            // Together with a, these fill the table's four places. None of the three is whole,
            // because the clock stands still from here on.
            budget.spend(k);
        }
        QCOMPARE(budget.tracked_keys(), size_t{4});
        budget.spend("e"); // "a" is whole again and makes room
        QCOMPARE(budget.tracked_keys(), size_t{4});
        // The table now holds b, c, d and e, all partly spent, so none can be dropped. Three
        // spends under different names use up the one shared budget.
        for (int i = 0; i < 3; ++i) {
            budget.spend("f" + std::to_string(i)); // all share the overflow budget
        }
        QCOMPARE(budget.tracked_keys(), size_t{4});
        // This key never failed, but it finds no place in the table and waits with the other
        // newcomers.
        QVERIFY(budget.retry_after_s("g") > 0);
    }

    // A failure is charged both to the client and to the target it tried. The two throttles differ
    // only in their flag, which decides whether a used-up target also holds back clients with no
    // recent failures.
    void attemptThrottleHoldsClientsAndTargets()
    {
        int64_t now = 0;
        auto clock = [&now] { return now; };
        // Clients get 2 attempts with a refill each 1000 ms, targets 3 with a refill each 10000
        // ms.
        AttemptThrottle strict({2, 1000}, {3, 10000}, false, clock);
        strict.failed("c1", "video");
        strict.failed("c1", "video");
        QVERIFY(strict.wait_s("c1", "video") > 0); // the client's own budget
        // Two of the target's three attempts are gone, so another client may still try.
        QCOMPARE(strict.wait_s("c2", "video"), int64_t{0});
        strict.failed("c2", "video");
        QCOMPARE(strict.wait_s("c3", "video"), int64_t{10}); // the target's budget, for everyone
        // Budgets are kept per target, so another one is not affected.
        QCOMPARE(strict.wait_s("c3", "other"), int64_t{0});

        AttemptThrottle spare({2, 1000}, {3, 10000}, true, clock);
        for (const char *c : {"c1", "c1", "c2"}) {
            spare.failed(c, "codes");
        }
        // The client c2 has one of its two attempts left. It waits because its own budget is not
        // whole while the target's is used up.
        QVERIFY(spare.wait_s("c2", "codes") > 0);          // failed recently: held back
        QCOMPARE(spare.wait_s("c3", "codes"), int64_t{0}); // a clean client still gets its attempt
        // Enough for one client refill, but not for the target's 10 s, so c2 passes because its
        // own budget is whole.
        now += 1000;
        QCOMPARE(spare.wait_s("c2", "codes"), int64_t{0}); // whole again after one refill
    }
    // Qt pairs this slot with its _data slot by name, so the distance between them does not
    // matter.
    void jsonRejects()
    {
        QFETCH(std::string, text);
        std::string error;
        QVERIFY(!Json::parse(text, &error).has_value());
        // A refusal must also give a reason, not just an empty result.
        QVERIFY(!error.empty());
    }

    // The typed getters return an empty optional when the value has another type; they do not
    // convert text to numbers or null to false.
    void jsonTypedReads()
    {
        auto v = *Json::parse(R"({"s":"x","i":5,"d":2.0,"f":2.5,"b":true,"n":null})");
        QCOMPARE(*v.get_string("s"), std::string("x"));
        QVERIFY(!v.get_string("i").has_value());
        QCOMPARE(*v.get_int("i"), int64_t{5});
        QCOMPARE(*v.get_int("d"), int64_t{2}); // a whole double counts as an integer
        QVERIFY(!v.get_int("f").has_value());
        QVERIFY(!v.get_int("s").has_value());
        QCOMPARE(*v.get_bool("b"), true);
        QVERIFY(!v.get_bool("n").has_value());
        // A missing key gives a null pointer, so callers have to test it before use.
        QVERIFY(v.find("missing") == nullptr);
    }

    void isoTimes_data()
    {
        QTest::addColumn<std::string>("text");
        // Since -1 marks a refusal, a time before 1970 cannot be given as an expected value here.
        QTest::addColumn<qint64>("ms"); // -1: refused
        QTest::newRow("zulu millis") << std::string("2026-12-21T22:59:59.000Z") << qint64(1797893999000);
        // One hour ahead of UTC, so 23:59:59 is the same moment as 22:59:59 in the row above.
        QTest::newRow("offset") << std::string("2026-12-21T23:59:59+01:00") << qint64(1797893999000);
        // One fraction digit means tenths: .5 is 500 ms, not 5.
        QTest::newRow("fraction") << std::string("1970-01-01T00:00:01.5Z") << qint64(1500);
        QTest::newRow("leap day") << std::string("2024-02-29T00:00:00Z") << qint64(1709164800000);
        // Without a zone the moment is unknown, so the text is refused instead of being read as
        // UTC.
        QTest::newRow("no zone") << std::string("2026-12-21T22:59:59") << qint64(-1);
        // 2023 is not a leap year, so the day has to be checked against the month and the year.
        QTest::newRow("not leap") << std::string("2023-02-29T00:00:00Z") << qint64(-1);
        QTest::newRow("month 13") << std::string("2026-13-01T00:00:00Z") << qint64(-1);
        QTest::newRow("junk after") << std::string("2026-12-21T22:59:59Zx") << qint64(-1);
        QTest::newRow("date only") << std::string("2026-12-21") << qint64(-1);
    }
    void isoTimes()
    {
        QFETCH(std::string, text);
        QFETCH(qint64, ms);
        auto parsed = parse_iso_utc(text);
        if (ms < 0) {
            QVERIFY(!parsed.has_value());
        } else {
            QVERIFY(parsed.has_value());
            QCOMPARE(*parsed, int64_t{ms});
            QCOMPARE(parse_iso_utc(iso_utc(*parsed)), parsed); // the writer's form reads back
        }
    }

    void textHelpers()
    {
        QCOMPARE(collapse_spaces("  two \t\t words  "), std::string("two words"));
        // Counts characters, not bytes: 1 + 2 + 4 bytes make three characters.
        QCOMPARE(utf8_length("h\xC3\xA9\xF0\x9F\x98\x80"), size_t{3});
        // The limit counts characters as well, and the dots come on top of it. Cutting at two
        // bytes would leave just one letter.
        QCOMPARE(utf8_truncate("\xC3\xA9\xC3\xA9\xC3\xA9", 2), std::string("\xC3\xA9\xC3\xA9..."));
        // The ampersand must be replaced before the other characters or in the same pass, or the
        // new entities would be escaped again.
        QCOMPARE(html_escape("<a href=\"x\">&'</a>"),
                 std::string("&lt;a href=&quot;x&quot;&gt;&amp;&#39;&lt;/a&gt;"));
        // The 16 bits split into 62, 63 and 60, which are -, _ and 8 in the URL alphabet. No =
        // padding is added.
        QCOMPARE(base64url(std::string("\xFB\xFF", 2)), std::string("-_8"));
        QCOMPARE(sha256_hex("abc"),
                 std::string("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
    }

    void signInCodes()
    {
        std::set<std::string> seen;
        for (int i = 0; i < 200; ++i) {
            std::string code = auth::new_sign_in_code();
            QVERIFY2(auth::is_sign_in_code(code), code.c_str());
            seen.insert(code);
        }
        // Leaves room for a few chance repeats among 200 codes.
        QVERIFY(seen.size() > 195);                  // random, not a counter or a constant
        QVERIFY(!auth::is_sign_in_code("ABCD1234")); // 1 is not a code character
        QVERIFY(!auth::is_sign_in_code("ABCD0235"));
        // One character short.
        QVERIFY(!auth::is_sign_in_code("ABCD235"));
        // The check takes upper case only, so typed input has to go through normalize_code first,
        // which also trims blanks.
        QVERIFY(!auth::is_sign_in_code("abcd2345"));
        QCOMPARE(auth::normalize_code(" abcd2345 "), std::string("ABCD2345"));
    }

    void accessTokens()
    {
        std::string a = auth::new_access_token();
        std::string b = auth::new_access_token();
        // One base64url character carries 6 bits, and 256 / 6 rounds up to 43.
        QCOMPARE(a.size(), size_t{43}); // 256 bits in base64url
        QVERIFY(a != b);
        // 64 characters, as many as 32 bytes take in hex.
        QCOMPARE(auth::secret_hash(a).size(), size_t{64});
        QVERIFY(auth::secret_hash(a) != a);
        QCOMPARE(*auth::bearer_token("Bearer abc"), std::string("abc"));
        // The scheme alone is not a token: an empty one is refused, not returned as "".
        QVERIFY(!auth::bearer_token("Bearer ").has_value());
        QVERIFY(!auth::bearer_token("Basic abc").has_value());
        // The scheme name is matched with its exact case.
        QVERIFY(!auth::bearer_token("bearer abc").has_value());
    }

    void passwords()
    {
        // The iteration count is part of the stored text. verify_password gets nothing but that
        // text and the password, so hashes made with different counts can be checked side by side.
        std::string stored = auth::hash_password("s3cret pass", 1000);
        QVERIFY(stored.rfind("pbkdf2-sha256$1000$", 0) == 0);
        QVERIFY(stored.find("s3cret") == std::string::npos);
        QVERIFY(auth::verify_password("s3cret pass", stored));
        QVERIFY(!auth::verify_password("s3cret pasS", stored));
        QVERIFY(!auth::verify_password("", stored));
        // Equal passwords give different stored texts, so callers cannot compare hashes directly
        // and need verify_password.
        QVERIFY(auth::hash_password("same", 1000) != auth::hash_password("same", 1000)); // salted
        // Damaged records count as a wrong password and do not throw: empty text, a count that is
        // no number, another scheme, and a salt that is not hex.
        for (const char *broken : {"", "pbkdf2-sha256$x$00$00", "md5$1$00$00", "pbkdf2-sha256$1000$zz$00"}) {
            QVERIFY(!auth::verify_password("anything", broken));
        }
        // Guards the default count, which the low 1000 used above does not exercise.
        QCOMPARE(auth::kPasswordIterations >= 100000, true);
    }

    void namesAndEmails_data()
    {
        QTest::addColumn<std::string>("email");
        QTest::addColumn<std::string>("normalized"); // "" when refused
        QTest::addColumn<std::string>("guessedName");
        // Blanks around the address go and letters become lower case. The name comes from the part
        // before the @, split at the dot and capitalized.
        QTest::newRow("dotted") << std::string(" Ann.Lee@Example.com ") << std::string("ann.lee@example.com")
                                << std::string("Ann Lee");
        QTest::newRow("plus and underscore")
            << std::string("bob_smith+x@mail.org") << std::string("bob_smith+x@mail.org")
            << std::string("Bob Smith X");
        QTest::newRow("no at") << std::string("bob.example.com") << std::string() << std::string();
        QTest::newRow("two ats") << std::string("a@b@c.com") << std::string() << std::string();
        QTest::newRow("no dot in domain") << std::string("a@localhost") << std::string() << std::string();
        QTest::newRow("blank inside") << std::string("a b@c.com") << std::string() << std::string();
        QTest::newRow("markup") << std::string("<a>@c.com") << std::string() << std::string();
    }
    void namesAndEmails()
    {
        QFETCH(std::string, email);
        QFETCH(std::string, normalized);
        QFETCH(std::string, guessedName);
        auto n = auth::normalize_email(email);
        // A refusal turns into "", which is what the refused rows expect.
        QCOMPARE(n.value_or(""), normalized);
        if (n) {
            // The name is guessed from the normalized address, so the case the user typed has no
            // effect.
            QCOMPARE(auth::name_from_email(*n), guessedName);
        }
    }

    void displayNames()
    {
        QCOMPARE(*auth::normalize_display_name("  Ann \t\t Lee "), std::string("Ann Lee"));
        QVERIFY(!auth::normalize_display_name("   ").has_value());
        std::string hundred;
        for (int i = 0; i < 100; ++i) {
            // Four bytes each, so the name has 400 bytes but 100 characters, exactly the limit.
            hundred += "\xF0\x9F\x98\x80"; // outside the basic plane: counts once
        }
        QVERIFY(auth::normalize_display_name(hundred).has_value());
        // The 101st character makes the name invalid; it is refused, not shortened.
        QVERIFY(!auth::normalize_display_name(hundred + "x").has_value());
    }

    void vttParsing()
    {
        // One text with the loose forms a parser meets: CRLF line ends, a cue number, settings
        // after the end time, times without hours, and a cue that follows the last one without a
        // blank line.
        const std::string vtt =
            "WEBVTT\r\n\r\n1\r\n00:00:01.500 --> 00:00:03.000 align:start\r\nHello\r\n  world \r\n"
            "\r\n01:02.250 --> 01:04.000\r\nTODO: send the slides\r\n00:01:10.000 --> 00:01:12.000\r\n"
            "Next line\r\n\r\nbad --> 00:00:01.000\r\nno start\r\n";
        QVERIFY(rules::looks_like_vtt(vtt));
        // A byte order mark before the header is skipped.
        QVERIFY(rules::looks_like_vtt("\xEF\xBB\xBFWEBVTT\n"));
        QVERIFY(!rules::looks_like_vtt("WEBVTTX\n"));
        QVERIFY(!rules::looks_like_vtt("1\n00:00:01.000 --> 00:00:02.000\nx"));
        auto cues = rules::parse_vtt(vtt);
        QCOMPARE(cues.size(), size_t{3}); // the cue with an unreadable start is dropped
        QCOMPARE(cues[0].start_ms, int64_t{1500});
        QCOMPARE(cues[0].end_ms, int64_t{3000});
        // The lines of a cue are joined by one space and trimmed.
        QCOMPARE(cues[0].text, std::string("Hello world"));
        // Without hours, 01:02.250 is 62 s and 250 ms.
        QCOMPARE(cues[1].start_ms, int64_t{62250});
        // The timing line itself starts a new cue, so it does not end up in the text of the cue
        // before.
        QCOMPARE(cues[2].start_ms, int64_t{70000});
        QCOMPARE(cues[2].text, std::string("Next line"));
    }

    // A title is taken from the transcript if there is one, otherwise from the description. A
    // summary has no such fallback.
    void titleAndSummaryComeFromTheTranscriptOnly()
    {
        Video v;
        QVERIFY(!rules::suggest_title(v).has_value());
        QVERIFY(!rules::extractive_summary(v).has_value());
        v.description = "Quarterly numbers for the sales team. More later.";
        // Takes the first sentence and leaves out its full stop.
        QCOMPARE(*rules::suggest_title(v), std::string("Quarterly numbers for the sales team"));
        QVERIFY(!rules::extractive_summary(v).has_value()); // a summary needs a transcript
        v.transcript_vtt =
            "WEBVTT\n\n00:00.000 --> 00:02.000\nWelcome to the new onboarding flow, everyone and all.\n\n"
            "00:02.000 --> 00:04.000\nIt has three steps. First you sign in!";
        // The transcript now wins over the description. The long sentence is shortened at a word
        // boundary, so the last word is dropped whole.
        QCOMPARE(*rules::suggest_title(v), std::string("Welcome to the new onboarding flow, everyone and"));
        // Joins sentences across cues with a space. Both the full stop and the exclamation mark
        // end a sentence.
        QCOMPARE(
            *rules::extractive_summary(v),
            std::string("Welcome to the new onboarding flow, everyone and all. It has three steps. First you "
                        "sign in!"));
    }

    void reactionTimelineBuckets()
    {
        std::vector<Reaction> rs = {{"1", "heart", 0, 0},
                                    {"2", "heart", 9999, 0},
                                    {"3", "clap", 10000, 0},
                                    {"4", "heart", 199999, 0},
                                    {"5", "party", 500000, 0}};
        // 200000 ms in 20 buckets makes 10000 ms each. The start belongs to a bucket and the end
        // does not, so 9999 and 10000 fall into different ones. A time past the end goes into the
        // last bucket, so the counts still add up to the total.
        Json t = rules::reaction_timeline(rs, 200000);
        QCOMPARE(*t.get_int("total"), int64_t{5});
        const auto &buckets = t.find("buckets")->as_array();
        QCOMPARE(buckets.size(), size_t{20});
        QCOMPARE(*buckets[0].get_int("count"), int64_t{2});  // 0 and 9 999 in [0, 10 000)
        QCOMPARE(*buckets[1].get_int("count"), int64_t{1});  // 10 000
        QCOMPARE(*buckets[19].get_int("count"), int64_t{2}); // 199 999 and one past the end
        QCOMPARE(*t.find("totals")->get_int("heart"), int64_t{3});
        QCOMPARE(*t.find("totals")->get_int("party"), int64_t{1});
        QCOMPARE(t.find("totals")->as_object().front().first, std::string("heart")); // first-seen order

        // A length of zero must not lead to a division by zero; the 20 buckets are still there.
        Json empty = rules::reaction_timeline({}, 0);
        QCOMPARE(*empty.get_int("total"), int64_t{0});
        QCOMPARE(empty.find("buckets")->as_array().size(), size_t{20});
    }

    void highlightsFromReactionClusters()
    {
        // Two clusters with one lone reaction between them. That one is 11 s before the next, too
        // far to join: otherwise the second highlight would start at 30000 and count four.
        std::vector<Reaction> rs = {{"1", "heart", 1000, 0},  {"2", "clap", 3000, 0},
                                    {"3", "heart", 30000, 0}, {"4", "heart", 41000, 0},
                                    {"5", "heart", 42000, 0}, {"6", "party", 43000, 0}};
        Json h = rules::reaction_highlights(rs, 60000);
        const auto &items = h.as_array();
        QCOMPARE(items.size(), size_t{2}); // the lone reaction at 30 s is no highlight
        // A highlight is placed at the first reaction of its cluster, not at the middle.
        QCOMPARE(*items[0].get_int("at_ms"), int64_t{1000});
        QCOMPARE(*items[0].get_string("label"), std::string("2 reactions: heart 1, clap 1"));
        QCOMPARE(*items[1].get_int("at_ms"), int64_t{41000});
        QCOMPARE(*items[1].get_string("label"), std::string("3 reactions: heart 2, party 1"));
        QVERIFY(rules::reaction_highlights({}, 60000).as_array().empty());
    }

    void taskExtraction()
    {
        Video v;
        v.transcript_vtt = "WEBVTT\n\n00:05.000 --> 00:06.000\nAction item: update the pricing page\n\n"
                           "00:07.000 --> 00:08.000\nThis is not an action\n\n00:09.000 --> 00:10.000\n"
                           "todo - ship it";
        // Comments are read line by line, so only the second line of the first one is a task. The
        // other comment repeats the pricing task with a capital letter.
        std::vector<Comment> comments = {
            {"c1", std::nullopt, "Ann", "Looks good.\nNext steps: book the room", 0},
            {"c2", std::nullopt, "Bo", "Follow up: Update the pricing page", 0}};
        // Already in the list, so "ship it" from the transcript is dropped although its case
        // differs.
        std::vector<Task> existing = {{"t1", "Ship it", false, std::nullopt, 0}};
        auto found = rules::extract_tasks(v, comments, existing);
        QCOMPARE(found.size(), size_t{2});
        // The first wording found is kept, and transcript tasks come before those from comments.
        QCOMPARE(found[0].body, std::string("update the pricing page"));
        // The time is the start of the cue. Tasks from comments have none.
        QCOMPARE(found[0].at_ms.value_or(-1), int64_t{5000});
        QCOMPARE(found[1].body, std::string("book the room"));
        QVERIFY(!found[1].at_ms.has_value());
    }

    void discussionAndSentiment_data()
    {
        QTest::addColumn<QStringList>("texts");
        QTest::addColumn<QString>("mood");
        QTest::newRow("none") << QStringList{"We met on Monday."} << "neutral";
        QTest::newRow("positive") << QStringList{"Great demo, thanks!", "Love it"} << "positive";
        QTest::newRow("negative") << QStringList{"The link is broken", "Confusing steps"} << "negative";
        // One good and one bad text do not cancel out to neutral.
        QTest::newRow("mixed") << QStringList{"Great idea", "but the export is broken"} << "mixed";
    }
    void discussionAndSentiment()
    {
        QFETCH(QStringList, texts);
        QFETCH(QString, mood);
        std::vector<std::string> t;
        for (const auto &s : texts) {
            t.push_back(s.toStdString());
        }
        QCOMPARE(QString::fromStdString(rules::sentiment(t)), mood);
    }

    void discussionSummary()
    {
        QCOMPARE(rules::discussion({}).get_bool("has_discussion"), std::optional<bool>(false));
        // The second field names the parent comment, so c and d are replies to b.
        std::vector<Comment> cs = {{"a", std::nullopt, "Ann", "First point", 1},
                                   {"b", std::nullopt, "Bo", "Second point, great work", 2},
                                   {"c", std::string("b"), "Ann", "Agree", 3},
                                   {"d", std::string("b"), "Cy", "Me too", 4}};
        Json d = rules::discussion(cs);
        QCOMPARE(*d.get_bool("has_discussion"), true);
        // Replies count as comments too, and Ann wrote twice but is one person.
        QCOMPARE(*d.get_string("summary"), std::string("4 comments from 3 people, 2 replies."));
        const auto &points = d.find("key_points")->as_array();
        // Only the two top-level comments become points.
        QCOMPARE(points.size(), size_t{2});
        QCOMPARE(points[0].as_string(), std::string("Bo: Second point, great work")); // most answered first
        QCOMPARE(*d.get_string("sentiment"), std::string("positive"));
    }

    void engagementFigures()
    {
        // Each view holds a viewer key, a name, whether the viewer is identified, the watched
        // time, the percentage reached and a time stamp. The first two share a key and count as
        // one viewer.
        std::vector<View> views = {{"anon:1", "Anonymous", false, 6000, 100, 10},
                                   {"anon:1", "Anonymous", false, 3000, 50, 20},
                                   {"email:a@b.co", "a@b.co", true, 90000, 5, 30},
                                   {"user:u1", "Ann", true, 1000, 96, 40}};
        Json e = rules::engagement(views, 10000);
        QCOMPARE(*e.get_int("views"), int64_t{4});
        QCOMPARE(*e.get_int("unique_viewers"), int64_t{3});
        // The 90000 counts as 10000, the length of the video, which gives 20000 / 4 = 5000.
        QCOMPARE(*e.get_int("avg_watch_ms"), int64_t{(6000 + 3000 + 10000 + 1000) / 4}); // capped at duration
        // Two of four views count as complete, those at 100 and 96 percent, so the last few
        // percent need not be watched.
        QCOMPARE(e.find("completion_rate")->as_double(), 0.5);
        std::vector<int64_t> hist;
        for (const auto &x : e.find("decile_histogram")->as_array()) {
            hist.push_back(x.as_int());
        }
        // Percentages 5, 50, 96 and 100 fall into buckets 0, 5, 9 and 9. 100 / 10 would be 10,
        // past the last of the ten, so it joins the 90s.
        QCOMPARE(hist, (std::vector<int64_t>{1, 0, 0, 0, 0, 1, 0, 0, 0, 2}));

        Json r = rules::retention(views, 10000);
        const auto &points = r.find("points")->as_array();
        // From 0 to 100 percent in steps of 5 makes 21 points, both ends included.
        QCOMPARE(points.size(), size_t{21});
        QCOMPARE(points[0].find("reached_frac")->as_double(), 1.0);
        // The view that stopped at exactly 50 still counts as having reached it.
        QCOMPARE(points[10].find("reached_frac")->as_double(), 0.75); // 50 % reached by 3 of 4
        QCOMPARE(points[20].find("reached_frac")->as_double(), 0.25);
        QCOMPARE(*points[10].get_int("at_ms"), int64_t{5000});

        Json viewers = rules::viewers(views);
        // One entry per viewer key, so four views give three entries.
        QCOMPARE(viewers.as_array().size(), size_t{3});
        QCOMPARE(*viewers.as_array()[0].get_string("viewer"), std::string("Ann")); // latest first
        Json watchers = rules::watchers(views);
        QCOMPARE(watchers.as_array().size(), size_t{2}); // only identified viewers
        // Ann, at 96 percent, comes before the viewer who stopped at 5, as her view is later.
        QCOMPARE(*watchers.as_array()[0].get_bool("completed"), true);
        QCOMPARE(*watchers.as_array()[1].get_bool("completed"), false);
    }

    void searchMatches_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QString>("match"); // "" for no hit
        QTest::addColumn<QString>("snippetHas");
        // Case is ignored. For a title hit the snippet shows the description, since the title is
        // known already.
        QTest::newRow("title first") << "ROADMAP"
                                     << "title"
                                     << "Plans";
        QTest::newRow("description") << "budget"
                                     << "description"
                                     << "the budget";
        QTest::newRow("transcript") << "kick off"
                                    << "transcript"
                                    << "we kick off";
        QTest::newRow("none") << "zebra"
                              << ""
                              << "";
        // A query of blanks finds nothing, instead of matching each video as an empty search text
        // would.
        QTest::newRow("blank") << "   "
                               << ""
                               << "";
    }
    void searchMatches()
    {
        QFETCH(QString, query);
        QFETCH(QString, match);
        QFETCH(QString, snippetHas);
        Video v;
        v.title = "Roadmap review";
        v.description = "Plans for next year and the budget.";
        // The searched words come from the cue text, so the header and the timing lines do not
        // show up in the snippet.
        v.transcript_vtt = "WEBVTT\n\n00:01.000 --> 00:02.000\nOn Monday we kick off the launch";
        auto hit = rules::search_video(v, query.toStdString());
        // Checked before the hit is read, so a row without an expected match fails here if
        // something is found.
        QCOMPARE(hit.has_value(), !match.isEmpty());
        if (hit) {
            QCOMPARE(QString::fromStdString(hit->match), match);
            QVERIFY2(QString::fromStdString(hit->snippet).contains(snippetHas), hit->snippet.c_str());
        }
    }
};

// A second main(), so this file and the media tests have to be built as separate programs.
QTEST_GUILESS_MAIN(TestServerRules)
#include "test_server_rules.moc"
