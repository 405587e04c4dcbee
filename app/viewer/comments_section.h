// The comment area at the foot of the viewer page: the composer for a new comment, the thread with
// one level of replies, and the one inline reply composer under the comment being answered.
#pragma once

#include <QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QWidget>

#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace zorva {

class PillButton;

// One entry of the thread in display order.
struct ThreadEntry
{
    enum Kind { Comment, Reply, ReplyComposer };
    QJsonObject comment; // empty for the composer
    Kind kind = Comment;
    QString id; // a comment's id; the composer's parent id
};

// The thread in display order: each top-level comment followed by its replies (and the reply
// composer when it answers that comment), then every answer whose parent is not a top-level
// comment of the list (answers to replies, unknown parents), group after group. One level deep: only
// top-level comments can be answered.
QList<ThreadEntry> buildThread(const QList<QJsonObject> &comments, const std::optional<QString> &replyTo);

class CommentsSection : public QWidget
{
    Q_OBJECT
public:
    CommentsSection(QString shareSlug, QWidget *parent = nullptr);
    ~CommentsSection() override;

    void setComments(QList<QJsonObject> comments);
    const QList<QJsonObject> &comments() const { return _comments; }

    QCoro::Task<> _send();
    QCoro::Task<> _sendReply(QString parentId);
    void _startReply(const QString &id);

    const std::optional<QString> &replyTo() const { return _replyTo; }
    // The tiles and the reply composer, in the order they are shown.
    QList<QWidget *> threadWidgets() const;

private:
    QWidget *_commentComposer();
    QWidget *_replyComposer();
    QWidget *_commentTile(const QJsonObject &comment, bool isReply, bool withReply);
    void _commentThread();
    void refreshBusy();

    const QString m_slug;
    QList<QJsonObject> _comments;
    std::optional<QString> _replyTo;
    bool _sending = false;
    bool _replySending = false;

    QLineEdit *_commentCtl = nullptr;
    QLineEdit *_replyCtl = nullptr;
    PillButton *m_send = nullptr;
    PillButton *m_sendReply = nullptr;
    QPushButton *m_cancelReply = nullptr;
    QWidget *m_replyComposer = nullptr;
    QVBoxLayout *m_thread = nullptr;
    QLabel *m_empty = nullptr;
};

} // namespace zorva
