// The Spaces section: the list of spaces the user can see, and one open space's videos as the
// same grid of cards as the library.
#pragma once

#include <QJsonObject>
#include <QList>
#include <QStackedWidget>

#include <optional>

class QLabel;
class QVBoxLayout;

namespace zorva {

class ThumbnailCache;
class VideoGrid;

// "groups" for the company-wide space, "folder_shared" for the others.
QString spaceIcon(const QJsonObject &space);
// "12 videos", followed by "  -  all company" for the company-wide space.
QString spaceSubtitle(const QJsonObject &space);

class SpacesView : public QStackedWidget
{
    Q_OBJECT
public:
    SpacesView(ThumbnailCache *thumbnails, QWidget *parent = nullptr);

    struct State
    {
        QList<QJsonObject> spaces;
        bool loading = false;
        std::optional<QJsonObject> space; // the open space
        QList<QJsonObject> spaceVideos;
        bool spaceVideosLoading = false;
    };
    void setState(const State &state);

    // The grid of the open space; the screen wires its cards.
    VideoGrid *grid() const { return m_grid; }

signals:
    void spaceChosen(const QJsonObject &space);
    void backRequested();

private:
    QWidget *buildList();
    QWidget *buildDetail(ThumbnailCache *thumbnails);
    QWidget *buildCard(const QJsonObject &space, QWidget *parent);
    void showSpaces(const QList<QJsonObject> &spaces);
    void showSpace(const QJsonObject &space);

    QVBoxLayout *m_cards = nullptr;
    QList<QJsonObject> m_shownSpaces;
    bool m_listBuilt = false;
    QWidget *m_detail = nullptr;
    QLabel *m_detailIcon = nullptr;
    QLabel *m_detailName = nullptr;
    QLabel *m_detailCount = nullptr;
    QStackedWidget *m_detailBody = nullptr;
    VideoGrid *m_grid = nullptr;
};

} // namespace zorva
