// Lists read as they came, each record parsed when asked for: the same records, ids and folders
// as parsing the whole reply gives, and the same refusals of replies that are not such a list.
#include "app/service/json_records.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

using namespace zorva;

namespace {

// What the whole-document reader makes of the list: the objects under key, or nothing.
std::optional<QList<QJsonObject>> wholeRead(const QByteArray &body, const QString &key)
{
    // The parse error and the top-level type are both checked, because a bare array such as
    // [{"id":"v1"}] parses without error and still has no keys to look under.
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    const QJsonValue value = doc.object().value(key);
    // An absent or null key passes this check, and toArray() then turns it into an empty array, so
    // the result is an empty list. Any other value that is not an array, such as text or an
    // object, gives nullopt.
    if (!(value.isUndefined() || value.isNull() || value.isArray()))
        return std::nullopt;
    QList<QJsonObject> out;
    for (const QJsonValue &item : value.toArray()) {
        // Positions count objects only: [1,"two",{"id":"v3"},null,[{}],true] gives one record, v3
        // at index 0. The {} inside [{}] is not found, because nested arrays are not searched.
        if (item.isObject())
            out.append(item.toObject());
    }
    return out;
}

QString textOf(const QJsonObject &record, const char *key)
{
    // A missing key, a null and a number such as 42 all become an empty string, and idAt() and
    // folderIdAt() are held to the same result.
    const QJsonValue v = record.value(QLatin1String(key));
    return v.isString() ? v.toString() : QString();
}

} // namespace

