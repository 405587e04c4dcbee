// Reactions under the player: five fixed reactions anyone can send at the current moment, with the
// video's counts, and the heatmap of where the reactions fall.
#pragma once

#include <QColor>
#include <QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QStringList>
#include <QWidget>

#include <optional>

class QLabel;

namespace zorva {

class WrapLayout;
class ViewerScreen;

struct ReactOpt
{
    QString key; // sent to the service
    QString label;
    QString icon;
    QColor color;
};

// The five reactions, always in this order.
const QList<ReactOpt> &reactOptions();

// Reaction key -> count, in order of first appearance; reactions without a key are skipped.
QList<QPair<QString, qint64>> _reactionCounts(const QList<QJsonObject> &reactions);

// A count read from the service: integers as they are, other numbers truncated, anything else
// parsed as a decimal integer from its text form (0 when that fails).
qint64 bucketCount(const QJsonValue &value);

class ReactionsSection : public QWidget
{
    Q_OBJECT
public:
    ReactionsSection(ViewerScreen &screen, QWidget *parent = nullptr);
    ~ReactionsSection() override;

    void setReactions(QList<QJsonObject> reactions);
    const QList<QJsonObject> &reactions() const { return _reactions; }
    const std::optional<QJsonObject> &timeline() const { return _timeline; }

    QCoro::Task<> _react(ReactOpt opt);
    QCoro::Task<> _loadReactionTimeline();

private:
    QWidget *_reactionBar();
    QWidget *_reactionHeatmap();
    void redrawBar();
    void redrawHeatmap();

    ViewerScreen &m_screen;
    QList<QJsonObject> _reactions;
    std::optional<QJsonObject> _timeline;
    QStringList _totalsOrder; // the names of the timeline's totals as the service ordered them

    WrapLayout *m_barRow = nullptr;
    QWidget *m_heatmap = nullptr;
    QWidget *m_bars = nullptr;
    QLabel *m_total = nullptr;
    WrapLayout *m_totals = nullptr;
};

} // namespace zorva
