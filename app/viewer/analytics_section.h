// The owner's analytics card: headline figures, how far viewers got by tenths of the video, the
// audience-retention curve, and the latest viewers and watchers.
#pragma once

#include <QColor>
#include <QCoroTask>
#include <QJsonObject>
#include <QWidget>

#include <array>
#include <optional>

class QProgressBar;
class QToolButton;
class QVBoxLayout;

namespace zorva {

class ViewerScreen;

// Ten counts from "decile_histogram": the first ten entries, integers as they are, other numbers
// truncated, anything else parsed from its text form (0 when that fails); missing entries are 0.
std::array<qint64, 10> _deciles(const QJsonObject &engagement);
// "reached_frac" of every point object, in order; empty without a graph.
QList<double> _retentionFracs(const std::optional<QJsonObject> &retention);
// "46%" for 0.456.
QString completionText(const QJsonValue &rate);

// Draws the retention curve: grid, filled area under the points, the line on top.
class RetentionChart : public QWidget
{
public:
    RetentionChart(QList<double> fracs, QColor fill, QWidget *parent = nullptr);
    const QList<double> &fracs() const { return m_fracs; }
    // The points of the curve on a canvas of that size (fractions clamped to 0..1).
    static QList<QPointF> points(const QList<double> &fracs, double w, double h);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QList<double> m_fracs;
    QColor m_fill;
};

class AnalyticsSection : public QWidget
{
    Q_OBJECT
public:
    AnalyticsSection(ViewerScreen &screen, QWidget *parent = nullptr);
    ~AnalyticsSection() override;

    QCoro::Task<> _loadAnalytics();

private:
    void redraw();
    QWidget *_analyticsStats(const QJsonObject &engagement);
    QWidget *_statTile(const QString &label, const QString &value, const QString &icon);
    QWidget *_analyticsEmpty();
    QWidget *_decileHistogram(const std::array<qint64, 10> &counts);
    QWidget *_retentionSection();
    QWidget *_viewersList();
    QWidget *_whoWatchedList();
    QWidget *_personTile(const QJsonObject &person, bool watcher);

    ViewerScreen &m_screen;
    std::optional<QJsonObject> _engagement, _retention;
    QList<QJsonObject> _viewers, _watchers;
    bool _analyticsLoading = false;
    bool _analyticsLoaded = false;

    QToolButton *m_refresh = nullptr;
    QProgressBar *m_progress = nullptr;
    QWidget *m_body = nullptr;
    QVBoxLayout *m_bodyColumn = nullptr;
};

} // namespace zorva