// The two tables hold reply bodies only. What to expect is worked out by wholeRead() at run time,
// so a new row needs no written result, but it has to go in the table that matches what
// QJsonDocument makes of it.
class TestJsonRecords : public QObject
{
    Q_OBJECT
private slots:
    void agreesWithTheWholeReply_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("two videos") << QByteArray(
            R"({"videos":[{"id":"v1","title":"A","folder_id":"f1"},{"id":"v2","title":"B"}]})");
        QTest::newRow("empty list") << QByteArray(R"({"videos":[]})");
        QTest::newRow("missing key") << QByteArray(R"({"other":[{"id":"x"}]})");
        QTest::newRow("null key") << QByteArray(R"({"videos":null})");
        QTest::newRow("spaces everywhere")
            << QByteArray(" \n{ \"videos\" :\t[ { \"id\" : \"v1\" } , {} ] }\r\n");
        QTest::newRow("not objects left out")
            << QByteArray(R"({"videos":[1,"two",{"id":"v3"},null,[{}],true]})");
        // The inner id and folder_id lie below the record's own level, so the answers must be v1
        // and f, not "inner" and "no".
        QTest::newRow("nested values") << QByteArray(
            R"({"videos":[{"id":"v1","meta":{"id":"inner","list":[{"folder_id":"no"}]},"folder_id":"f"}]})");
        // (Plain literals where the JSON has escapes or is cut short: the moc misreads such raw strings.)
        QTest::newRow("escaped id and title")
            << QByteArray("{\"videos\":[{\"id\":\"v\\\"1\\u00e9\",\"title\":\"say \\\"hi\\\"\\\\ \\/\","
                          "\"folder_id\":\"f\\n\"}]}");
        QTest::newRow("escaped key spelling id")
            << QByteArray(R"({"videos":[{"\u0069d":"v9","title":"x"}]})");
        QTest::newRow("id twice") << QByteArray(R"({"videos":[{"id":"first","id":"second"}]})");
        QTest::newRow("id not a string") << QByteArray(R"({"videos":[{"id":42,"folder_id":null}]})");
        // The lists must not be joined: both readers have to settle on the same one of the two.
        QTest::newRow("list key twice") << QByteArray(R"({"videos":[{"id":"old"}],"videos":[{"id":"new"}]})");
        QTest::newRow("escaped list key") << QByteArray(R"({"vid\u0065os":[{"id":"v1"}]})");
        QTest::newRow("numbers and literals") << QByteArray(
            R"({"n":-1.5e+3,"t":true,"f":false,"z":null,"videos":[{"id":"v","view_count":0}]})");
        QTest::newRow("utf-8 text") << QByteArray(
            "{\"videos\":[{\"id\":\"\xc3\xa9t\xc3\xa9\",\"title\":\"\xf0\x9f\x8e\xac\"}]}");
        // The string holds escaped quotes and brackets that look like a list with one record. It
        // has to be passed over as a single value, which leaves the real, empty list.
        QTest::newRow("key inside a string")
            << QByteArray("{\"x\":\"\\\"videos\\\":[{\\\"id\\\":\\\"no\\\"}]\",\"videos\":[]}");
    }
    void agreesWithTheWholeReply()
    {
        QFETCH(QByteArray, body);
        const auto expected = wholeRead(body, "videos");
        // QVERIFY leaves the test function when it fails, so the dereferences below run only when
        // both optionals hold a value.
        QVERIFY(expected);
        const auto records = JsonRecords::fromReply(body, "videos");
        QVERIFY(records);
        // Sizes are compared before the loop, since the loop uses one index for both lists.
        QCOMPARE(records->size(), expected->size());
        QCOMPARE(records->toList(), *expected);
        for (qsizetype i = 0; i < records->size(); ++i) {
            QCOMPARE(records->at(i), expected->at(i));
            QCOMPARE(records->idAt(i), textOf(expected->at(i), "id"));
            QCOMPARE(records->folderIdAt(i), textOf(expected->at(i), "folder_id"));
        }
    }

    void refusesWhatIsNotSuchAList_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("not json") << QByteArray("<html>busy</html>");
        QTest::newRow("a list, not an object") << QByteArray(R"([{"id":"v1"}])");
        QTest::newRow("key is an object") << QByteArray(R"({"videos":{"id":"v1"}})");
        QTest::newRow("key is text") << QByteArray(R"({"videos":"none"})");
        QTest::newRow("cut short") << QByteArray("{\"videos\":[{\"id\":\"v1\"},{\"id\":\"v");
        QTest::newRow("unclosed list") << QByteArray(R"({"videos":[{"id":"v1"})");
        QTest::newRow("missing comma") << QByteArray(R"({"videos":[{"id":"v1"} {"id":"v2"}]})");
        QTest::newRow("missing colon") << QByteArray(R"({"videos" [{"id":"v1"}]})");
        QTest::newRow("trailing comma") << QByteArray(R"({"videos":[{"id":"v1"},]})");
        QTest::newRow("garbage after") << QByteArray(R"({"videos":[]} x)");
        QTest::newRow("two documents") << QByteArray(R"({"videos":[]}{"videos":[]})");
        QTest::newRow("bad literal") << QByteArray(R"({"videos":[{"id":nul}]})");
        QTest::newRow("short unicode escape") << QByteArray(R"({"videos":[{"id":"\u12"}]})");
        QTest::newRow("string key missing") << QByteArray(R"({videos:[]})");
        // The brackets balance, 5000 opened and 5000 closed, so depth is the only ground for
        // refusal: QJsonDocument gives up past 1024 nested levels.
        QTest::newRow("too deep") << QByteArray(R"({"videos":[{"x":)") + QByteArray(5000, '[') +
                                         QByteArray(5000, ']') + "}]}";
    }
    void refusesWhatIsNotSuchAList()
    {
        QFETCH(QByteArray, body);
        QVERIFY(!wholeRead(body, "videos")); // the whole-document reader refuses it too
        QVERIFY(!JsonRecords::fromReply(body, "videos"));
    }

    // A folder's videos share the reply's bytes; an equal list is told equal without parsing.
    void filteringAndComparing()
    {
        const QByteArray body =
            R"({"videos":[{"id":"a","folder_id":"f"},{"id":"b"},{"id":"c","folder_id":"f"}]})";
        const JsonRecords all = *JsonRecords::fromReply(body, "videos");
        // The predicate gets an index into the list being filtered, not a record, so it has to ask
        // that same list. Records 0 and 2 are kept here and numbered afresh, which puts c at index
        // 1.
        const JsonRecords inFolder = all.filtered([&](qsizetype i) { return all.folderIdAt(i) == "f"; });
        QCOMPARE(inFolder.size(), 2);
        QCOMPARE(inFolder.idAt(0), QStringLiteral("a"));
        QCOMPARE(inFolder.idAt(1), QStringLiteral("c"));
        QCOMPARE(inFolder.at(1).value("folder_id").toString(), QStringLiteral("f"));
        QVERIFY(all == all.filtered([](qsizetype) { return true; }));
        QVERIFY(all != inFolder);
        // Parsed lists and lists read as they came compare by their records.
        QVERIFY(JsonRecords(all.toList()) == all);
        QVERIFY(JsonRecords(inFolder.toList()) != all);
        const JsonRecords parsed(all.toList());
        // Dropping b by its id leaves a and c, the same two records that the folder filter kept,
        // so a list built from parsed objects filters like one read from bytes.
        QCOMPARE(parsed.filtered([&](qsizetype i) { return parsed.idAt(i) != "b"; }).toList(),
                 inFolder.toList());
    }
};

QTEST_GUILESS_MAIN(TestJsonRecords)
#include "test_json_records.moc"
