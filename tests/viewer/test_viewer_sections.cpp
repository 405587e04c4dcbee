// The viewer's transcript, summary and highlights sections against a scripted service: who sees
// what, loads, the owner's generate actions with their busy state and toasts, and seeking.
#include "app/service/json_order.h"
#include "app/service/quarn_api.h"
#include "app/shell/navigator.h"
#include "app/shell/palette.h"
#include "app/shell/quarn_app.h"
#include "app/shell/theme.h"
#include "app/shell/toast_host.h"
#include "app/viewer/action_items_section.h"
#include "app/viewer/analytics_section.h"
#include "app/viewer/comments_section.h"
#include "app/viewer/discussion_section.h"
#include "app/viewer/highlights_section.h"
#include "app/viewer/owner_tools_section.h"
#include "app/viewer/player_box.h"
#include "app/viewer/reactions_section.h"
#include "app/viewer/references_section.h"
#include "app/viewer/section_widgets.h"
#include "app/viewer/seek_list.h"
#include "app/viewer/share_settings_dialog.h"
#include "app/viewer/summary_section.h"
#include "app/viewer/transcript_section.h"
#include "app/viewer/viewer_screen.h"
#include "tests/support/accessibility_walk.h"
#include "tests/support/scripted_server.h"
#include "tests/support/widget_driver.h"

#include <QAccessible>
#include <QAccessibleInterface>
#include <QApplication>
#include <QAudioOutput>
#include <QCalendarWidget>
#include <QCheckBox>
#include <QDialog>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMediaPlayer>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollBar>
#include <QSlider>
#include <QTest>

#include <cmath>
#include <ctime>

using namespace zorva;
using namespace zorva::testing;

namespace {

// A viewer that remembers where its sections asked it to seek.
class SeekingViewer : public ViewerScreen
{
public:
    using ViewerScreen::ViewerScreen;
    // Records the target in milliseconds and does not pass it on to the base class, so the tests
    // can compare the exact list of seeks without any media.
    void _seekTo(qint64 ms) override { seeks.append(ms); }
    // In the order asked. Tests clear it to start a new sequence, or skip the first entries with
    // mid().
    QList<qint64> seeks;
};

// Two cues, starting at 1000 ms and 61000 ms. The second lies past the first minute, so its row
// also checks the m:ss form, "1:01".
const QByteArray kVtt = "WEBVTT\n\n00:00:01.000 --> 00:00:03.000\nWelcome to the demo\n\n"
                        "00:01:01.000 --> 00:01:05.000\nNow the roadmap\n";

} // namespace

// Opens full viewer pages against a scripted service. A test scripts replies, opens the page as
// owner or guest, acts through widget keys, then compares widgets, toasts, recorded seeks and the
// requests the server logged. Most waits use QTRY, since replies arrive through the event loop; a
// plain QCOMPARE right after a click checks what must happen at once, before any reply.
class TestViewerSections : public QObject
{
    Q_OBJECT
private:
    // One server for the whole class. Replies scripted for a path hold until replaced, so tests
    // with unusual data use a video id of their own or rely on init to restore the usual ones.
    ScriptedServer m_server;
    std::unique_ptr<QuarnApp> m_app;

    // Opens the page for slug "abc" on top of a blank page. The id picks the /api/videos/<id>/
    // paths that the sections read, and an empty one stands for a viewer that knows the slug
    // alone. Returns before any reply has been handled, so replies must be scripted beforehand.
    SeekingViewer *open(bool owner = true, const QString &id = "v1")
    {
        m_app = std::make_unique<QuarnApp>();
        m_app->resize(1280, 720);
        m_app->navigator()->replace(new QWidget);
        auto *viewer = new SeekingViewer("abc", id, owner);
        m_app->navigator()->push(viewer);
        m_app->show();
        return viewer;
    }
    // Exact match on method and path: a GET of ".../tasks" is counted apart from a POST to it, and
    // ".../engagement" apart from ".../engagement/graph".
    int count(const QByteArray &method, const QString &path) const
    {
        int n = 0;
        for (const auto &r : m_server.requests())
            n += r.method == method && r.path == path;
        return n;
    }
    // The text shown now. A later toast replaces an earlier one, so a test that expects two in a
    // row must check the first straight after the click.
    QString toast() const { return m_app->toastHost()->currentText(); }
    // The rows of a seek list as "time text", from what its rows tell assistive technology; each
    // agrees with the model's chip and text.
    QStringList rowTexts(const QString &key) const
    {
        // A missing list, a row whose accessible name differs and a hidden list are all written
        // into the result, so a failed comparison says what was wrong.
        QStringList out;
        auto *list = byKey<SeekList>(m_app.get(), key);
        if (!list)
            return {"no list " + key};
        // A fresh interface, as a reader that comes now would get (the cached one is told of new rows
        // only while a reader is active).
        if (QAccessibleInterface *old = QAccessible::queryAccessibleInterface(list))
            QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(old));
        // The cached interface was deleted above, so this query builds a new one from the rows as
        // they are now.
        QAccessibleInterface *view = QAccessible::queryAccessibleInterface(list);
        const QAbstractItemModel *model = list->model();
        for (int row = 0; row < model->rowCount(); ++row) {
            const QModelIndex index = model->index(row, 0);
            const QString shown =
                index.data(SeekListModel::TimeRole).toString() + ' ' + index.data().toString();
            // Takes the accessible child number as the row number, which holds for a list of one
            // column without headers.
            QAccessibleInterface *cell = view ? view->child(row) : nullptr;
            const QString name = cell ? cell->text(QAccessible::Name) : QString();
            out << (name == shown ? shown : shown + " (accessible name: " + name + ")");
        }
        // A list that has rows but is not visible gets an extra "(hidden)" entry. An empty list
        // gives an empty result, hidden or not.
        if (!out.isEmpty() && !list->isVisible())
            out << "(hidden)";
        return out;
    }
    // The texts of section that read badly on its background as drawn now: for each visible label,
    // text button and seek list, the contrast between its background (the commonest colour of its
    // area) and the pixel farthest from it, which must reach 3 : 1.
    static QStringList illegible(QWidget *section)
    {
        // The pixels come from what is really painted, so style sheets, palettes and inherited
        // colours are covered alike. RGB32 has no transparency, which lets equal colours count as
        // one key below.
        const QImage image = section->grab().toImage().convertToFormat(QImage::Format_RGB32);
        // Relative luminance from 0 for black to 1 for white: each channel is made linear first,
        // then weighted, with green counting most.
        const auto luminance = [](QRgb c) {
            const auto channel = [](int v) {
                const double s = v / 255.0;
                return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
            };
            return 0.2126 * channel(qRed(c)) + 0.7152 * channel(qGreen(c)) + 0.0722 * channel(qBlue(c));
        };
        // Labels, buttons and lists that show text. Hidden and empty ones are passed over, as is a
        // button that has an icon and no text, since there is nothing to read on them.
        QList<QWidget *> texts;
        for (QWidget *w : section->findChildren<QWidget *>()) {
            if (!w->isVisibleTo(section) || w->width() <= 0 || w->height() <= 0)
                continue;
            if (auto *label = qobject_cast<QLabel *>(w); label && !label->text().trimmed().isEmpty())
                texts << w;
            else if (auto *button = qobject_cast<QAbstractButton *>(w);
                     button && !button->text().isEmpty() && !button->objectName().startsWith("react_"))
                texts << w; // the reaction buttons keep each reaction's own colour in both themes
            else if (qobject_cast<SeekList *>(w))
                texts << w;
        }
        QStringList out;
        for (QWidget *w : texts) {
            // The widget's rectangle in the section's coordinates, cut to the picture so that no
            // pixel outside it is read.
            const QRect area = QRect(w->mapTo(section, QPoint(0, 0)), w->size()).intersected(image.rect());
            QHash<QRgb, int> counts;
            for (int y = area.top(); y <= area.bottom(); ++y)
                for (int x = area.left(); x <= area.right(); ++x)
                    ++counts[image.pixel(x, y)];
            // Strokes of text cover fewer pixels than the ground they stand on, so the commonest
            // colour is taken as the background. Starting at -1 lets the first colour win whatever
            // its count.
            QRgb background = 0;
            int most = -1;
            for (auto it = counts.begin(); it != counts.end(); ++it) {
                if (it.value() > most) {
                    most = it.value();
                    background = it.key();
                }
            }
            const double lb = luminance(background);
            // Starts at 1, the contrast of a colour with itself. A widget painted in one flat
            // colour, or one with no pixels inside the picture, keeps that value and is reported.
            double best = 1.0;
            for (auto it = counts.begin(); it != counts.end(); ++it) {
                const double l = luminance(it.key());
                // The lighter of the two goes on top, so the ratio is at least 1. Black on white
                // gives 1.05 / 0.05 = 21.
                best = std::max(best, (std::max(l, lb) + 0.05) / (std::min(l, lb) + 0.05));
            }
            if (best < 3.0) {
                const auto *label = qobject_cast<QLabel *>(w);
                const auto *button = qobject_cast<QAbstractButton *>(w);
                // One line per widget with the section, the widget's key, its text (a label's cut
                // to 30 characters) and the ratio with two decimals.
                out << QString("%1 %2 \"%3\": %4 : 1")
                           .arg(section->objectName(), w->objectName(),
                                label    ? label->text().left(30)
                                : button ? button->text()
                                         : QString("list"))
                           .arg(best, 0, 'f', 2);
            }
        }
        return out;
    }

    // Clicks row of the seek list with that key where it is painted.
    void clickRow(const QString &key, int row) const
    {
        // The row must already be scrolled into view, otherwise the check below fails. That check
        // leaves this helper alone: the calling test goes on, though it is already marked as
        // failed.
        auto *list = byKey<SeekList>(m_app.get(), key);
        const QRect at = list->visualRect(list->model()->index(row, 0));
        QVERIFY(list->viewport()->rect().contains(at.center()));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at.center());
    }
    // A null result is not caught here, so use it for labels that exist as soon as the page is
    // built.
    QLabel *label(const char *key) const { return byKey<QLabel>(m_app.get(), key); }
    // The last request to path, as JSON.
    QJsonObject lastBody(const QString &path) const
    {
        // Later requests overwrite earlier ones, whatever their method. With no request to the
        // path the result is an empty object, so the comparisons in the tests fail instead of
        // crashing.
        QByteArray body;
        for (const auto &r : m_server.requests()) {
            if (r.path == path)
                body = r.body;
        }
        return QJsonDocument::fromJson(body).object();
    }
    // The open dialog with that key (window-modal over the app).
    QDialog *dialog(const char *key) const
    {
        // A dialog that was closed may still be a child of the app for a while; the visibility
        // check keeps it from being taken for the open one.
        for (auto *d : m_app->findChildren<QDialog *>(key)) {
            if (d->isVisible())
                return d;
        }
        return nullptr;
    }
    // Each task as "[x] body (at m:ss)".
    QStringList taskRows() const
    {
        // Tiles come in the order they were added to their parent. A tile must have a check box
        // and a "taskBody" label; the moment is optional and appears as "(at 0:00)" when there is
        // one. Hidden tiles are left out.
        QStringList out;
        for (QWidget *tile : m_app->findChildren<QWidget *>("taskTile")) {
            if (!tile->isVisible())
                continue;
            QString row = tile->findChild<QCheckBox *>()->isChecked() ? "[x] " : "[ ] ";
            row += tile->findChild<QLabel *>("taskBody")->text();
            if (auto *moment = tile->findChild<QLabel *>("taskMoment"))
                row += " (" + moment->text() + ")";
            out << row;
        }
        return out;
    }
    // The texts of the reaction buttons in the order of reactOptions(). A button shows its name
    // while nobody has used it and the number once somebody has.
    QStringList reactionFaces() const
    {
        QStringList out;
        for (const ReactOpt &opt : reactOptions())
            out << byKey<QPushButton>(m_app.get(), "react_" + opt.key)->text();
        return out;
    }

    // Replies for video "th" that fill every section of the owner's page.
    void scriptEverySection()
    {
        // Call this before open, since the sections start reading as the page opens. It also
        // replaces the reply for "abc" that init scripted; a test that needs another one must
        // script it after this call.
        m_server.on("GET", "/api/public/videos/abc",
                    ScriptedReply::json(200,
                                        R"({"video":{"title":"Demo"},"reactions":[{"emoji":"wave"}],)"
                                        R"("comments":[{"id":"c1","author_name":"Ann","body":"Hello"}]})"));
        m_server.on("GET", "/api/videos/th/reactions/timeline",
                    ScriptedReply::json(200, R"({"buckets":[{"count":1},{"count":2}],"total":3,)"
                                             R"("totals":{"wave":3}})"));
        m_server.on("GET", "/api/videos/th/summary",
                    ScriptedReply::json(200, R"({"summary":"A short tour.","has_summary":true})"));
        // The address is cut in two after "https:/" for the reason given at
        // readingReferences_data.
        m_server.on("GET", "/api/videos/th/references",
                    ScriptedReply::json(200, "{\"references\":[{\"title\":\"Spec\",\"app\":\"Docs\","
                                             "\"kind\":\"docs.page\",\"url\":\"https:/"
                                             "/example.com\"}]}"));
        m_server.on("GET", "/api/videos/th/engagement",
                    ScriptedReply::json(200, R"({"views":5,"completion_rate":0.5,"avg_watch_ms":65000,)"
                                             R"("unique_viewers":3,"decile_histogram":[1,2]})"));
        m_server.on("GET", "/api/videos/th/engagement/graph",
                    ScriptedReply::json(200, R"({"points":[{"reached_frac":1},{"reached_frac":0.5}]})"));
        m_server.on("GET", "/api/videos/th/viewers",
                    ScriptedReply::json(200, R"({"viewers":[{"viewer":"ann","views":1,"max_percent":80}]})"));
        m_server.on("GET", "/api/videos/th/watchers",
                    ScriptedReply::json(200, R"({"watchers":[{"viewer":"Bo","views":3,"max_percent":100,)"
                                             R"("completed":true}]})"));
        // Read when the button is pressed and not when the page opens, so a test has to click
        // "summarizeDiscussionBtn" to fill that section.
        m_server.on("GET", "/api/videos/th/ai/discussion",
                    ScriptedReply::json(200, R"({"summary":"Mostly agreed.","sentiment":"calm",)"
                                             R"("key_points":["Dates"]})"));
        // The items, transcript and highlights the other tests read, for this video.
        m_server.on("GET", "/api/videos/th/tasks",
                    ScriptedReply::json(200,
                                        R"({"tasks":[{"id":"t1","body":"Send slides","done":true,"at_ms":0},)"
                                        R"({"id":"t2","body":"Book room"},{"body":"No id"}]})"));
        m_server.on("GET", "/api/videos/th/transcript",
                    ScriptedReply::json(200, QJsonDocument(QJsonObject{{"vtt", QString::fromUtf8(kVtt)}})));
        m_server.on(
            "GET", "/api/videos/th/highlights",
            ScriptedReply::json(200, R"({"highlights":[{"at_ms":2500,"label":"Demo"},{"label":"End"}]})"));
    }

