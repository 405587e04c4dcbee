// The Playlists section: the list of playlists with their age and published state, a new
// playlist, and publishing one to a link.
#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QStackedWidget>
#include <QTimer>

class QVBoxLayout;

namespace zorva {

// Published exactly when "visibility" is "link".
bool isPublished(const QJsonObject &playlist);

class PlaylistsView : public QStackedWidget
{
    Q_OBJECT
public:
    explicit PlaylistsView(QWidget *parent = nullptr);

    // The spinner shows only before the first answer; later reloads keep the list on screen.
    void setState(const QList<QJsonObject> &playlists, bool loaded, bool loading);

    // Writes each playlist's age again ("Created just now" becomes "Created 2m ago"); runs every
    // half minute while the section shows. now: the clock (tests pass their own).
    void refreshAges(const QDateTime &now);

signals:
    void newPlaylistRequested();
    void publishRequested(const QJsonObject &playlist);

private:
    QWidget *buildContent();
    QWidget *buildHeader(QWidget *parent);
    QWidget *buildRow(const QJsonObject &playlist, QWidget *parent);
    QWidget *buildBadge(bool published, QWidget *parent);
    void showRows(const QList<QJsonObject> &playlists);

    QWidget *m_empty = nullptr;
    QWidget *m_rowsBox = nullptr;
    QVBoxLayout *m_rows = nullptr;
    QList<QJsonObject> m_shown;
    bool m_built = false;
    QTimer m_ages;
};

} // namespace zorva
