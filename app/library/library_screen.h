// The hub once the user is signed in: header bar, navigation rail and the selected section. It
// stays for the rest of the run.
#pragma once

#include "app/service/json_records.h"
#include <QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <optional>

class QButtonGroup;
class QDialog;
class QLabel;
class QLineEdit;
class QStackedWidget;
class QToolButton;

namespace zorva {

class FoldersBar;
class PlaylistsView;
class RecoveryBanner;
class SpacesView;
class WorkspaceView;
class NotificationBell;
class SearchField;
class SearchResults;
class ThumbnailCache;
class VideoGrid;

class LibraryScreen : public QWidget
{
    Q_OBJECT
public:
    // Rail entries, by index.
    enum Section { LibrarySection = 0, SpacesSection = 1, PlaylistsSection = 2, WorkspaceSection = 3 };

    explicit LibraryScreen(QWidget *parent = nullptr);
    ~LibraryScreen() override;

    // Makes the page that "New video" pushes; the recorder screen when none is set.
    static void setRecorderPageFactory(std::function<QWidget *()> factory);

    QCoro::Task<> _load();
    QCoro::Task<> _loadNotifications();
    QCoro::Task<> _openNotifications();
    QCoro::Task<> _loadSpaces();
    QCoro::Task<> _openSpace(QJsonObject space);
    void _closeSpace();
    QCoro::Task<> _loadPlaylists();
    QCoro::Task<> _newPlaylist();
    QCoro::Task<> _publishPlaylist(QJsonObject record);
    QCoro::Task<> _loadWorkspace();
    void _onNavSelected(int index);
    void _refreshCurrent();
    void _newVideo();
    QCoro::Task<> _promptForDisplayName();
    // Start-up: removes recordings past their grace period and offers those never uploaded.
    QCoro::Task<> _checkKeptRecordings();
    bool _isWorkspaceAdmin() const;

    // Card actions.
    void _openVideo(const QJsonObject &record);
    QCoro::Task<> _moveTo(QJsonObject record);
    QCoro::Task<> _shareToSpace(QJsonObject record);
    QCoro::Task<> _autoTitle(QJsonObject record);

    // Folders: the videos the grid shows (all, or those of the selected folder) and a new folder.
    JsonRecords _filtered() const;
    QCoro::Task<> _newFolder();

    // Search.
    void _onSearchChanged(const QString &text);
    void _submitSearch(const QString &text);
    QCoro::Task<> _runSearch(QString text);
    void _clearSearch();
    void _openSearchHit(const QJsonObject &hit);

    // State, read by the sections and by tests.
    const JsonRecords &videos() const { return _videos; }
    const QList<QJsonObject> &folders() const { return _folders; }
    const std::optional<QString> &folderId() const { return _folderId; }
    void setFolderId(std::optional<QString> id);
    bool loading() const { return _loading; }
    // The library could not be read and nothing was shown before: the failure page is up.
    bool loadFailed() const { return _loadFailed; }
    int nav() const { return _nav; }
    const QString &query() const { return _query; }
    const QList<QJsonObject> &results() const { return _results; }
    bool searching() const { return _searching; }
    int unread() const { return _unread; }
    const QList<QJsonObject> &notifications() const { return _notifications; }
    const QList<QJsonObject> &spaces() const { return _spaces; }
    bool spacesLoaded() const { return _spacesLoaded; }
    const std::optional<QJsonObject> &openSpace() const { return _space; }
    ThumbnailCache *thumbnails() const { return m_thumbnails; }
    VideoGrid *grid() const { return m_grid; }
    RecoveryBanner *recoveryBanner() const { return m_recoveryBanner; }

signals:
    // After each completed library load (tests and the bench wait on it).
    void libraryLoaded();
    // The kept recordings were looked at (the banner shows those to offer).
    void keptRecordingsChecked();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QWidget *buildHeader();
    QWidget *buildRail();
    QWidget *buildLibraryBody();
    QWidget *buildBrowsePage();
    QWidget *buildEmptyState();
    QWidget *buildEmptyFolder();
    QWidget *buildLoadFailed();
    void buildSections();
    void wireGrid(VideoGrid *grid);
    void redraw();
    QCoro::Task<> runCardMenu(QJsonObject record, QString value);
    QCoro::Task<> loadSpacesForSharing();

    JsonRecords _videos;
    QList<QJsonObject> _folders;
    std::optional<QString> _folderId;
    bool _loading = true;
    bool _loadedOnce = false; // a library read has succeeded
    bool _loadFailed = false;
    QLineEdit *_searchCtl = nullptr; // the search field's text
    QString _query;                  // as last typed, not trimmed
    QList<QJsonObject> _results;
    bool _searching = false;
    QTimer _debounce; // the pending search, of m_debouncedText
    QString m_debouncedText;
    int _nav = 0;
    QList<QJsonObject> _notifications;
    int _unread = 0;
    QTimer _poll;
    // The bell opens one list at a time: none while one loads or is shown.
    bool m_notificationsLoading = false;
    QPointer<QDialog> m_notificationsDialog;
    QList<QJsonObject> _spaces;
    bool _spacesLoaded = false;
    bool _spacesLoading = false;
    std::optional<QJsonObject> _space;
    QList<QJsonObject> _spaceVideos;
    bool _spaceVideosLoading = false;
    QList<QJsonObject> _playlists;
    std::optional<QJsonObject> _wsStats;
    bool _wsLoaded = false;
    bool _wsLoading = false;
    bool _playlistsLoaded = false;
    bool _playlistsLoading = false;
    bool m_promptPending = false;

    ThumbnailCache *m_thumbnails;
    QLabel *m_title = nullptr;
    QButtonGroup *m_rail = nullptr;
    QStackedWidget *m_sections = nullptr;
    QStackedWidget *m_libraryBody = nullptr;
    QStackedWidget *m_browseBody = nullptr; // grid, empty library, empty folder
    FoldersBar *m_foldersBar = nullptr;
    SearchField *m_searchField = nullptr;
    NotificationBell *m_bell = nullptr;
    SpacesView *m_spacesSection = nullptr;
    PlaylistsView *m_playlistsSection = nullptr;
    WorkspaceView *m_workspaceSection = nullptr;
    SearchResults *m_searchResults = nullptr;
    VideoGrid *m_grid = nullptr;
    RecoveryBanner *m_recoveryBanner = nullptr;
};

} // namespace zorva