private slots:
    void initTestCase() { QVERIFY(m_server.start()); }
    // Runs before each test and each data row, and scripts the usual replies of video v1 again
    // because tests replace them.
    void init()
    {
        m_server.clearRequests();
        installApi(std::make_unique<QuarnApi>(m_server.baseUrl()));
        m_server.on("GET", "/api/public/videos/abc",
                    ScriptedReply::json(200, R"({"video":{"title":"Demo"}})"));
        m_server.on("POST", "/api/public/videos/abc/view", ScriptedReply::json(200, R"({"view_count":1})"));
        QJsonObject vtt{{"vtt", QString::fromUtf8(kVtt)}};
        m_server.on("GET", "/api/videos/v1/transcript", ScriptedReply::json(200, QJsonDocument(vtt)));
        // Claims a summary but holds only blanks, which the page must treat as none.
        m_server.on("GET", "/api/videos/v1/summary",
                    ScriptedReply::json(200, R"({"summary":"  ","has_summary":true})"));
        // Kinds the page must cope with: a moment written as text, a number as label, a missing
        // moment and a blank label. They show as "0:03 42" and "0:00 Highlight".
        m_server.on(
            "GET", "/api/videos/v1/highlights",
            ScriptedReply::json(200, R"({"highlights":[{"at_ms":"2500","label":42},{"label":"  "}]})"));
        // A failing read for one section, present in nearly all tests on v1, must not disturb the
        // others.
        m_server.on("GET", "/api/videos/v1/references", ScriptedReply::json(500, "{}"));
        // t1 has a moment at 0, which is shown and not taken for a missing one. The "yes" of t2 is
        // no JSON true, so the item counts as open. The last item has no id and cannot be changed.
        m_server.on("GET", "/api/videos/v1/tasks",
                    ScriptedReply::json(200,
                                        R"({"tasks":[{"id":"t1","body":"Send slides","done":true,"at_ms":0},)"
                                        R"({"id":"t2","body":"Book room","done":"yes"},{"body":"No id"}]})"));
        // Generating fails after 150 ms unless a test scripts its own reply, so a test that
        // presses one of these buttons must say what it expects back.
        ScriptedReply slow = ScriptedReply::json(500, "{}");
        slow.delayMs = 150;
        m_server.on("POST", "/api/videos/v1/transcript/generate", slow);
        m_server.on("POST", "/api/videos/v1/ai/summary", slow);
        m_server.on("POST", "/api/videos/v1/ai/highlights", slow);
    }
    // The app goes first, so that the theme change below restyles no page and nothing new is sent
    // during the wait.
    void cleanup()
    {
        m_app.reset();
        themeNotifier().setValue(ThemeMode::Light); // a failed theme test leaves no dark mode behind
        // Requests the closed page sent last reach the server now, not during the next test.
        QTest::qWait(100);
    }

    // Transcript and summary need a video id; highlights and the owner's tools need the id and an
    // owner. An owner without an id therefore gets as little as a guest.
    void whoSeesWhat_data()
    {
        QTest::addColumn<bool>("owner");
        QTest::addColumn<QString>("id");
        QTest::addColumn<bool>("shared");     // transcript and summary
        QTest::addColumn<bool>("highlights"); // the owner's only
        QTest::newRow("owner") << true << "v1" << true << true;
        QTest::newRow("another viewer") << false << "v1" << true << false;
        QTest::newRow("owner without a video id") << true << "" << false << false;
        QTest::newRow("link without a video id") << false << "" << false << false;
    }
    void whoSeesWhat()
    {
        QFETCH(bool, owner);
        QFETCH(QString, id);
        QFETCH(bool, shared);
        QFETCH(bool, highlights);
        SeekingViewer *viewer = open(owner, id);
        QCOMPARE(viewer->transcriptSection() != nullptr, shared);
        QCOMPARE(viewer->summarySection() != nullptr, shared);
        QCOMPARE(viewer->highlightsSection() != nullptr, highlights);
        QCOMPARE(viewer->ownerTools() != nullptr, highlights); // owner tools go with the owner's sections
        QCOMPARE(viewer->actionItemsSection() != nullptr, shared);
        // Both shared sections are visible to guests, but their generate buttons are the owner's.
        const bool buttons = shared && owner;
        QCOMPARE(byKey(m_app.get(), "genTranscriptBtn") != nullptr, buttons);
        QCOMPARE(byKey(m_app.get(), "genSummaryBtn") != nullptr, buttons);
        QCOMPARE(byKey(m_app.get(), "genHighlightsBtn") != nullptr, highlights);
        // The view report goes out after the page's own read, so it marks a point where the
        // opening is well under way.
        QTRY_COMPARE(count("POST", "/api/public/videos/abc/view"), 1);
        QTest::qWait(100); // the sections' reads go out at once; let any stray one arrive
        QCOMPARE(count("GET", "/api/videos/" + id + "/transcript"), shared ? 1 : 0);
        QCOMPARE(count("GET", "/api/videos/" + id + "/summary"), shared ? 1 : 0);
        QCOMPARE(count("GET", "/api/videos/" + id + "/highlights"), highlights ? 1 : 0);
        // A viewer without a video id reads nothing by id (no "/api/videos//..." either).
        int byId = 0;
        // The public paths begin with "/api/public/", so they are not counted here.
        for (const auto &r : m_server.requests())
            byId += r.path.startsWith("/api/videos/");
        if (id.isEmpty())
            QCOMPARE(byId, 0);
    }

    void cuesAreShownAndSeek()
    {
        SeekingViewer *viewer = open(false);
        // Checked before the event loop has run, while no reply can have been handled.
        QCOMPARE(label("transcriptStatus")->text(), QStringLiteral("Loading transcript..."));
        QTRY_COMPARE(rowTexts("transcriptList"),
                     (QStringList{"0:01 Welcome to the demo", "1:01 Now the roadmap"}));
        QVERIFY(!label("transcriptStatus")->isVisible());
        // Row 1 starts at 00:01:01.000, that is 61 x 1000 ms.
        clickRow("transcriptList", 1);
        QCOMPARE(viewer->seeks, QList<qint64>{61000});
        // From the keyboard: the list takes the focus, the arrows move, Enter and Space seek.
        auto *list = byKey<SeekList>(m_app.get(), "transcriptList");
        list->setFocus(Qt::TabFocusReason);
        // Starts on row 1: Up goes to row 0 and Return seeks to 1000, then Down goes back to row 1
        // and Space seeks to 61000. Moving alone adds nothing to the list of seeks.
        list->setCurrentIndex(list->model()->index(1, 0));
        QTest::keyClick(list, Qt::Key_Up);
        QTest::keyClick(list, Qt::Key_Return);
        QTest::keyClick(list, Qt::Key_Down);
        QTest::keyClick(list, Qt::Key_Space);
        QCOMPARE(viewer->seeks, (QList<qint64>{61000, 1000, 61000}));
        // Short lists show whole, without a scroll bar of their own.
        QVERIFY(!list->verticalScrollBar()->isVisible());
        // The bottom of the last row must lie within the list, so both rows are shown without
        // scrolling.
        QVERIFY(list->height() >= list->visualRect(list->model()->index(1, 0)).bottom());
    }

    void aLongTranscriptScrollsInItsOwnBox()
    {
        QByteArray vtt = "WEBVTT\n\n";
        // One cue for each second, 3000 in all, so row i starts at i x 1000 ms. That is 50
        // minutes, which stays below an hour and keeps the fixed "00:" in front correct.
        for (int i = 0; i < 3000; ++i)
            vtt += QString::asprintf("00:%02d:%02d.000 --> 00:%02d:%02d.500\nLine %d\n\n", i / 60 % 60,
                                     i % 60, i / 60 % 60, i % 60, i)
                       .toUtf8();
        m_server.on("GET", "/api/videos/v1/transcript",
                    ScriptedReply::json(200, QJsonDocument(QJsonObject{{"vtt", QString::fromUtf8(vtt)}})));
        SeekingViewer *viewer = open(false);
        // Waits for the data first, so the row count can be compared directly. The height and the
        // scroll bar follow with the layout and need their own waits.
        QTRY_VERIFY(viewer->transcriptSection()->loaded());
        auto *list = byKey<SeekList>(m_app.get(), "transcriptList");
        QCOMPARE(list->model()->rowCount(), 3000);
        QTRY_COMPARE(list->height(), SeekList::kMaxHeight); // bounded: the page does not grow by 3,000 rows
        QTRY_VERIFY(list->verticalScrollBar()->isVisible());
        // The last row scrolled into view seeks like the first (once every row is measured).
        QTRY_VERIFY(list->visualRect(list->model()->index(2999, 0)).isValid());
        list->scrollToBottom();
        // Lets the scrolling settle, since clickRow needs the row's final place inside the
        // viewport.
        QTest::qWait(50);
        clickRow("transcriptList", 2999);
        QCOMPARE(viewer->seeks, QList<qint64>{2999000}); // 49:59
    }

    void theSeekBarAndTheKeysSeek()
    {
        SeekingViewer *viewer = open(false);
        QTRY_VERIFY(!viewer->loading());
        auto *seek = byKey<QSlider>(m_app.get(), "seekBar");
        seek->setRange(0, 100000); // no media here: the duration a player would report
        // A click on the bar goes to that point (not a page step towards it).
        QTest::mouseClick(seek, Qt::LeftButton, {}, QPoint(seek->width() * 3 / 4, seek->height() / 2));
        // Three quarters of 100000 is 75000. The handle's width and the margins of the groove
        // shift the exact value, hence the tolerance and the use of the value found as the base
        // for the key checks.
        QCOMPARE(viewer->seeks.size(), 1);
        const qint64 clicked = viewer->seeks.last();
        QVERIFY2(qAbs(clicked - 75000) < 4000, qPrintable(QString::number(clicked)));

        // The bar's keys, with the bar focused: a few seconds, the ends, half a minute.
        seek->setFocus();
        for (Qt::Key key :
             {Qt::Key_Right, Qt::Key_Left, Qt::Key_End, Qt::Key_Home, Qt::Key_PageUp, Qt::Key_PageDown})
            QTest::keyClick(seek, key);
        // mid(1) leaves out the click. The steps build on each other: right adds 5000, left takes
        // it back, End gives 100000, Home 0, page up one kPageSeekMs and page down returns to 0.
        QCOMPARE(viewer->seeks.mid(1),
                 (QList<qint64>{clicked + 5000, clicked, 100000, 0, PlayerBox::kPageSeekMs, 0}));

        // The player's keys where the picture has the focus.
        viewer->seeks.clear();
        // Continues from 0, where the bar was left. L adds 10000, right makes 15000, J takes 10000
        // off, left reaches 0, and the second left stays at 0 instead of going below. End and Home
        // then give the two ends.
        auto *surface = byKey<QWidget>(m_app.get(), "videoSurface");
        surface->setFocus();
        for (Qt::Key key :
             {Qt::Key_L, Qt::Key_Right, Qt::Key_J, Qt::Key_Left, Qt::Key_Left, Qt::Key_End, Qt::Key_Home})
            QTest::keyClick(surface, key);
        QCOMPARE(viewer->seeks, (QList<qint64>{10000, 15000, 5000, 0, 0, 100000, 0}));
        // Compared with the state found and not with a fixed one, so the test does not depend on
        // how the player starts.
        const bool muted = viewer->player()->audioOutput()->isMuted();
        QTest::keyClick(surface, Qt::Key_M);
        QCOMPARE(viewer->player()->audioOutput()->isMuted(), !muted);
        auto *volume = byKey<QSlider>(m_app.get(), "volumeSlider");
        // Set in the middle, so that the step of 5 is not cut off at either end.
        volume->setValue(50);
        QTest::keyClick(surface, Qt::Key_Up);
        QCOMPARE(volume->value(), 55);
    }

    void fullScreenShowsTheControlsUntilTheMouseRests()
    {
        SeekingViewer *viewer = open(false);
        QTRY_VERIFY(!viewer->loading());
        PlayerBox *box = viewer->playerBox();
        // Shortens the rest time so that the two waits for the controls to vanish stay brief.
        box->setControlsHideDelay(150);
        QVERIFY(click(m_app.get(), "fullScreenBtn"));
        // The picture and its controls share this widget. In full screen it becomes a window of
        // its own and is no longer under the box, so the lookups below start from it and not from
        // the app.
        QWidget *content = box->content();
        QTRY_VERIFY(content->isWindow() && content->isVisible());
        QVERIFY(content->isFullScreen());
        for (const char *key :
             {"videoSurface", "playPauseBtn", "seekBar", "muteBtn", "volumeSlider", "fullScreenBtn"})
            QVERIFY2(byKey(content, key) && byKey(content, key)->isVisible(), key);
        QCOMPARE(byKey<QWidget>(content, "fullScreenBtn")->accessibleName(),
                 QStringLiteral("Exit full screen"));
        // QRect::bottom() is the last row inside the rectangle, hence the height minus one.
        QCOMPARE(box->controls()->geometry().bottom(), content->height() - 1); // over the picture's bottom

        // The mouse rests: the controls go. It moves: they come back, and go after the next rest.
        QTRY_VERIFY(!box->controls()->isVisible());
        auto *surface = byKey<QWidget>(content, "videoSurface");
        // Sent straight to the picture, so the test does not depend on where the real pointer is.
        // The controls must be back by the time sendEvent returns.
        QMouseEvent move(QEvent::MouseMove, QPointF(10, 10), surface->mapToGlobal(QPointF(10, 10)),
                         Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(surface, &move);
        QVERIFY(box->controls()->isVisible());
        QTRY_VERIFY(!box->controls()->isVisible());

        // Escape leaves full screen; the controls are back under the picture.
        QTest::keyClick(surface, Qt::Key_Escape);
        QVERIFY(!content->isWindow());
        // The same widget goes back into the box, so the pointer to the surface stays good after
        // full screen.
        QCOMPARE(content->parentWidget(), box);
        QTRY_VERIFY(box->controls()->isVisible());
        // In full screen the controls lie over the picture; here they must start below it.
        QVERIFY(box->controls()->geometry().top() >= surface->geometry().bottom());
        QCOMPARE(byKey<QWidget>(content, "fullScreenBtn")->accessibleName(), QStringLiteral("Full screen"));
    }

    void everySectionFollowsTheTheme()
    {
        scriptEverySection();
        // A video of its own: what is scripted here reaches no other test.
        SeekingViewer *viewer = open(true, "th");
        // Waits until the sections have their content. Checked too early, a section without text
        // would pass because there is nothing to measure.
        QTRY_VERIFY(!viewer->loading());
        QTRY_VERIFY(m_app->findChild<QWidget *>("decileHistogram"));
        QTRY_COMPARE(m_app->findChildren<QAbstractButton *>("referenceTile").size(), 1);
        QTRY_VERIFY(byKey(m_app.get(), "reactionHeatmap")->isVisible());
        QTRY_VERIFY(byKey(m_app.get(), "summaryCard")->isVisible());
        QTRY_COMPARE(taskRows().size(), 3);
        QTRY_COMPARE(viewer->highlightsSection()->highlights().size(), 2);
        QTRY_VERIFY(viewer->transcriptSection()->loaded());
        QVERIFY(click(m_app.get(), "summarizeDiscussionBtn"));
        QTRY_VERIFY(m_app->findChild<QLabel *>("keyPointText"));
        QList<QWidget *> sections;
        sections << viewer->analyticsSection() << viewer->actionItemsSection() << viewer->ownerTools()
                 << viewer->discussionSection() << viewer->referencesSection() << viewer->reactionsSection()
                 << viewer->transcriptSection() << viewer->highlightsSection() << viewer->commentsSection()
                 << viewer->summarySection();
        // Light to dark and back; the page as it was built reads well first.
        for (ThemeMode mode : {ThemeMode::Light, ThemeMode::Dark, ThemeMode::Light}) {
            if (themeNotifier().value() != mode)
                QVERIFY(click(m_app.get(), "viewerThemeToggle"));
            QCOMPARE(themeNotifier().value(), mode);
            QStringList bad;
            for (QWidget *section : sections)
                bad << illegible(section);
            // Collected over all sections before failing, so one run lists every bad text of the
            // theme.
            QVERIFY2(bad.isEmpty(),
                     qPrintable((mode == ThemeMode::Dark ? "dark: " : "light: ") + bad.join("; ")));
        }
    }

    // What a screen reader finds on a full owner's page: every control named, never by an icon
    // glyph; the reaction buttons say their counts.
    void everyControlIsNamedForAReader()
    {
        scriptEverySection();
        // Comes after scriptEverySection to replace its reply for "abc" with one that has two
        // hearts and a wave.
        m_server.on(
            "GET", "/api/public/videos/abc",
            ScriptedReply::json(200, R"({"video":{"title":"Demo"},)"
                                     R"("reactions":[{"emoji":"heart"},{"emoji":"heart"},{"emoji":"wave"}],)"
                                     R"("comments":[{"id":"c1","author_name":"Ann","body":"Hello"}]})"));
        SeekingViewer *viewer = open(true, "th");
        QTRY_VERIFY(!viewer->loading());
        QTRY_COMPARE(m_app->findChildren<QAbstractButton *>("referenceTile").size(), 1);
        QTRY_COMPARE(taskRows().size(), 3);
        QTRY_VERIFY(viewer->transcriptSection()->loaded());
        QVERIFY(click(m_app.get(), "summarizeDiscussionBtn"));
        QTRY_VERIFY(m_app->findChild<QLabel *>("keyPointText"));
        // Walks the whole app and not just the viewer, so the shell's controls must have names
        // too.
        const QStringList problems = accessibilityProblems(m_app.get());
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(u'\n')));
        // Writes the outline to the test log for a person to read; nothing is compared with it.
        qInfo().noquote() << "\n" << accessibleOutline(viewer);
        // Two hearts: the button shows "2" and says "Love, 2".
        QAccessibleInterface *heart =
            QAccessible::queryAccessibleInterface(byKey(m_app.get(), "react_heart"));
        QVERIFY(heart);
        QCOMPARE(heart->text(QAccessible::Name), QStringLiteral("Love, 2"));
        QCOMPARE(byKey<QPushButton>(m_app.get(), "react_heart")->text(), QStringLiteral("2"));
    }

    // The initial is the first character as a reader sees it, which may span several code units.
    // U+1F600 takes two in a QString, the thumb with its skin tone four, and a flag is a pair of
    // letters that must stay together. Letters are put in upper case, also when an accent follows
    // as a code point of its own. An empty name gives "A".
    void initialsAreWholeCharacters_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("initial");
        QTest::newRow("empty") << QString() << "A";
        QTest::newRow("letter") << QString("zoë") << "Z";
        QTest::newRow("emoji outside the basic plane")
            << QString::fromUtf8("\U0001F600 Sam") << QString::fromUtf8("\U0001F600");
        QTest::newRow("emoji with a skin tone")
            << QString::fromUtf8("\U0001F44D\U0001F3FDx") << QString::fromUtf8("\U0001F44D\U0001F3FD");
        QTest::newRow("flag") << QString::fromUtf8("\U0001F1EB\U0001F1F7 Paris")
                              << QString::fromUtf8("\U0001F1EB\U0001F1F7");
        QTest::newRow("combining accent") << QString::fromUtf8("e\u0301mile") << QString::fromUtf8("E\u0301");
    }
    void initialsAreWholeCharacters()
    {
        QFETCH(QString, name);
        QFETCH(QString, initial);
        QCOMPARE(initialOf(name), initial);
    }

    // The first reads answer only when the test says so, after a later action has answered.
    void aSlowFirstReadDoesNotOverwriteALaterResult()
    {
        // A held reply is not sent until release is called, which fixes the order of the answers
        // without relying on delays.
        ScriptedReply held;
        held.held = true;
        for (const char *path :
             {"/api/videos/v1/transcript", "/api/videos/v1/summary", "/api/videos/v1/tasks"})
            m_server.on("GET", path, held);
        // The cue times have no hours, a short form the page must read as well: 00:05.000 is 5
        // seconds.
        m_server.on("POST", "/api/videos/v1/transcript/generate",
                    ScriptedReply::json(201, R"({"vtt":"00:05.000 --> 00:06.000\nFresh\n"})"));
        m_server.on("POST", "/api/videos/v1/ai/summary",
                    ScriptedReply::json(201, R"({"summary":"Fresh summary"})"));
        m_server.on("POST", "/api/videos/v1/tasks",
                    ScriptedReply::json(201, R"({"id":"t9","body":"Follow up"})"));
        SeekingViewer *viewer = open();
        // The reads must have reached the server before the buttons are pressed, or they would not
        // be older than the results of the actions.
        QTRY_COMPARE(m_server.heldCount("GET", "/api/videos/v1/transcript"), 1);
        QTRY_COMPARE(m_server.heldCount("GET", "/api/videos/v1/summary"), 1);
        QTRY_COMPARE(m_server.heldCount("GET", "/api/videos/v1/tasks"), 1);

        // The reads go out while the page is still being laid out; its buttons show a moment later.
        QTRY_VERIFY(clickable(m_app.get(), "genTranscriptBtn"));
        QVERIFY(click(m_app.get(), "genTranscriptBtn"));
        QTRY_COMPARE(toast(), QStringLiteral("Transcript ready"));
        QVERIFY(click(m_app.get(), "genSummaryBtn"));
        QTRY_COMPARE(toast(), QStringLiteral("Summary ready"));
        QVERIFY(typeInto(m_app.get(), "addTaskField", "Follow up"));
        QVERIFY(click(m_app.get(), "addTaskBtn"));
        // The list shows the added item alone, since the first read has not answered and the items
        // already stored are still unknown.
        QTRY_COMPARE(taskRows(), QStringList{"[ ] Follow up"});

        // The old answers come now: the transcript and the summary stay; the list of items, changed
        // since its read was asked, is read again and has both.
        m_server.on("GET", "/api/videos/v1/tasks",
                    ScriptedReply::json(200, R"({"tasks":[{"id":"t1","body":"Send slides"},)"
                                             R"({"id":"t9","body":"Follow up"}]})"));
        // The transcript from before the generation, with the two rows of kVtt. If it were
        // accepted now, "Fresh" would vanish from the list.
        const ScriptedReply oldTranscript =
            ScriptedReply::json(200, QJsonDocument(QJsonObject{{"vtt", QString::fromUtf8(kVtt)}}));
        QVERIFY(m_server.release("GET", "/api/videos/v1/transcript", oldTranscript));
        QVERIFY(
            m_server.release("GET", "/api/videos/v1/summary",
                             ScriptedReply::json(200, R"({"summary":"Old summary","has_summary":true})")));
        QVERIFY(
            m_server.release("GET", "/api/videos/v1/tasks",
                             ScriptedReply::json(200, R"({"tasks":[{"id":"t1","body":"Send slides"}]})")));
        // The released answer lacks t9, the later read has both. The second GET counted below is
        // that later read.
        QTRY_COMPARE(taskRows(), (QStringList{"[ ] Send slides", "[ ] Follow up"}));
        QCOMPARE(count("GET", "/api/videos/v1/tasks"), 2);
        // Gives the old transcript and summary time to be handled, so that finding the fresh ones
        // still in place means something.
        QTest::qWait(100);
        QCOMPARE(rowTexts("transcriptList"), QStringList{"0:05 Fresh"});
        QCOMPARE(viewer->summarySection()->summary(), QStringLiteral("Fresh summary"));
        QVERIFY(!byKey<QWidget>(m_app.get(), "transcriptStatus")->isVisible());
    }

    // Types "First", sends it, and types "Second" while the post is held. The success of the first
    // must not clear the field, because its text is no longer the one that was sent.
    void addingAnItemKeepsWhatWasTypedMeanwhile()
    {
        ScriptedReply held;
        held.held = true;
        m_server.on("POST", "/api/videos/v1/tasks", held);
        open();
        QTRY_COMPARE(taskRows().size(), 3);
        QVERIFY(typeInto(m_app.get(), "addTaskField", "First"));
        QVERIFY(pressEnter(m_app.get(), "addTaskField"));
        QTRY_COMPARE(m_server.heldCount("POST", "/api/videos/v1/tasks"), 1);
        QVERIFY(typeInto(m_app.get(), "addTaskField", "Second"));
        QVERIFY(m_server.release("POST", "/api/videos/v1/tasks",
                                 ScriptedReply::json(201, R"({"id":"t5","body":"First"})")));
        QTRY_COMPARE(taskRows().size(), 4);
        QCOMPARE(byKey<QLineEdit>(m_app.get(), "addTaskField")->text(), QStringLiteral("Second"));
    }

    // The last column is the number of cues shown afterwards. A reply with the header alone gives
    // 0, and a failure keeps the 2 cues of kVtt that the first read brought.
    void generatingTheTranscript_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("vtt");
        QTest::addColumn<QString>("outcome");
        QTest::addColumn<int>("cues");
        QTest::newRow("cues") << 201 << QByteArray("00:05.000 --> 00:06.000\nFresh\n") << "Transcript ready"
                              << 1;
        QTest::newRow("no text") << 201 << QByteArray("WEBVTT\n") << "No on-screen text found" << 0;
        QTest::newRow("failed: what was shown stays")
            << 500 << QByteArray() << "Transcript not available yet" << 2;
    }
    void generatingTheTranscript()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, vtt);
        QFETCH(QString, outcome);
        QFETCH(int, cues);
        ScriptedReply reply =
            ScriptedReply::json(status, QJsonDocument(QJsonObject{{"vtt", QString::fromUtf8(vtt)}}));
        // Leaves 200 ms in which the button is disabled and the "Generating" toast is up.
        reply.delayMs = 200;
        m_server.on("POST", "/api/videos/v1/transcript/generate", reply);
        SeekingViewer *viewer = open();
        // The old cues must be there before the click, since the failed row checks that they
        // remain.
        QTRY_VERIFY(viewer->transcriptSection()->loaded());
        QTRY_VERIFY(!viewer->loading()); // the page shows once the video's own read answered
        QVERIFY(click(m_app.get(), "genTranscriptBtn"));
        QCOMPARE(toast(), QStringLiteral("Generating transcript..."));
        auto *button = byKey<QAbstractButton>(m_app.get(), "genTranscriptBtn");
        QVERIFY(!button->isEnabled());
        QVERIFY(!click(m_app.get(), "genTranscriptBtn")); // disabled: a second press does nothing
        QTRY_COMPARE(toast(), outcome);
        // Checked without waiting, so the button must be free again by the time the outcome is
        // announced.
        QVERIFY(button->isEnabled());
        QCOMPARE(viewer->transcriptSection()->cues().size(), cues);
        QCOMPARE(count("POST", "/api/videos/v1/transcript/generate"), 1);
        // The status line and the list take turns: the line shows when there is no cue, the rows
        // when there are some.
        QCOMPARE(label("transcriptStatus")->isVisible(), cues == 0);
        if (cues == 0)
            QCOMPARE(label("transcriptStatus")->text(), QStringLiteral("No transcript yet."));
    }

    void summary()
    {
        SeekingViewer *viewer = open();
        // "has_summary" with a blank text is no summary.
        QTRY_COMPARE(label("summaryStatus")->text(), QStringLiteral("No summary yet."));
        QVERIFY(label("summaryStatus")->isVisible());
        QVERIFY(!byKey(m_app.get(), "summaryCard")->isVisible());

        // Blanks at both ends and markup inside. The text must be shown as written, with the tags
        // visible and not applied.
        ScriptedReply written = ScriptedReply::json(201, R"({"summary":"  A short <b>tour</b>.  "})");
        m_server.on("POST", "/api/videos/v1/ai/summary", written);
        QVERIFY(click(m_app.get(), "genSummaryBtn"));
        QCOMPARE(toast(), QStringLiteral("Generating summary..."));
        QTRY_COMPARE(toast(), QStringLiteral("Summary ready"));
        QVERIFY(byKey(m_app.get(), "summaryCard")->isVisible());
        QVERIFY(!label("summaryStatus")->isVisible());
        // Trimmed here, so the check does not settle whether the section keeps the outer blanks.
        QCOMPARE(viewer->summarySection()->summary().trimmed(), QStringLiteral("A short <b>tour</b>."));
        QVERIFY(label("summaryText")->text().contains("&lt;b&gt;tour&lt;/b&gt;")); // shown as text

        // An empty result replaces the summary by the empty state; a failure keeps what is shown.
        m_server.on("POST", "/api/videos/v1/ai/summary", ScriptedReply::json(201, R"({"summary":""})"));
        // The section starts this step with a summary on display, so it proves that an empty
        // result removes it.
        QVERIFY(click(m_app.get(), "genSummaryBtn"));
        QTRY_COMPARE(toast(), QStringLiteral("No summary produced"));
        QVERIFY(!byKey(m_app.get(), "summaryCard")->isVisible());
        QVERIFY(label("summaryStatus")->isVisible());
        m_server.on("POST", "/api/videos/v1/ai/summary", ScriptedReply::json(500, "{}"));
        QVERIFY(click(m_app.get(), "genSummaryBtn"));
        QTRY_COMPARE(toast(), QStringLiteral("Summary not available yet"));
    }

    void highlights()
    {
        SeekingViewer *viewer = open();
        // 2500 ms is rounded to the nearest second and gives 0:03.
        QTRY_COMPARE(rowTexts("highlightsList"), (QStringList{"0:03 42", "0:00 Highlight"}));
        clickRow("highlightsList", 1);
        QCOMPARE(viewer->seeks, QList<qint64>{0}); // no "at_ms": the start

        // One press of the button: the service's reply, the toast it leads to and the rows shown
        // afterwards.
        struct Round
        {
            int status;
            QByteArray body;
            QString toast;
            QStringList rows;
        };
        // The rounds run on one page, so each begins with the rows the last one left. The failure
        // comes first and must keep those of the opening read. Then come one item, several items
        // for the plural, and none. Moments of 1 to 3 ms all show as 0:00.
        const Round rounds[] = {
            {500, "{}", "Highlights not available yet", {"0:03 42", "0:00 Highlight"}},
            {201, R"({"highlights":[{"at_ms":1000,"label":"Intro"}]})", "Found 1 highlight", {"0:01 Intro"}},
            {201,
             R"({"highlights":[{"at_ms":1},{"at_ms":2},{"at_ms":3}]})",
             "Found 3 highlights",
             {"0:00 Highlight", "0:00 Highlight", "0:00 Highlight"}},
            {201, R"({"highlights":[]})", "No highlights found", {}},
        };
        for (const Round &round : rounds) {
            m_server.on("POST", "/api/videos/v1/ai/highlights",
                        ScriptedReply::json(round.status, round.body));
            QVERIFY(click(m_app.get(), "genHighlightsBtn"));
            QCOMPARE(toast(), QStringLiteral("Finding highlights..."));
            QTRY_COMPARE(toast(), round.toast);
            // Compared without waiting: the rows must be up to date when the outcome toast
            // appears.
            QCOMPARE(rowTexts("highlightsList"), round.rows);
        }
        QVERIFY(label("highlightsStatus")->isVisible());
        QCOMPARE(label("highlightsStatus")->text(), QStringLiteral("No highlights yet."));
    }

    // Two hearts make the heart button show "2". The wave has no button of its own and gets a chip
    // with its count. The empty and the missing emoji are counted nowhere.
    void reactionBarCounts()
    {
        m_server.on("GET", "/api/public/videos/abc",
                    ScriptedReply::json(200, R"({"video":{},"reactions":[{"emoji":"heart"},{"emoji":"wave"},)"
                                             R"({"emoji":"heart"},{"emoji":""},{"at_ms":5}]})"));
        open(false);
        QTRY_COMPARE(reactionFaces(), (QStringList{"Nice", "2", "Haha", "Party", "Clap"}));
        auto *chip = byKey(m_app.get(), "reactionChip_wave");
        QVERIFY(chip);
        QCOMPARE(chip->findChild<QLabel *>("chipText")->text(), QStringLiteral("wave 1"));
    }

    void reacting()
    {
        m_server.on("POST", "/api/public/videos/abc/reactions", ScriptedReply::json(201, R"({"id":"r1"})"));
        SeekingViewer *viewer = open();
        QTRY_VERIFY(!viewer->loading());
        QCOMPARE(reactionFaces(), (QStringList{"Nice", "Love", "Haha", "Party", "Clap"}));
        QVERIFY(!byKey(m_app.get(), "reactionHeatmap")->isVisible()); // no timeline
        QTRY_COMPARE(count("GET", "/api/videos/v1/reactions/timeline"), 1);

        QVERIFY(click(m_app.get(), "react_heart"));
        // The toast names the reaction and the moment it was given at, as m:ss.
        QTRY_COMPARE(toast(), QStringLiteral("Love at 0:00")); // no media: position 0
        QCOMPARE(reactionFaces(), (QStringList{"Nice", "1", "Haha", "Party", "Clap"}));
        QTRY_COMPARE(count("GET", "/api/videos/v1/reactions/timeline"), 2); // re-read after the reaction
        RecordedRequest sent;
        // The path of the timeline ends in "/timeline", so this picks out the reaction itself.
        for (const auto &r : m_server.requests()) {
            if (r.path.endsWith("/reactions"))
                sent = r;
        }
        const QJsonObject body = QJsonDocument::fromJson(sent.body).object();
        QCOMPARE(body.value("emoji").toString(), QStringLiteral("heart"));
        // The default of -1 tells a missing "at_ms" from one that is really 0.
        QCOMPARE(body.value("at_ms").toInt(-1), 0);
        // The key is the one this page made at opening, so the service can tie the reaction to the
        // same visit.
        QCOMPARE(body.value("anon_key").toString(), viewer->anonKey());

        // A refused reaction leaves the counts alone: Clap still shows its name and the earlier
        // heart keeps its 1.
        m_server.on("POST", "/api/public/videos/abc/reactions", ScriptedReply::json(500, "{}"));
        QVERIFY(click(m_app.get(), "react_clap"));
        QTRY_COMPARE(toast(), QStringLiteral("Could not send reaction"));
        QCOMPARE(reactionFaces(), (QStringList{"Nice", "1", "Haha", "Party", "Clap"}));
    }

    // The heatmap needs both a positive total and at least one bucket. Buckets that are all 0
    // still show when the total is positive, and buckets with a total of 0 do not. Counts may come
    // as numbers or as text: the "1" of heart shows as "heart 1".
    void heatmap_data()
    {
        QTest::addColumn<QByteArray>("timeline");
        QTest::addColumn<bool>("shown");
        QTest::addColumn<QString>("total");
        QTest::addColumn<QStringList>("totals");
        QTest::newRow("reactions") << QByteArray(R"({"buckets":[{"count":1},{"count":"3"},{"count":2.9},{}],)"
                                                 R"("total":6,"totals":{"thumbsup":5,"heart":"1"}})")
                                   << true << "6 total" << QStringList{"thumbsup 5", "heart 1"};
        QTest::newRow("totals in the service's order, not sorted")
            << QByteArray(R"({"totals":{"zebra":1,"apple":7,"mango":2},"buckets":[{"count":3}],"total":10})")
            << true << "10 total" << QStringList{"zebra 1", "apple 7", "mango 2"};
        QTest::newRow("all buckets empty, positive total")
            << QByteArray(R"({"buckets":[{"count":0},{"count":0}],"total":2})") << true << "2 total"
            << QStringList{};
        QTest::newRow("total 0") << QByteArray(R"({"buckets":[{"count":1}],"total":0})") << false << ""
                                 << QStringList{};
        QTest::newRow("no buckets") << QByteArray(R"({"buckets":[],"total":4})") << false << ""
                                    << QStringList{};
    }
    void heatmap()
    {
        QFETCH(QByteArray, timeline);
        QFETCH(bool, shown);
        QFETCH(QString, total);
        QFETCH(QStringList, totals);
        // Without a video id the timeline is read by its public path with the slug, so that is the
        // one scripted here.
        m_server.on("GET", "/api/public/videos/abc/reactions/timeline", ScriptedReply::json(200, timeline));
        SeekingViewer *viewer = open(false, "");
        QTRY_VERIFY(!viewer->loading());
        // Waits for the timeline to be read, not for the heatmap to show, because in some rows it
        // must stay hidden.
        QTRY_VERIFY(viewer->reactionsSection()->timeline().has_value());
        QCOMPARE(byKey(m_app.get(), "reactionHeatmap")->isVisible(), shown);
        if (!shown)
            return;
        QCOMPARE(label("heatmapTotal")->text(), total);
        QStringList entries;
        // children() follows the order in which the entries were made, so the comparison covers
        // the order of the totals too. Spacers, layouts and other labels are passed over.
        for (QObject *child : byKey(m_app.get(), "heatmapTotals")->children()) {
            if (auto *entry = qobject_cast<QLabel *>(child);
                entry && entry->objectName() == "heatmapTotalEntry")
                entries << entry->text();
        }
        QCOMPARE(entries, totals);
    }

    // QJsonObject sorts its names, so their order has to be read from the bytes. The rows cover
    // what such a reader must get right: brackets and braces inside strings, escaped names, nested
    // values, and a name given twice, which keeps its first place. A missing, nested or non-object
    // "totals" gives no names, and text cut short gives none instead of the part read so far.
    void memberNamesKeepTheirOrder_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QStringList>("names");
        QTest::newRow("as written") << QByteArray(R"({"total":3,"totals":{"b":1,"a":2,"c":0}})")
                                    << QStringList{"b", "a", "c"};
        QTest::newRow("values of every kind before and inside")
            << QByteArray(" { \"buckets\" : [ {\"count\":1}, [], \"x}\" , -1.5e3, true, null ] ,"
                          " \"totals\" : { \"z\" : {\"n\":[1,{\"}\":2}]}, \"y\" : \"]\", \"x\" : false } } ")
            << QStringList{"z", "y", "x"};
        QTest::newRow("escaped names")
            << QByteArray("{\"totals\":{\"\\u00e9t\\u00e9\":1,\"a\\\"b\":2,\"\\\\\":3}}")
            << QStringList{QString::fromUtf8("\u00e9t\u00e9"), "a\"b", "\\"};
        QTest::newRow("a name twice counts once")
            << QByteArray(R"({"totals":{"q":1,"p":2,"q":3}})") << QStringList{"q", "p"};
        QTest::newRow("empty") << QByteArray(R"({"totals":{}})") << QStringList{};
        QTest::newRow("missing") << QByteArray(R"({"total":0})") << QStringList{};
        QTest::newRow("not an object") << QByteArray(R"({"totals":[1,2]})") << QStringList{};
        QTest::newRow("nested, not top level") << QByteArray(R"({"x":{"totals":{"a":1}}})") << QStringList{};
        QTest::newRow("cut short") << QByteArray(R"({"totals":{"a":1,"b")") << QStringList{};
        QTest::newRow("not JSON") << QByteArray("totals") << QStringList{};
    }
    void memberNamesKeepTheirOrder()
    {
        QFETCH(QByteArray, json);
        QFETCH(QStringList, names);
        QCOMPARE(memberNamesInOrder(json, "totals"), names);
    }

    // Numbers lose their fraction, 2.9 giving 2. Text counts if it is a whole number, so "12"
    // gives 12 and "1.5" gives 0. Null and true count as 0.
    void bucketCounts()
    {
        QCOMPARE(bucketCount(QJsonValue(3)), 3);
        QCOMPARE(bucketCount(QJsonValue(2.9)), 2);
        QCOMPARE(bucketCount(QJsonValue("12")), 12);
        QCOMPARE(bucketCount(QJsonValue("1.5")), 0);
        QCOMPARE(bucketCount(QJsonValue()), 0);
        QCOMPARE(bucketCount(QJsonValue(true)), 0);
    }

    // A guest sees the items, read by the video id, but the tiles are disabled and the controls
    // for adding and extracting are absent.
    void actionItemsForAnotherViewer()
    {
        open(false);
        QTRY_COMPARE(taskRows(), (QStringList{"[x] Send slides (at 0:00)", "[ ] Book room", "[ ] No id"}));
        for (QWidget *tile : m_app->findChildren<QWidget *>("taskTile"))
            QVERIFY(!tile->isEnabled());
        QVERIFY(!byKey(m_app.get(), "aiTasksBtn"));
        QVERIFY(!byKey(m_app.get(), "addTaskField"));
    }

    void togglingAnItem()
    {
        ScriptedReply slow = ScriptedReply::json(200, "{}");
        slow.delayMs = 200;
        m_server.on("PATCH", "/api/videos/v1/tasks/t2", slow);
        open();
        QTRY_COMPARE(taskRows().size(), 3);
        // Tapping the row ticks the item at once; the service agrees.
        QTest::mouseClick(m_app->findChildren<QWidget *>("taskTile").at(1), Qt::LeftButton);
        QCOMPARE(taskRows().at(1), QStringLiteral("[x] Book room"));
        QTRY_COMPARE(count("PATCH", "/api/videos/v1/tasks/t2"), 1);
        // Longer than the 200 ms delay, so the answer has been handled and must have left the tick
        // alone.
        QTest::qWait(300);
        QCOMPARE(taskRows().at(1), QStringLiteral("[x] Book room"));

        // Refused: rolled back with a message.
        m_server.on("PATCH", "/api/videos/v1/tasks/t1", ScriptedReply::json(500, "{}"));
        QVERIFY(click(m_app.get(), "taskCheck_t1"));
        // The tick changes before the answer; after the refusal it returns to what it was. Both
        // states are checked, since a row that had not moved at all would pass the second check
        // alone.
        QCOMPARE(taskRows().at(0), QStringLiteral("[ ] Send slides (at 0:00)"));
        QTRY_COMPARE(toast(), QStringLiteral("Could not update item"));
        QCOMPARE(taskRows().at(0), QStringLiteral("[x] Send slides (at 0:00)"));

        // No id: nothing at all.
        const int before = int(m_server.requests().size());
        QVERIFY(click(m_app.get(), "taskCheck_"));
        QTest::qWait(100);
        QCOMPARE(int(m_server.requests().size()), before);
        QCOMPARE(taskRows().at(2), QStringLiteral("[ ] No id"));
    }

    void addingAnItem()
    {
        ScriptedReply added = ScriptedReply::json(201, R"({"id":"t9","body":"Follow up"})");
        // Keeps the first post under way while Enter is pressed a second time and the button is
        // checked.
        added.delayMs = 150;
        m_server.on("POST", "/api/videos/v1/tasks", added);
        open();
        QTRY_COMPARE(taskRows().size(), 3);
        QVERIFY(typeInto(m_app.get(), "addTaskField", "  Follow up "));
        QVERIFY(pressEnter(m_app.get(), "addTaskField"));
        QVERIFY(pressEnter(m_app.get(), "addTaskField")); // busy: once
        QVERIFY(!byKey<QAbstractButton>(m_app.get(), "addTaskBtn")->isEnabled());
        QTRY_COMPARE(taskRows().size(), 4);
        QCOMPARE(taskRows().last(), QStringLiteral("[ ] Follow up")); // at the start: no moment
        QCOMPARE(count("POST", "/api/videos/v1/tasks"), 1);
        RecordedRequest sent;
        for (const auto &r : m_server.requests()) {
            if (r.method == "POST" && r.path == "/api/videos/v1/tasks")
                sent = r;
        }
        const QJsonObject body = QJsonDocument::fromJson(sent.body).object();
        QCOMPARE(body.value("body").toString(), QStringLiteral("Follow up"));
        // At the start of the video the moment is left out of the request instead of being sent as
        // 0.
        QVERIFY(!body.contains("at_ms"));
        QCOMPARE(byKey<QLineEdit>(m_app.get(), "addTaskField")->text(), QString());

        m_server.on("POST", "/api/videos/v1/tasks", ScriptedReply::json(500, "{}"));
        QVERIFY(typeInto(m_app.get(), "addTaskField", "Again"));
        QVERIFY(click(m_app.get(), "addTaskBtn"));
        QTRY_COMPARE(toast(), QStringLiteral("Could not add item"));
        // After the success above the field is emptied; after a failure the text stays for another
        // try.
        QCOMPARE(byKey<QLineEdit>(m_app.get(), "addTaskField")->text(), QStringLiteral("Again"));
    }

    // The last column counts the reads of the list: one at opening, and a second after a
    // successful extraction, even if it found nothing. A failure reads nothing again. The toast
    // counts the entries of the reply whatever they hold, so three empty objects are three items.
    void extractingItems_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QString>("outcome");
        QTest::addColumn<int>("reads");
        QTest::newRow("one") << 201 << QByteArray(R"({"tasks":[{"id":"n1"}]})") << "Added 1 action item" << 2;
        QTest::newRow("three") << 201 << QByteArray(R"({"tasks":[{},{},{}]})") << "Added 3 action items" << 2;
        QTest::newRow("none") << 201 << QByteArray(R"({"tasks":[]})") << "No action items found" << 2;
        QTest::newRow("failed") << 500 << QByteArray("{}") << "AI not available yet" << 1;
    }
    void extractingItems()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, reply);
        QFETCH(QString, outcome);
        QFETCH(int, reads);
        m_server.on("POST", "/api/videos/v1/ai/tasks", ScriptedReply::json(status, reply));
        open();
        QTRY_COMPARE(taskRows().size(), 3);
        QVERIFY(click(m_app.get(), "aiTasksBtn"));
        QCOMPARE(toast(), QStringLiteral("Extracting action items..."));
        QTRY_COMPARE(toast(), outcome);
        // Compared without waiting, so the second read must have reached the server by the time
        // the toast shows.
        QCOMPARE(count("GET", "/api/videos/v1/tasks"), reads); // the new items come by a re-read
    }

    // The fields hold seconds and the request milliseconds: " 2.5" becomes 2500. Text that is no
    // number counts as 0, so "abc" to "4" is 0 to 4000. Two empty fields give 0 and 0, where the
    // end is not after the start. An infinite end is refused as well.
    void trimming_data()
    {
        QTest::addColumn<QString>("start");
        QTest::addColumn<QString>("end");
        QTest::addColumn<qint64>("startMs"); // -1: nothing is sent
        QTest::addColumn<qint64>("endMs");
        QTest::newRow("both empty") << ""
                                    << "" << qint64(-1) << qint64(0);
        QTest::newRow("seconds with decimals") << " 2.5"
                                               << "10 " << qint64(2500) << qint64(10000);
        QTest::newRow("not a number counts as 0") << "abc"
                                                  << "4" << qint64(0) << qint64(4000);
        QTest::newRow("end before start") << "9"
                                          << "3" << qint64(-1) << qint64(0);
        QTest::newRow("no finite value") << "0"
                                         << "inf" << qint64(-1) << qint64(0);
    }
    void trimming()
    {
        QFETCH(QString, start);
        QFETCH(QString, end);
        QFETCH(qint64, startMs);
        QFETCH(qint64, endMs);
        ScriptedReply ok = ScriptedReply::json(200, R"({"ok":true})");
        // Keeps the request open for 150 ms, in which the "Trimming..." toast and the disabled
        // buttons can be seen.
        ok.delayMs = 150;
        m_server.on("POST", "/api/videos/v1/trim", ok);
        SeekingViewer *viewer = open();
        QTRY_VERIFY(!viewer->loading());
        QVERIFY(click(m_app.get(), "trimBtn"));
        QTRY_VERIFY(dialog("trimDialog"));
        QVERIFY(typeInto(dialog("trimDialog"), "trimStartField", start));
        QVERIFY(typeInto(dialog("trimDialog"), "trimEndField", end));
        QVERIFY(click(dialog("trimDialog"), "trimConfirmBtn"));
        // The refused rows end here: there must be a message and no request.
        if (startMs < 0) {
            QTRY_COMPARE(toast(), QStringLiteral("End must be after start"));
            QCOMPARE(count("POST", "/api/videos/v1/trim"), 0);
            return;
        }
        QTRY_COMPARE(toast(), QStringLiteral("Trimming..."));
        // While a trim runs, the two buttons that change the video are off, and the share settings
        // can still be opened.
        QVERIFY(!byKey<QAbstractButton>(m_app.get(), "trimBtn")->isEnabled());
        QVERIFY(!byKey<QAbstractButton>(m_app.get(), "removeSilenceBtn")->isEnabled());
        QVERIFY(byKey<QAbstractButton>(m_app.get(), "shareSettingsBtn")->isEnabled());
        QTRY_COMPARE(toast(), QStringLiteral("Trimmed"));
        QVERIFY(viewer->ownerTools() && !viewer->ownerTools()->ownerBusy());
        const QJsonObject body = lastBody("/api/videos/v1/trim");
        // JSON numbers are read as doubles; the cast brings them back to whole milliseconds for
        // the comparison.
        QCOMPARE(qint64(body.value("start_ms").toDouble()), startMs);
        QCOMPARE(qint64(body.value("end_ms").toDouble()), endMs);
    }

    // Asks first. "No" must send nothing, and "Yes" sends one request. That one fails here, which
    // must end in a message and a button that can be pressed again.
    void removingSilence()
    {
        m_server.on("POST", "/api/videos/v1/remove-silence", ScriptedReply::json(500, "{}"));
        SeekingViewer *viewer = open();
        QTRY_VERIFY(!viewer->loading());
        QVERIFY(click(m_app.get(), "removeSilenceBtn"));
        QTRY_VERIFY(dialog(""));
        QVERIFY(click(dialog(""), "confirmNo"));
        QTest::qWait(50);
        QCOMPARE(count("POST", "/api/videos/v1/remove-silence"), 0);
        QVERIFY(click(m_app.get(), "removeSilenceBtn"));
        QTRY_VERIFY(dialog(""));
        QVERIFY(click(dialog(""), "confirmYes"));
        QTRY_COMPARE(toast(), QStringLiteral("Could not remove silence"));
        QCOMPARE(count("POST", "/api/videos/v1/remove-silence"), 1);
        QVERIFY(byKey<QAbstractButton>(m_app.get(), "removeSilenceBtn")->isEnabled());
    }

    void shareSettings()
    {
        for (const char *path : {"/api/videos/v1/password", "/api/videos/v1/expiration"})
            m_server.on("POST", path, ScriptedReply::json(200, R"({"ok":true})"));
        m_server.on("POST", "/api/videos/v1/email-gate", ScriptedReply::json(500, "{}"));
        SeekingViewer *viewer = open();
        QTRY_VERIFY(!viewer->loading());
        QVERIFY(click(m_app.get(), "shareSettingsBtn"));
        QTRY_VERIFY(dialog("shareSettingsDialog"));
        // The cast is unchecked and relies on this key being used for a ShareSettingsDialog.
        auto *settings = static_cast<ShareSettingsDialog *>(dialog("shareSettingsDialog"));
        QCOMPARE(byKey<QLabel>(settings, "expiryText")->text(), QStringLiteral("No expiration"));
        QVERIFY(byKey<QAbstractButton>(settings, "gate_none")->isChecked());

        // A blank password cannot be "set" (that would remove the protection); a real one can.
        QVERIFY(!byKey<QAbstractButton>(settings, "setPasswordBtn")->isEnabled());
        // The password is sent without the blanks around it, while the field keeps what was typed.
        QVERIFY(typeInto(settings, "sharePasswordField", " s3cret "));
        QVERIFY(click(settings, "setPasswordBtn"));
        QTRY_COMPARE(settings->message(), QStringLiteral("Password set"));
        QCOMPARE(lastBody("/api/videos/v1/password").value("password").toString(), QStringLiteral("s3cret"));
        QCOMPARE(byKey<QLineEdit>(settings, "sharePasswordField")->text(), QStringLiteral(" s3cret "));
        QVERIFY(click(settings, "clearPasswordBtn"));
        QTRY_COMPARE(settings->message(), QStringLiteral("Password cleared"));
        QCOMPARE(lastBody("/api/videos/v1/password").value("password").toString(), QString());
        // Clearing also empties the field, unlike setting, which leaves the text there.
        QCOMPARE(byKey<QLineEdit>(settings, "sharePasswordField")->text(), QString());

        // Expiry: the picker opens a week ahead; the end of the picked day is sent.
        QVERIFY(click(settings, "pickExpirationBtn"));
        QTRY_VERIFY(dialog("expiryPicker"));
        auto *calendar = byKey<QCalendarWidget>(dialog("expiryPicker"), "expiryCalendar");
        // 604800 seconds are 7 x 24 hours. Worked out from the current time, as the dialog's
        // choice depends on the day of the test.
        const QDate weekAhead = QDateTime::currentDateTime().addSecs(604800).date();
        QCOMPARE(calendar->selectedDate(), weekAhead);
        QCOMPARE(calendar->minimumDate(), QDate::currentDate());
        QVERIFY(click(dialog("expiryPicker"), "pickDateOk"));
        QTRY_COMPARE(settings->message(), "Link expires " + _ymd(weekAhead));
        // Compared with expiryText for the same day; datesAndExpiryText checks that function on a
        // fixed date.
        QCOMPARE(lastBody("/api/videos/v1/expiration").value("expires_at").toString(), expiryText(weekAhead));
        QCOMPARE(byKey<QLabel>(settings, "expiryText")->text(), "Expires " + _ymd(weekAhead));
        QVERIFY(click(settings, "clearExpirationBtn"));
        QTRY_COMPARE(settings->message(), QStringLiteral("Expiration cleared"));
        // isNull() is true for a JSON null and false for a missing name, so "expires_at" must be
        // sent, with null.
        QVERIFY(lastBody("/api/videos/v1/expiration").value("expires_at").isNull());
        QVERIFY(!byKey<QWidget>(settings, "clearExpirationBtn")->isVisible());

        // A refused gate stays selected, with the failure below.
        QVERIFY(click(settings, "gate_require"));
        QVERIFY(byKey<QAbstractButton>(settings, "gate_require")->isChecked());
        QVERIFY(!byKey<QAbstractButton>(settings, "gate_ask")->isEnabled()); // busy
        QTRY_COMPARE(settings->message(), QStringLiteral("Email gate update failed"));
        QVERIFY(byKey<QAbstractButton>(settings, "gate_require")->isChecked());
        QCOMPARE(lastBody("/api/videos/v1/email-gate").value("mode").toString(), QStringLiteral("require"));

        // Reopened: the initial values again.
        QVERIFY(click(settings, "shareSettingsDone"));
        QTRY_VERIFY(!dialog("shareSettingsDialog"));
        QVERIFY(click(m_app.get(), "shareSettingsBtn"));
        QTRY_VERIFY(dialog("shareSettingsDialog"));
        // Looked up again, because opening the settings a second time may make a new dialog and
        // the old pointer must not be used.
        settings = static_cast<ShareSettingsDialog *>(dialog("shareSettingsDialog"));
        QVERIFY(byKey<QAbstractButton>(settings, "gate_none")->isChecked());
        QCOMPARE(settings->message(), QString());
        QCOMPARE(byKey<QLabel>(settings, "expiryText")->text(), QStringLiteral("No expiration"));
        settings->reject();
    }

    void datesAndExpiryText()
    {
        QCOMPARE(_ymd(QDate(2026, 1, 5)), QStringLiteral("2026-01-05"));
        QCOMPARE(_two(7), QStringLiteral("07"));
        const QByteArray oldTz = qgetenv("TZ");
        // The sign in these zone names is reversed, so GMT-1 is one hour ahead of UTC. The end of
        // 21 December, 23:59:59 there, is 22:59:59 in UTC.
        qputenv("TZ", "Etc/GMT-1"); // UTC+1
        // Makes the C library read TZ again; changing the variable alone may leave the old zone in
        // use.
        tzset();
        QCOMPARE(expiryText(QDate(2026, 12, 21)), QStringLiteral("2026-12-21T22:59:59.000Z"));
        // A null array means that TZ was not set at all, which differs from an empty value, so it
        // is removed again and not set to nothing. Later tests in this process must see the zone
        // as it was.
        if (oldTz.isNull())
            qunsetenv("TZ");
        else
            qputenv("TZ", oldTz);
        tzset();
    }

    // The words are found inside the text and in any case: "ENTHUSIASTIC" works, and so does a
    // sentence. In "Positive, some criticism" the positive look wins. A mood without a rule, such
    // as "calm", gets the neutral icon in grey.
    void sentimentLooks_data()
    {
        QTest::addColumn<QString>("sentiment");
        QTest::addColumn<QString>("icon");
        QTest::addColumn<QColor>("color");
        QTest::newRow("positive") << "Positive, some criticism"
                                  << "sentiment_very_satisfied" << QColor(0x27AE60);
        QTest::newRow("enthusiastic") << "ENTHUSIASTIC"
                                      << "sentiment_very_satisfied" << QColor(0x27AE60);
        QTest::newRow("negative") << "negative"
                                  << "sentiment_dissatisfied" << errorRed;
        QTest::newRow("critical") << "Critical"
                                  << "sentiment_dissatisfied" << errorRed;
        QTest::newRow("mixed") << "MIXED"
                               << "sentiment_neutral" << warningAmber;
        QTest::newRow("no rule") << "calm"
                                 << "sentiment_neutral" << QColor(0x6B6E76);
    }
    void sentimentLooks()
    {
        QFETCH(QString, sentiment);
        QFETCH(QString, icon);
        QFETCH(QColor, color);
        const SentimentLook look = sentimentLook(sentiment);
        QCOMPARE(look.icon, icon);
        // Compared as plain RGB values, so two colours that are stored differently but look the
        // same are equal.
        QCOMPARE(look.color.rgb(), color.rgb());
    }

    // The first row has the point " " dropped, the number 7 turned into text and the mood put in
    // upper case. A reply whose points are all blank still counts as an answer for the toast, but
    // leaves nothing to show, so the status line stays. An empty object gives the other toast.
    void summarizingTheDiscussion_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QString>("outcome");
        QTest::addColumn<QString>("chip");       // empty: no chip
        QTest::addColumn<QStringList>("points"); // shown key points
        QTest::addColumn<bool>("empty");         // "No discussion to summarize yet."
        QTest::newRow("content")
            << 200
            << QByteArray(R"({"has_discussion":true,"summary":" Clear plan ","sentiment":"Mixed",)"
                          R"("key_points":["Dates"," ",7]})")
            << "Discussion summarized"
            << "MIXED" << QStringList{"Dates", "7"} << false;
        QTest::newRow("only blank key points")
            << 200 << QByteArray(R"({"key_points":[" ",""],"summary":""})") << "Discussion summarized"
            << "" << QStringList{} << true;
        QTest::newRow("nothing said") << 200 << QByteArray("{}") << "No discussion to summarize"
                                      << "" << QStringList{} << true;
        QTest::newRow("failed") << 500 << QByteArray("{}") << "Discussion summary not available yet"
                                << "" << QStringList{} << true;
    }
    void summarizingTheDiscussion()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, reply);
        QFETCH(QString, outcome);
        QFETCH(QString, chip);
        QFETCH(QStringList, points);
        QFETCH(bool, empty);
        m_server.on("GET", "/api/videos/v1/ai/discussion", ScriptedReply::json(status, reply));
        SeekingViewer *viewer = open();
        QTRY_VERIFY(!viewer->loading());
        QCOMPARE(count("GET", "/api/videos/v1/ai/discussion"), 0); // on demand only
        QCOMPARE(label("discussionStatus")->text(), QStringLiteral("Summarize the comment thread with AI."));
        QVERIFY(click(m_app.get(), "summarizeDiscussionBtn"));
        QCOMPARE(toast(), QStringLiteral("Summarizing discussion..."));
        QTRY_COMPARE(toast(), outcome);
        // The status line starts as an invitation. After a run without content, failed ones
        // included, it says that there is nothing to summarize yet.
        QCOMPARE(label("discussionStatus")->isVisible(), empty);
        if (empty)
            QCOMPARE(label("discussionStatus")->text(), QStringLiteral("No discussion to summarize yet."));
        auto *sentiment = m_app->findChild<QLabel *>("sentimentText");
        // No label means no chip, which the data rows write as an empty text.
        QCOMPARE(sentiment ? sentiment->text() : QString(), chip);
        QStringList shownPoints;
        // The point as it came from the service is kept in the "plainText" property; the label's
        // own text is not used for the comparison.
        for (auto *point : m_app->findChildren<QLabel *>("keyPointText"))
            shownPoints << point->property("plainText").toString();
        QCOMPARE(shownPoints, points);
    }

    void theDiscussionSummaryKeepsItsLineBreaks()
    {
        m_server.on("GET", "/api/videos/v1/ai/discussion",
                    ScriptedReply::json(
                        200, R"({"summary":"First point.\nSecond point.\r\nThird.","key_points":[]})"));
        SeekingViewer *viewer = open();
        QTRY_VERIFY(!viewer->loading());
        QVERIFY(click(m_app.get(), "summarizeDiscussionBtn"));
        QTRY_VERIFY(m_app->findChild<QLabel *>("discussionSummary"));
        auto *summary = m_app->findChild<QLabel *>("discussionSummary");
        // Three lines however wide the page is.
        const int line = summary->fontMetrics().lineSpacing();
        // At 2000 pixels these short sentences do not wrap, so a height of three lines can come
        // only from the breaks in the text. Both "\n" and "\r\n" have to count as one.
        QVERIFY2(summary->heightForWidth(2000) >= 3 * line,
                 qPrintable(QString::number(summary->heightForWidth(2000))));
        QCOMPARE(summary->property("plainText").toString(),
                 QStringLiteral("First point.\nSecond point.\r\nThird."));
    }

    void aDoneItemShowsATick()
    {
        open();
        QTRY_COMPARE(taskRows().size(), 3);
        // Inside the filled box of a done item there is a white tick; an open item has no fill.
        const auto insideFill = [](QWidget *box) {
            const QImage image = box->grab().toImage();
            QRect fill;
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x) {
                    const QColor c = image.pixelColor(x, y);
                    if (c.blue() > c.red() + 80 && c.blue() > c.green() + 80)
                        fill |= QRect(x, y, 1, 1);
                }
            int white = 0;
            // Three pixels are taken off each side to keep the light surroundings and rounded
            // corners out of the count. Without blue pixels the rectangle is empty, the loops do
            // not run and the result is false and 0.
            const QRect inner = fill.adjusted(3, 3, -3, -3);
            for (int y = inner.top(); y <= inner.bottom(); ++y)
                for (int x = inner.left(); x <= inner.right(); ++x)
                    white += qGray(image.pixel(x, y)) > 215;
            // A few bluish pixels at an edge are no fill; it has to be at least 12 pixels wide.
            return QPair<bool, int>(fill.width() >= 12, white);
        };
        const auto done = insideFill(byKey(m_app.get(), "taskCheck_t1"));
        QVERIFY(done.first);
        QVERIFY2(done.second >= 6, qPrintable(QString::number(done.second)));
        // The "done" of t2 is the text "yes", which is not true, so its box must be empty.
        QVERIFY(!insideFill(byKey(m_app.get(), "taskCheck_t2")).first);
        QCOMPARE(byKey(m_app.get(), "taskCheck_t1")->accessibleName(), QStringLiteral("Send slides"));
    }

    // Addresses are split after "https:/": the meta-object compiler reads "//" in a raw string as a comment.
    void readingReferences_data()
    {
        // One reference as the service sends it, then the title, the line below it and the link
        // that are made of it.
        QTest::addColumn<QByteArray>("reference");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("detail");
        QTest::addColumn<QString>("link");
        // Without a title the kind serves as one, its dots and underscores turned into spaces. The
        // detail then names the app alone. A payload that is text and not an object is ignored.
        QTest::newRow("kind as title, not repeated")
            << QByteArray(R"({"source_app":"slack","type":"slack.message_posted","payload":"x"})")
            << "slack message posted"
            << "slack"
            << "";
        // The title comes from the payload, without its blanks. Of the addresses, the app's own
        // scheme is passed over, and the payload's share_url is preferred to the plain url.
        QTest::newRow("own title, kind in the detail, an app's own link passed over")
            << QByteArray(
                   R"({"app":"ClickUp","kind":"clickup.task_created","payload":{"title":" Fix intro ",)"
                   "\"share_url\":\"https:/"
                   "/c.example/s\"},\"links\":{\"app\":\"clickup:/"
                   "/t/1\"},\"url\":\"https:/"
                   "/u\"}")
            << "Fix intro"
            << "ClickUp  -  clickup task created"
            << "https://c.example/s";
        // With no name of any kind the title is "Reference". "links" of the wrong kind is skipped,
        // and the single "link" is still found.
        QTest::newRow("nothing at all") << QByteArray("{\"links\":\"not an object\",\"link\":\"https:/"
                                                      "/l\"}")
                                        << "Reference"
                                        << ""
                                        << "https://l";
        // The last two parts of a longer kind are used: "a.b.comment_added" becomes "b comment
        // added".
        QTest::newRow("three-part kind")
            << QByteArray(R"({"label":"Standup","type":"a.b.comment_added"})") << "Standup"
            << "b comment added"
            << "";
    }
    // The candidates are tried in order and the first one that can be opened wins: web addresses
    // with a host, in either case of the scheme, and mail with an address. Other schemes are
    // passed over, so a later candidate can still be used. An empty second column means that none
    // qualifies.
    void openableLinks_data()
    {
        QTest::addColumn<QByteArray>("reference");
        QTest::addColumn<QString>("link");
        QTest::newRow("watch link first") << QByteArray("{\"links\":{\"watch\":\"https:/"
                                                        "/w.example/v\",\"app\":\"https:/"
                                                        "/a.example\"}}")
                                          << "https://w.example/v";
        QTest::newRow("mail") << QByteArray(R"({"links":{"app":"zoom:x"},"url":"mailto:ann@example.com"})")
                              << "mailto:ann@example.com";
        QTest::newRow("http, capital scheme") << QByteArray("{\"link\":\"HTTP:/"
                                                            "/old.example/p\"}")
                                              << "HTTP://old.example/p";
        QTest::newRow("script, file and ftp: none")
            << QByteArray("{\"links\":{\"watch\":\"javascript:alert(1)\"},\"payload\":{\"share_url\":\"file:/"
                          "//etc/passwd\"},\"url\":\"ftp:/"
                          "/f.example/x\"}")
            << "";
        QTest::newRow("web without a host, mail without an address: none")
            << QByteArray(R"({"url":"https:nohost","link":"mailto:"})") << "";
        QTest::newRow("not an address") << QByteArray(R"({"url":"see the doc"})") << "";
    }
    void openableLinks()
    {
        QFETCH(QByteArray, reference);
        QFETCH(QString, link);
        QCOMPARE(readReference(QJsonDocument::fromJson(reference).object()).link, link);
        // openableLink must agree with the choice made: it accepts each link picked above and
        // rejects the empty one.
        QCOMPARE(openableLink(link), !link.isEmpty());
    }

    void readingReferences()
    {
        QFETCH(QByteArray, reference);
        QFETCH(QString, title);
        QFETCH(QString, detail);
        QFETCH(QString, link);
        const Reference ref = readReference(QJsonDocument::fromJson(reference).object());
        QCOMPARE(ref.title, title);
        QCOMPARE(ref.detail(), detail);
        QCOMPARE(ref.link, link);
        // A kind without a dot or an underscore is kept as it is.
        QCOMPARE(_refLabel("mention"), QStringLiteral("mention"));
    }

    // Five references arrive and four tiles are made. The second keeps its tile although its
    // address cannot be opened; it gets an ordinary arrow cursor and no open icon.
    void referencesShowTheFirstFour()
    {
        m_server.on("GET", "/api/videos/v1/references",
                    ScriptedReply::json(200, "{\"references\":[{\"title\":\"1\",\"url\":\"https:/"
                                             "/a\"},{\"title\":\"2\",\"url\":\"clickup:/"
                                             "/t/2\"},"
                                             R"({"title":"3"},{"title":"4"},{"title":"5"}]})"));
        SeekingViewer *viewer = open();
        QTRY_VERIFY(!viewer->loading());
        QTRY_COMPARE(m_app->findChildren<QAbstractButton *>("referenceTile").size(), 4);
        const auto tiles = m_app->findChildren<QAbstractButton *>("referenceTile");
        QVERIFY(tiles.at(0)->findChild<QWidget *>("referenceOpen"));  // a link: the open icon
        QVERIFY(!tiles.at(1)->findChild<QWidget *>("referenceOpen")); // an app's own link: nothing to open
        QCOMPARE(tiles.at(1)->cursor().shape(), Qt::ArrowCursor);
        QVERIFY(!label("referencesStatus")->isVisible());
    }

    // The result has ten places whatever arrives. Longer lists are cut, so 11 and 12 are dropped,
    // and shorter ones are filled with 0. 2.9 counts as 2, "7" as 7 and "x" as 0.
    void deciles_data()
    {
        QTest::addColumn<QByteArray>("engagement");
        QTest::addColumn<QList<qint64>>("counts");
        QTest::newRow("twelve entries: the first ten")
            << QByteArray(R"({"decile_histogram":[1,2,3,4,5,6,7,8,9,10,11,12]})")
            << QList<qint64>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
        QTest::newRow("three entries, mixed kinds") << QByteArray(R"({"decile_histogram":[2.9,"7","x"]})")
                                                    << QList<qint64>{2, 7, 0, 0, 0, 0, 0, 0, 0, 0};
        QTest::newRow("missing") << QByteArray("{}") << QList<qint64>(10, 0);
    }
    void deciles()
    {
        QFETCH(QByteArray, engagement);
        QFETCH(QList<qint64>, counts);
        const auto got = _deciles(QJsonDocument::fromJson(engagement).object());
        QCOMPARE(QList<qint64>(got.begin(), got.end()), counts);
    }

    void retentionAndCompletion()
    {
        // A share of 1 is 100 %. 0.456 gives 45.6 and is rounded to 46, and 0.005 gives 0.5, which
        // is rounded up to 1.
        QCOMPARE(completionText(QJsonValue(0.456)), QStringLiteral("46%"));
        QCOMPARE(completionText(QJsonValue(0.005)), QStringLiteral("1%"));
        QCOMPARE(completionText(QJsonValue()), QStringLiteral("0%"));
        const auto graph =
            QJsonDocument::fromJson(R"({"points":[{"reached_frac":1.5},3,{"reached_frac":-0.2},{}]})")
                .object();
        const QList<double> fracs = _retentionFracs(graph);
        // The number 3 is no point and is skipped, while an object without "reached_frac" counts
        // as 0. Values out of range are kept here; they are limited when drawn.
        QCOMPARE(fracs, (QList<double>{1.5, -0.2, 0.0}));
        QVERIFY(_retentionFracs(std::nullopt).isEmpty());
        // Out of range is drawn at the edges; one point sits at x 0.
        QCOMPARE(RetentionChart::points(fracs, 200, 96), (QList<QPointF>{{0, 0}, {100, 96}, {200, 96}}));
        QCOMPARE(RetentionChart::points({0.5}, 200, 96), (QList<QPointF>{{0, 48}}));
    }

    // Follows the owner's analytics from four replies to the card: the figures, the viewers, the
    // watchers, the order of the reads, and a refresh that ends in the empty state.
    void analyticsCard()
    {
        m_server.on("GET", "/api/videos/a2/engagement",
                    ScriptedReply::json(200, R"({"views":5,"completion_rate":0.456,"avg_watch_ms":65400.4,)"
                                             R"("unique_viewers":"3","decile_histogram":[1,0,2]})"));
        m_server.on("GET", "/api/videos/a2/engagement/graph",
                    ScriptedReply::json(200, R"({"points":[{"reached_frac":1},{"reached_frac":0.4}]})"));
        m_server.on("GET", "/api/videos/a2/viewers",
                    ScriptedReply::json(200,
                                        R"({"viewers":[{"viewer":"ann","views":1,"max_percent":80},)"
                                        R"({"views":2,"max_percent":"100"},{},{},{"viewer":"fifth"}]})"));
        m_server.on("GET", "/api/videos/a2/watchers",
                    ScriptedReply::json(200, R"({"watchers":[{"viewer":"Bo","views":3,"max_percent":100,)"
                                             R"("completed":true}]})"));
        // A video of its own: reads that earlier tests left in flight cannot mix in.
        SeekingViewer *viewer = open(true, "a2");
        QTRY_VERIFY(m_app->findChild<QWidget *>("decileHistogram"));
        QStringList stats;
        for (auto *value : m_app->findChildren<QLabel *>("statValue"))
            stats << value->text();
        // 65400.4 ms is 65 whole seconds, shown as 1:05. The "3" for unique viewers arrives as
        // text and is accepted.
        QCOMPARE(stats, (QStringList{"46%", "1:05", "3"}));
        QCOMPARE(label("retentionEnd")->text(), QStringLiteral("End")); // no duration
        QStringList viewers;
        for (auto *tile : m_app->findChildren<QWidget *>("viewerTile"))
            viewers << tile->findChild<QLabel *>("personName")->text() + " | " +
                           tile->findChild<QLabel *>("personDetail")->text();
        // Five viewers arrive and four are shown. Missing names become "Anonymous", missing
        // numbers 0, and "view" is singular for 1 alone.
        QCOMPARE(viewers,
                 (QStringList{"ann | 1 view  -  watched 80%", "Anonymous | 2 views  -  watched 100%",
                              "Anonymous | 0 views  -  watched 0%", "Anonymous | 0 views  -  watched 0%"}));
        const auto watchers = m_app->findChildren<QWidget *>("watcherTile");
        QCOMPARE(watchers.size(), 1);
        QCOMPARE(watchers.first()->findChild<QLabel *>("personDetail")->text(),
                 QStringLiteral("3 views  -  reached 100%"));
        QVERIFY(watchers.first()->findChild<QWidget *>("completedMark"));

        // The four reads run one after the other, in this order; a refresh reads them again.
        QStringList order;
        for (const auto &r : m_server.requests()) {
            // Other sections read under the same video id, so the requests are filtered down to
            // the four that belong to the card.
            if (!r.path.startsWith("/api/videos/a2/"))
                continue;
            if (r.path.startsWith("/api/videos/a2/engagement") || r.path.endsWith("/viewers") ||
                r.path.endsWith("/watchers"))
                order << r.path.mid(QStringLiteral("/api/videos/a2/").size());
        }
        QCOMPARE(order, (QStringList{"engagement", "viewers", "engagement/graph", "watchers"}));
        // No views means the empty state, even though this reply speaks of 9 unique viewers. The
        // old histogram has to go.
        m_server.on("GET", "/api/videos/a2/engagement",
                    ScriptedReply::json(200, R"({"views":0,"unique_viewers":9})"));
        QVERIFY(click(m_app.get(), "analyticsRefreshBtn"));
        QTRY_VERIFY(m_app->findChild<QWidget *>("analyticsEmpty"));
        QVERIFY(!m_app->findChild<QWidget *>("decileHistogram"));
        // The watchers are read last, so a second read of them shows that the refresh went through
        // the whole chain.
        QCOMPARE(count("GET", "/api/videos/a2/watchers"), 2);
        QVERIFY(viewer->analyticsSection());
    }

    // One point makes no curve, so the note takes the place of the chart. The duration in the
    // reply makes no difference to that.
    void retentionWithOnePointIsNoData()
    {
        m_server.on("GET", "/api/videos/v1/engagement", ScriptedReply::json(200, R"({"views":1})"));
        m_server.on("GET", "/api/videos/v1/engagement/graph",
                    ScriptedReply::json(200, R"({"points":[{"reached_frac":1}],"duration_ms":65000})"));
        open();
        QTRY_VERIFY(m_app->findChild<QLabel *>("noRetention"));
        QVERIFY(!m_app->findChild<QWidget *>("retentionChart"));
    }

    void closingDuringAGenerationShowsNothing()
    {
        ScriptedReply late = ScriptedReply::json(201, R"({"summary":"Done"})");
        // The page is closed right after the click, well before this answer comes.
        late.delayMs = 300;
        m_server.on("POST", "/api/videos/v1/ai/summary", late);
        open();
        QTRY_VERIFY(byKey<QAbstractButton>(m_app.get(), "genSummaryBtn")->isVisible());
        QVERIFY(click(m_app.get(), "genSummaryBtn"));
        m_app->navigator()->pop();
        QTRY_COMPARE(count("POST", "/api/videos/v1/ai/summary"), 1);
        // Longer than the 300 ms delay, so the answer has come back to a page that is gone. It
        // must cause neither a crash nor the "Summary ready" toast.
        QTest::qWait(500);
        QVERIFY(toast() != QStringLiteral("Summary ready"));
    }
};

// Supplies main with a QApplication, which the windows, focus and accessibility used here depend
// on.
QTEST_MAIN(TestViewerSections)
#include "test_viewer_sections.moc"
