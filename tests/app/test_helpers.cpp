#include "app/shell/dialogs.h"
#include "app/shell/helpers.h"
#include "app/shell/icons.h"
#include "app/shell/text_line.h"
#include "app/shell/toast_host.h"
#include "tests/support/await_task.h"
#include "tests/support/widget_driver.h"

#include <QApplication>
#include <QDialog>
#include <QFontInfo>
#include <QFontMetrics>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPainter>
#include <QRegularExpression>
#include <QTest>
#include <QWidget>

using namespace zorva;
using zorva::testing::awaitTask;
using zorva::testing::click;

namespace {

QWidget *scrimOf(QWidget *window)
{
    return window->findChild<QWidget *>(QStringLiteral("dialogScrim"));
}

QDialog *shownDialog()
{
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (auto *d = qobject_cast<QDialog *>(w); d && d->isVisible())
            return d;
    }
    return nullptr;
}

} // namespace

class TestHelpers : public QObject
{
    Q_OBJECT
private slots:
    // One line of a card: kept whole when it fits, otherwise the longest start that fits with the
    // ellipsis, never a half character, whatever its length.
    void textLineTable_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shownIfItFits"); // empty: it does not fit
        QTest::newRow("fits") << "Weekly sync"
                              << "Weekly sync";
        QTest::newRow("line breaks") << "two\nlines\r"
                                     << "two lines ";
        QTest::newRow("markup stays text") << "<b>x</b>"
                                           << "<b>x</b>";
        QTest::newRow("long") << QStringLiteral(
                                     "Quarterly planning: roadmap, hiring and the budget for next year")
                              << QString();
        QTest::newRow("a megabyte") << QString(1 << 20, QLatin1Char('w')) << QString();
        QTest::newRow("emoji pairs") << QString::fromUtf8("\xF0\x9F\x98\x80").repeated(200) << QString();
        QTest::newRow("right to left")
            << QString::fromUtf8("\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D ").repeated(60) << QString();
    }
    void textLineTable()
    {
        QFETCH(QString, text);
        QFETCH(QString, shownIfItFits);
        QImage canvas(400, 40, QImage::Format_ARGB32_Premultiplied);
        canvas.fill(Qt::white);
        QPainter p(&canvas);
        QFont font = p.font();
        font.setPixelSize(14);
        const QRect rect(10, 10, 200, 20);
        const QString shown = drawTextLine(&p, rect, font, text);
        p.end();
        const QFontMetricsF metrics(font);
        QVERIFY2(metrics.horizontalAdvance(shown) <= rect.width() + 0.5, qPrintable(shown));
        QCOMPARE(QString::fromUtf8(shown.toUtf8()), shown); // no lone half of a pair
        if (!shownIfItFits.isEmpty()) {
            QCOMPARE(shown, shownIfItFits);
        } else {
            const QChar ellipsis(0x2026);
            QVERIFY2(shown.endsWith(ellipsis), qPrintable(shown));
            const QString kept = shown.chopped(1);
            QVERIFY(!kept.isEmpty());
            if (!text.isRightToLeft()) {
                QVERIFY(text.startsWith(kept));
                // The longest start that fits: one character more would not.
                const qsizetype next = kept.size() + (text.at(kept.size()).isHighSurrogate() ? 2 : 1);
                QVERIFY2(metrics.horizontalAdvance(text.left(next) + ellipsis) > rect.width(),
                         qPrintable(shown));
            }
        }
        // Something was painted inside the line's rect and nothing outside it.
        bool inside = false;
        for (int y = 0; y < canvas.height(); ++y) {
            for (int x = 0; x < canvas.width(); ++x) {
                if (canvas.pixel(x, y) == qRgb(255, 255, 255))
                    continue;
                QVERIFY2(rect.adjusted(-1, -1, 1, 1).contains(x, y),
                         qPrintable(QStringLiteral("ink at %1,%2").arg(x).arg(y)));
                inside = true;
            }
        }
        QVERIFY(inside);
    }

    // Icons come from the bundled font under its own family, whatever icon fonts the desktop has
    // (this machine has the same icons installed as a WOFF2 under their usual family).
    void iconsDrawFromTheBundledFont()
    {
        const QFont font = iconFont(24);
        QCOMPARE(QFontInfo(font).family(), QStringLiteral("ZORVA Icons"));
        const QString glyph = iconText(QStringLiteral("videocam"));
        QVERIFY(!glyph.isEmpty());
        QVERIFY(QFontMetrics(font).inFontUcs4(glyph.toUcs4().value(0)));
        // Drawn, the icon covers a part of its square, as a glyph does (a missing one draws nothing
        // or a box).
        QImage image(48, 48, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter p(&image);
        p.setFont(font);
        p.setPen(Qt::black);
        p.drawText(image.rect(), Qt::AlignCenter, glyph);
        p.end();
        int inked = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                inked += qAlpha(image.pixel(x, y)) > 128;
        QVERIFY2(inked > 100 && inked < 48 * 48 / 2, qPrintable(QString::number(inked)));
    }

    // Names are looked up in the font's sorted list: the first and last names, a name that is the
    // start of others, one that follows such a name, and names that are not there.
    void iconNamesFindTheirCodePoints_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<uint>("codePoint");
        QTest::newRow("first") << "10k" << 0xe951u;
        QTest::newRow("last") << "zoom_out_map" << 0xe56bu;
        QTest::newRow("prefix of others") << "add" << 0xe145u;
        QTest::newRow("after a prefix") << "add_box" << 0xe146u;
        QTest::newRow("zoom_out, before zoom_out_map") << "zoom_out" << 0xe900u;
        QTest::newRow("in the middle") << "videocam" << 0xe04bu;
        QTest::newRow("unknown") << "no_such_icon" << 0u;
        QTest::newRow("past the end") << "zzz" << 0u;
        QTest::newRow("before the start") << "0" << 0u;
        QTest::newRow("empty") << "" << 0u;
        QTest::newRow("a known name, longer") << "videocamx" << 0u;
    }
    void iconNamesFindTheirCodePoints()
    {
        QFETCH(QString, name);
        QFETCH(uint, codePoint);
        QCOMPARE(uint(iconCodePoint(name)), codePoint);
    }

    void relativeTimeTable_data()
    {
        QTest::addColumn<qint64>("secondsAgo");
        QTest::addColumn<QString>("expected");
        QTest::newRow("44 s") << 44LL << "just now";
        QTest::newRow("45 s") << 45LL << "0m ago";
        QTest::newRow("59 s") << 59LL << "0m ago";
        QTest::newRow("59 min") << 59LL * 60 << "59m ago";
        QTest::newRow("60 min") << 60LL * 60 << "1h ago";
        QTest::newRow("23 h 59") << 24LL * 3600 - 60 << "23h ago";
        QTest::newRow("24 h") << 24LL * 3600 << "1d ago";
        QTest::newRow("6 d 23 h") << 6LL * 86400 + 23 * 3600 << "6d ago";
        QTest::newRow("7 d") << 7LL * 86400 << "1w ago";
        QTest::newRow("400 d") << 400LL * 86400 << "57w ago";
        QTest::newRow("future") << -3600LL << "just now";
    }
    void relativeTimeTable()
    {
        QFETCH(qint64, secondsAgo);
        QFETCH(QString, expected);
        const QDateTime now = QDateTime::currentDateTimeUtc();
        const QString then = now.addSecs(-secondsAgo).toString(Qt::ISODate);
        QCOMPARE(relativeTime(then, now), expected);
    }

    void relativeTimeReadsZonesAndDates()
    {
        const QDateTime now = QDateTime(QDate(2026, 3, 10), QTime(12, 0), Qt::UTC);
        // An offset is converted: 13:30+02:00 is 11:30 UTC, half an hour before now.
        QCOMPARE(relativeTime("2026-03-10T13:30:00+02:00", now), "30m ago");
        QCOMPARE(relativeTime("2026-03-10T11:59:00.500Z", now), "0m ago");
        // A date alone is local midnight.
        const QDateTime localNoon = QDateTime(QDate(2026, 3, 10), QTime(12, 0));
        QCOMPARE(relativeTime("2026-03-10", localNoon), "12h ago");
    }

    void relativeTimeOfNothingIsEmpty()
    {
        QCOMPARE(relativeTime(QString()), QString());
        QCOMPARE(relativeTime("yesterday"), QString());
        QCOMPARE(relativeTime("2026-13-45T99:00:00Z"), QString());
    }

    void asIntTable_data()
    {
        QTest::addColumn<QJsonValue>("value");
        QTest::addColumn<qint64>("expected");
        QTest::newRow("integer") << QJsonValue(42) << 42LL;
        QTest::newRow("3.9") << QJsonValue(3.9) << 3LL;
        QTest::newRow("-3.9") << QJsonValue(-3.9) << -3LL;
        QTest::newRow("text 42") << QJsonValue("42") << 42LL;
        QTest::newRow("text with blanks") << QJsonValue("  -17 ") << -17LL;
        QTest::newRow("text hex") << QJsonValue("0x1F") << 31LL;
        QTest::newRow("text 12.5") << QJsonValue("12.5") << 0LL;
        QTest::newRow("no digits") << QJsonValue("abc") << 0LL;
        QTest::newRow("null") << QJsonValue() << 0LL;
        QTest::newRow("missing") << QJsonValue(QJsonValue::Undefined) << 0LL;
        QTest::newRow("bool") << QJsonValue(true) << 0LL;
        QTest::newRow("list") << QJsonValue(QJsonArray{1}) << 0LL;
        QTest::newRow("big") << QJsonValue(double(1LL << 52)) << (1LL << 52);
        // Integers past 2^53, as the JSON reader keeps them: exact, not rounded through a double.
        QTest::newRow("2^53 + 1") << QJsonDocument::fromJson("[9007199254740993]").array().at(0)
                                  << 9007199254740993LL;
        QTest::newRow("largest") << QJsonDocument::fromJson("[9223372036854775807]").array().at(0)
                                 << std::numeric_limits<qint64>::max();
        QTest::newRow("smallest") << QJsonDocument::fromJson("[-9223372036854775808]").array().at(0)
                                  << std::numeric_limits<qint64>::min();
        QTest::newRow("beyond 64 bits") << QJsonDocument::fromJson("[1e300]").array().at(0) << 0LL;
    }
    void durTable_data()
    {
        QTest::addColumn<qint64>("ms");
        QTest::addColumn<QString>("expected");
        QTest::newRow("1:15") << 75400LL << "1:15";
        QTest::newRow("minutes not folded") << 3725000LL << "62:05";
        QTest::newRow("half a second rounds up") << 500LL << "0:01";
        QTest::newRow("under half a second") << 499LL << "0:00";
        QTest::newRow("negative") << -75400LL << "0:00";
        QTest::newRow("smallest") << std::numeric_limits<qint64>::min() << "0:00";
        QTest::newRow("largest") << std::numeric_limits<qint64>::max() << "153722867280912:56";
    }
    void durTable()
    {
        QFETCH(qint64, ms);
        QFETCH(QString, expected);
        QCOMPARE(_dur(ms), expected);
    }

    void asIntTable()
    {
        QFETCH(QJsonValue, value);
        QFETCH(qint64, expected);
        QCOMPARE(_asInt(value), expected);
    }

    void randKeyIsFreshLowercaseHex()
    {
        static const QRegularExpression hex(QStringLiteral("^[0-9a-f]{32}$"));
        QSet<QString> seen;
        for (int i = 0; i < 200; ++i) {
            const QString key = _randKey();
            QVERIFY2(hex.match(key).hasMatch(), qPrintable(key));
            seen.insert(key);
        }
        QCOMPARE(seen.size(), 200);
    }

    void toastsReplaceEachOther()
    {
        QWidget root;
        root.resize(800, 600);
        auto *host = new ToastHost(&root);
        auto *screen = new QWidget(&root);
        root.show();

        _toast(screen, QStringLiteral("first"));
        QCOMPARE(host->currentText(), QStringLiteral("first"));
        QTest::qWait(1500);
        _toast(screen, QStringLiteral("second"), errorRed);
        QCOMPARE(host->currentText(), QStringLiteral("second"));
        // The second toast gets its own full 2 seconds, not what was left of the first one's.
        QTest::qWait(1000);
        QCOMPARE(host->currentText(), QStringLiteral("second"));
        QTRY_COMPARE_WITH_TIMEOUT(host->currentText(), QString(), 2000);
    }

    void anOpenDialogDimsTheWindow()
    {
        // A confirmation: the window behind is dimmed while it is open; a click on the dim layer does
        // not answer it; the layer goes with the dialog.
        QWidget window;
        window.resize(800, 600);
        window.show();
        QCoro::Task<bool> answer = confirm(&window, "Remove?", "Sure?", "Cancel", "Remove");
        QTRY_VERIFY(shownDialog());
        QWidget *scrim = scrimOf(&window);
        QVERIFY(scrim && scrim->isVisible());
        QCOMPARE(scrim->geometry(), window.rect());
        QTest::mouseClick(scrim, Qt::LeftButton);
        QVERIFY(shownDialog());
        QVERIFY(click(shownDialog(), "confirmNo"));
        QCOMPARE(awaitTask(std::move(answer)), false);
        QTRY_VERIFY(!scrimOf(&window));

        // A dialog that a click outside closes: the click on the layer closes it as "no".
        auto *dialog = new QDialog(&window);
        QCoro::Task<int> result = awaitDialog(dialog, true);
        QTRY_VERIFY(scrimOf(&window));
        QTest::mouseClick(scrimOf(&window), Qt::LeftButton);
        QCOMPARE(awaitTask(std::move(result)), int(QDialog::Rejected));
        QTRY_VERIFY(!scrimOf(&window));
    }

    void toastWithoutHostDoesNothing()
    {
        QWidget lonely;
        _toast(&lonely, QStringLiteral("nobody sees this")); // must not crash
        QVERIFY(!ToastHost::of(&lonely));
    }
};

QTEST_MAIN(TestHelpers)
#include "test_helpers.moc"
