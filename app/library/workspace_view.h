// The Workspace section (owners and administrators): tenant-wide totals, the most viewed videos
// and a breakdown per member, as the service computed them.
#pragma once

#include <QJsonObject>
#include <QStackedWidget>

#include <optional>

class QVBoxLayout;

namespace zorva {

// Watch time: "2h 5m", "7m 05s", "42s".
QString _wsWatch(qint64 ms);
// "avg_completion" as a whole percentage: 0.456 gives "46%".
QString wsCompletionText(const QJsonValue &fraction);

class WorkspaceView : public QStackedWidget
{
    Q_OBJECT
public:
    explicit WorkspaceView(QWidget *parent = nullptr);

    // While a reload runs the figures shown stay until its answer.
    void setState(const std::optional<QJsonObject> &stats, bool loading);

private:
    QWidget *buildContent(const QJsonObject &stats);
    QWidget *buildStatRow(const QJsonObject &stats, QWidget *parent);
    QWidget *_wsStat(const QString &label, const QString &value, const QString &icon, QWidget *parent);
    QWidget *_wsTopRow(int rank, const QJsonObject &video, QWidget *parent);
    QWidget *_wsMemberRow(const QJsonObject &member, QWidget *parent);

    QWidget *m_content = nullptr;
    std::optional<QJsonObject> m_shown;
};

} // namespace zorva
