// The video grid's layout is a fixed point: for every number of cards and every width, laying out
// once more changes nothing (the scroll bar's coming and going once made some counts flip between
// layouts several times a second); cards stay at most 300 wide, 24 apart and 24 from the edges.
#include "app/library/video_grid.h"
#include "app/service/quarn_api.h"
#include "app/service/thumbnail_cache.h"

#include <QApplication>
#include <QJsonObject>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

using namespace zorva;

namespace {

QList<QJsonObject> videos(int count)
{
    QList<QJsonObject> list;
    for (int i = 0; i < count; ++i)
        list.append(
            QJsonObject{{"id", QStringLiteral("v%1").arg(i)}, {"title", QStringLiteral("Video %1").arg(i)}});
    return list;
}

// Counts the resizes of a widget: a layout that does not settle resizes its viewport again and again.
class ResizeCounter : public QObject
{
public:
    int resizes = 0;
    bool eventFilter(QObject *, QEvent *event) override
    {
        resizes += event->type() == QEvent::Resize;
        return false;
    }
};

} // namespace

class TestVideoGrid : public QObject
{
    Q_OBJECT
private:
    QuarnApi m_api{QStringLiteral("http://127.0.0.1:9")}; // pictures fail at once: placeholders

private slots:
    // A cache that went cancelled its fetches; their waits end on the loop's next turns.
    void cleanup() { QTest::qWait(50); }

    void layoutSettlesForEveryCountAndWidth()
    {
        ThumbnailCache thumbnails(m_api);
        VideoGrid grid(&thumbnails);
        grid.show();
        QVERIFY(QTest::qWaitForWindowExposed(&grid));
        const int bar = grid.style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, &grid);
        for (int count : {0, 1, 2, 3, 4, 5, 6, 8, 9, 12, 30}) {
            grid.setVideos(videos(count));
            for (int width : {340, 500, 700, 980, 1180, 1266, 1500, 1920}) {
                const QString at = QStringLiteral("%1 cards, %2 wide").arg(count).arg(width);
                grid.resize(width, 620);
                QTest::qWait(20);
                const QSize cell = grid.gridSize();
                const bool shown = grid.verticalScrollBar()->isVisible();
                ResizeCounter counter;
                grid.viewport()->installEventFilter(&counter);
                QTest::qWait(120);
                grid.viewport()->removeEventFilter(&counter);
                QVERIFY2(counter.resizes == 0, qPrintable(at + ": the layout does not settle"));
                QVERIFY2(grid.gridSize() == cell && grid.verticalScrollBar()->isVisible() == shown,
                         qPrintable(at));
                if (count == 0)
                    continue;
                // The bar shows exactly when the cards are taller than the view.
                const int rows = (count + grid.viewport()->width() / cell.width() - 1) /
                                 std::max(1, grid.viewport()->width() / cell.width());
                QVERIFY2(shown == (rows * cell.height() > grid.viewport()->height()), qPrintable(at));
                // Cards at most 300 wide, 24 from the left and the top, and 24 (plus the pixels that do not
                // divide evenly among the columns) from the right or the bar.
                const CardGeometry first = CardGeometry::inCell(grid.cellRect(0));
                QVERIFY2(first.card.width() <= CardGeometry::kMaxWidth, qPrintable(at));
                const QPoint topLeft = grid.viewport()->mapTo(&grid, first.card.topLeft());
                QVERIFY2(topLeft == QPoint(24, 24), qPrintable(at));
                const int columns = std::min(count, grid.viewport()->width() / cell.width());
                const CardGeometry lastInRow = CardGeometry::inCell(grid.cellRect(columns - 1));
                const int right = grid.width() - (shown ? bar : 0) -
                                  grid.viewport()->mapTo(&grid, lastInRow.card.topRight()).x() - 1;
                if (count >= grid.viewport()->width() / cell.width())
                    QVERIFY2(right >= 24 && right <= 24 + columns,
                             qPrintable(at + QStringLiteral(": right %1").arg(right)));
            }
        }
    }

    void keysOpenAndAskForTheMenu()
    {
        ThumbnailCache thumbnails(m_api);
        VideoGrid grid(&thumbnails);
        grid.resize(1000, 600);
        grid.setVideos(videos(5));
        grid.show();
        QVERIFY(QTest::qWaitForWindowExposed(&grid));
        grid.setFocus();
        grid.setCurrentIndex(grid.videoModel()->index(0));
        QSignalSpy opens(&grid, &VideoGrid::openRequested);
        QSignalSpy mores(&grid, &VideoGrid::moreRequested);
        QTest::keyClick(&grid, Qt::Key_Right);
        QTest::keyClick(&grid, Qt::Key_Return);
        QCOMPARE(opens.count(), 1);
        QCOMPARE(opens[0][0].value<QJsonObject>().value("id").toString(), QStringLiteral("v1"));
        QTest::keyClick(&grid, Qt::Key_Space);
        QCOMPARE(opens.count(), 2);
        QTest::keyClick(&grid, Qt::Key_Menu);
        QTest::keyClick(&grid, Qt::Key_F10, Qt::ShiftModifier);
        QCOMPARE(mores.count(), 2);
        QCOMPARE(mores[0][0].value<QJsonObject>().value("id").toString(), QStringLiteral("v1"));
    }
};

QTEST_MAIN(TestVideoGrid)
#include "test_video_grid.moc"
