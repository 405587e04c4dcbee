// The page on which one video is watched: the player, its speed, the title row and the sections.
#pragma once

#include <QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QWidget>

class QLabel;
class QMediaPlayer;
class QAudioOutput;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;

namespace zorva {

// Forward declarations are enough because this header only stores and returns pointers; code that
// calls through an accessor must include that section's own header.
class ActionItemsSection;
class AnalyticsSection;
class CommentsSection;
class DiscussionSection;
class ElidingLabel;
class ReferencesSection;
class HighlightsSection;
class OwnerToolsSection;
class PlayerBox;
class ReactionsSection;
class SummarySection;
class TranscriptSection;

// One instance serves one video for its whole life. Its fields start from defaults that can be
// read before anything has loaded: loading, a general title, no views, normal speed and null
// pointers.
class ViewerScreen : public QWidget
{
    Q_OBJECT
public:
    ViewerScreen(QString shareSlug, QString videoId, bool isOwner, QWidget *parent = nullptr);
    ~ViewerScreen() override;

    // Declared ahead of the private fields, so they are initialised first whatever the order in
    // the constructor's initialiser list. Being const, they cannot be pointed at another video:
    // that takes a new screen.
    const QString shareSlug, videoId;
    const bool isOwner;
    // A null QString counts as empty too.
    bool _hasVideoId() const { return !videoId.isEmpty(); }
    // This opening's anonymous viewer key.
    const QString &anonKey() const { return _anonKey; }

    // A QCoro task can suspend and hand control back to the event loop, so await it to know that
    // the load has ended.
    QCoro::Task<> _load();
    // Virtual so that tests can watch where the sections seek.
    virtual void _seekTo(qint64 ms);
    qint64 _positionMs() const;
    void _setRate(double rate);
    // Being static, it cannot read this screen's _rate; the caller passes the rate to label.
    static QString _rateLabel(double rate);

    bool loading() const { return _loading; }
    const QString &title() const { return _title; }
    qint64 views() const { return _views; }
    double rate() const { return _rate; }
    const QList<QJsonObject> &comments() const;
    // This and the other section accessors give null for a section that was not made, so check
    // before use.
    CommentsSection *commentsSection() const { return m_comments; }
    ReactionsSection *reactionsSection() const { return m_reactions; }
    TranscriptSection *transcriptSection() const { return m_transcript; }
    SummarySection *summarySection() const { return m_summary; }
    ActionItemsSection *actionItemsSection() const { return m_actionItems; }
    HighlightsSection *highlightsSection() const { return m_highlights; }
    OwnerToolsSection *ownerTools() const { return m_ownerTools; }
    AnalyticsSection *analyticsSection() const { return m_analytics; }
    DiscussionSection *discussionSection() const { return m_discussion; }
    ReferencesSection *referencesSection() const { return m_references; }
    QMediaPlayer *player() const { return _player; }
    PlayerBox *playerBox() const { return m_playerBox; }

signals:
    // The view report and its count are settled (tests wait on it).
    void viewReported();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QWidget *buildTopBar();
    QWidget *buildBody();
    void startLoads();
    QWidget *_playbackBar();
    QWidget *_titleRow();
    void redraw();
    void tickCurrentRate();

    QMediaPlayer *_player = nullptr;
    QAudioOutput *m_audio = nullptr;
    QString _anonKey;
    bool _loading = true;
    QString _title = QStringLiteral("ZORVA recording");
    QString _ownerName;
    // Also 0 before a count is set, so it cannot tell "not known yet" from "no views".
    qint64 _views = 0;
    // A factor of normal speed: at 2.0, 60 s of video pass in 30 s.
    double _rate = 1.0;

    QStackedWidget *m_pages = nullptr;
    ElidingLabel *m_barTitle = nullptr;
    ElidingLabel *m_title = nullptr;
    QLabel *m_byline = nullptr;
    QLabel *m_viewCount = nullptr;
    QToolButton *m_speed = nullptr;
    PlayerBox *m_playerBox = nullptr;
    // The sections; those the viewer may not see are never made.
    CommentsSection *m_comments = nullptr;
    ReactionsSection *m_reactions = nullptr;
    TranscriptSection *m_transcript = nullptr;
    SummarySection *m_summary = nullptr;
    ActionItemsSection *m_actionItems = nullptr;
    HighlightsSection *m_highlights = nullptr;
    OwnerToolsSection *m_ownerTools = nullptr;
    AnalyticsSection *m_analytics = nullptr;
    DiscussionSection *m_discussion = nullptr;
    ReferencesSection *m_references = nullptr;
};

} // namespace zorva
