// The owner's AI discussion card: on demand, the service summarises the comment thread with its
// overall sentiment and key points.
#pragma once

#include <QCoroTask>
#include <QJsonObject>
#include <QWidget>

#include <optional>

class QLabel;
class QProgressBar;
class QVBoxLayout;

namespace zorva {

class SectionAction;
class ViewerScreen;

// What a discussion object says, read with its fallbacks.
struct DiscussionContent
{
    QString summary;
    QString sentiment;
    QStringList keyPoints; // blank entries dropped
    bool hasContent = false;
};
DiscussionContent readDiscussion(const QJsonObject &discussion);

// Icon and colour of a sentiment chip.
struct SentimentLook
{
    QString icon;
    QColor color;
};
SentimentLook sentimentLook(const QString &sentiment);

class DiscussionSection : public QWidget
{
    Q_OBJECT
public:
    DiscussionSection(ViewerScreen &screen, QWidget *parent = nullptr);
    ~DiscussionSection() override;

    QCoro::Task<> _summarizeDiscussion();

private:
    QWidget *_sentimentChip(const QString &sentiment);
    QWidget *_keyPointTile(const QString &text);
    void redraw();

    ViewerScreen &m_screen;
    std::optional<QJsonObject> _discussion;
    bool _summarizing = false;
    bool _discussionLoaded = false;

    SectionAction *m_summarize = nullptr;
    QProgressBar *m_progress = nullptr;
    QLabel *m_status = nullptr;
    QWidget *m_content = nullptr;
    QVBoxLayout *m_contentColumn = nullptr;
};

} // namespace zorva
