#include "comments_section.h"

#include "app/service/quarn_api.h"
#include "app/shell/helpers.h"
#include "app/shell/icons.h"
#include "app/shell/navigator.h"
#include "app/shell/pill_button.h"
#include "section_header.h"
#include "section_widgets.h"

#include <QHBoxLayout>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

namespace zorva {

namespace {

constexpr int kReplyIndent = 42;

// The round letter in front of a comment.
class Avatar : public QWidget
{
public:
    Avatar(QString letter, int radius, int letterSize, QColor color, QWidget *parent)
        : QWidget(parent), m_letter(std::move(letter)), m_color(std::move(color)), m_letterSize(letterSize)
    {
        setFixedSize(2 * radius, 2 * radius);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(m_color);
        p.drawEllipse(rect());
        QFont f = font();
        f.setPixelSize(m_letterSize);
        f.setBold(true);
        p.setFont(f);
        p.setPen(Qt::white);
        p.drawText(rect(), Qt::AlignCenter, m_letter);
    }

private:
    QString m_letter;
    QColor m_color;
    int m_letterSize;
};

QString initialOf(const QString &name)
{
    if (name.isEmpty())
        return QStringLiteral("A");
    const int length = name.at(0).isHighSurrogate() && name.size() > 1 ? 2 : 1;
    return name.left(length).toUpper();
}

// The fill of a text field: the ink, faintly.
QColor fillOf(const QWidget *context)
{
    QColor fill = inkOf(context);
    fill.setAlphaF(0.06f);
    return fill;
}

// A filled text field in the page's colours.
QLineEdit *filledField(const QString &hint, const char *key, bool dense, QWidget *parent)
{
    auto *field = new QLineEdit(parent);
    field->setObjectName(QLatin1String(key));
    field->setPlaceholderText(hint);
    field->setAccessibleName(hint);
    const int padding = dense ? 6 : 10;
    onThemeChanged(field, [field, padding] {
        field->setStyleSheet(QStringLiteral("QLineEdit { background: %1; color: %2; border: 1px solid %1;"
                                            " border-radius: 10px; padding: %3px 12px; font-size: 14px; }"
                                            "QLineEdit:focus { border-color: %4; }")
                                 .arg(fillOf(field).name(QColor::HexArgb), inkOf(field).name())
                                 .arg(padding)
                                 .arg(accent.name()));
    });
    return field;
}

} // namespace

QList<ThreadEntry> buildThread(const QList<QJsonObject> &comments, const std::optional<QString> &replyTo)
{
    const auto idOf = [](const QJsonObject &c) { return textFormOf(c.value(QStringLiteral("id"))); };
    const auto parentOf = [](const QJsonObject &c) {
        return textFormOf(c.value(QStringLiteral("parent_id")));
    };

    QList<QJsonObject> topLevel;
    QSet<QString> topIds;
    QStringList groupOrder; // parent ids by first appearance
    QHash<QString, QList<QJsonObject>> groups;
    for (const QJsonObject &c : comments) {
        const QString parent = parentOf(c);
        if (parent.isEmpty()) {
            topLevel.append(c);
            topIds.insert(idOf(c));
            continue;
        }
        if (!groups.contains(parent))
            groupOrder.append(parent);
        groups[parent].append(c);
    }

    QList<ThreadEntry> out;
    QSet<QString> placed; // a group is shown once, under the first comment with its id
    bool composerPlaced = false;
    for (const QJsonObject &c : topLevel) {
        const QString id = idOf(c);
        out.append({c, ThreadEntry::Comment, id});
        if (placed.contains(id))
            continue;
        placed.insert(id);
        for (const QJsonObject &reply : groups.value(id))
            out.append({reply, ThreadEntry::Reply, {}});
        if (!composerPlaced && replyTo && *replyTo == id) {
            out.append({{}, ThreadEntry::ReplyComposer, id});
            composerPlaced = true;
        }
    }
    for (const QString &parent : groupOrder) {
        if (topIds.contains(parent))
            continue;
        for (const QJsonObject &reply : groups.value(parent))
            out.append({reply, ThreadEntry::Reply, {}});
    }
    return out;
}

CommentsSection::CommentsSection(QString shareSlug, QWidget *parent)
    : QWidget(parent), m_slug(std::move(shareSlug))
{
    setObjectName(QStringLiteral("commentsSection"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 8, 0, 0);
    column->setSpacing(10);
    column->addWidget(_sectionHeader(QStringLiteral("Comments"), nullptr, this));
    column->addWidget(_commentComposer());
    auto *threadBox = new QWidget(this);
    m_thread = new QVBoxLayout(threadBox);
    m_thread->setContentsMargins(0, 0, 0, 0);
    m_thread->setSpacing(4);
    column->addWidget(threadBox);
    m_replyComposer = _replyComposer();
    m_replyComposer->setParent(threadBox);
    m_replyComposer->hide();
    m_empty = textLabel(QStringLiteral("Be the first to comment."), 13, QFont::Normal, this);
    m_empty->setObjectName(QStringLiteral("noComments"));
    column->addWidget(m_empty);
    onThemeChanged(
        m_empty, [this] { m_empty->setStyleSheet(QStringLiteral("color: %1;").arg(mutedOf(this).name())); });
    _commentThread();
    refreshBusy();
}

CommentsSection::~CommentsSection()
{
    markScreenGone(this);
}

void CommentsSection::setComments(QList<QJsonObject> comments)
{
    _comments = std::move(comments);
    _commentThread();
}

QWidget *CommentsSection::_commentComposer()
{
    auto *row = new QWidget(this);
    auto *line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(8);
    _commentCtl = filledField(QStringLiteral("Add a comment..."), "commentField", false, row);
    connect(_commentCtl, &QLineEdit::returnPressed, this, [this] { _send(); });
    line->addWidget(_commentCtl, 1);
    m_send = new PillButton(QStringLiteral("Send"), row);
    m_send->setObjectName(QStringLiteral("sendCommentBtn"));
    connect(m_send, &QPushButton::clicked, this, [this] { _send(); });
    line->addWidget(m_send);
    return row;
}

QWidget *CommentsSection::_replyComposer()
{
    auto *row = new QWidget(this);
    row->setObjectName(QStringLiteral("replyComposer"));
    auto *line = new QHBoxLayout(row);
    line->setContentsMargins(kReplyIndent, 2, 0, 6);
    line->setSpacing(8);
    _replyCtl = filledField(QStringLiteral("Write a reply..."), "replyField", true, row);
    connect(_replyCtl, &QLineEdit::returnPressed, this, [this] {
        if (_replyTo)
            _sendReply(*_replyTo);
    });
    line->addWidget(_replyCtl, 1);
    m_sendReply = new PillButton(QStringLiteral("Reply"), row);
    m_sendReply->setObjectName(QStringLiteral("sendReplyBtn"));
    connect(m_sendReply, &QPushButton::clicked, this, [this] {
        if (_replyTo)
            _sendReply(*_replyTo);
    });
    line->addWidget(m_sendReply);
    m_cancelReply = new QPushButton(QStringLiteral("Cancel"), row);
    m_cancelReply->setObjectName(QStringLiteral("cancelReplyBtn"));
    m_cancelReply->setFlat(true);
    m_cancelReply->setCursor(Qt::PointingHandCursor);
    m_cancelReply->setStyleSheet(QStringLiteral("QPushButton { color: %1; border: none; padding: 6px 10px;"
                                                " font-weight: 600; }"
                                                "QPushButton:disabled { color: #9e9e9e; }")
                                     .arg(accent.name()));
    connect(m_cancelReply, &QPushButton::clicked, this, [this] {
        _replyTo.reset(); // the text stays for the next reply
        _commentThread();
    });
    line->addWidget(m_cancelReply);
    return row;
}

QWidget *CommentsSection::_commentTile(const QJsonObject &comment, bool isReply, bool withReply)
{
    const QJsonValue author = comment.value(QStringLiteral("author_name"));
    const QString name = author.isString() ? author.toString() : QStringLiteral("Anonymous");
    const QString id = textFormOf(comment.value(QStringLiteral("id")));

    auto *tile = new QWidget;
    tile->setObjectName(QStringLiteral("commentTile"));
    tile->setProperty("commentId", id);
    tile->setProperty("isReply", isReply);
    auto *row = new QHBoxLayout(tile);
    row->setContentsMargins(isReply ? kReplyIndent : 0, 6, 0, 6);
    row->setSpacing(10);
    row->addWidget(new Avatar(initialOf(name), isReply ? 13 : 16, isReply ? 11 : 13,
                              isReply ? deepAccent : accent, tile),
                   0, Qt::AlignTop);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto *nameLabel = textLabel(name, 13, QFont::Bold, tile);
    nameLabel->setObjectName(QStringLiteral("commentAuthor"));
    auto *body = textLabel(comment.value(QStringLiteral("body")).toString(), 14, QFont::Normal, tile);
    body->setObjectName(QStringLiteral("commentBody"));
    body->setWordWrap(true);
    body->setTextFormat(Qt::PlainText);
    body->setTextInteractionFlags(Qt::TextSelectableByMouse);
    nameLabel->setTextFormat(Qt::PlainText);
    texts->addWidget(nameLabel);
    texts->addWidget(body);
    if (withReply) {
        auto *reply = new QToolButton(tile);
        reply->setObjectName(QStringLiteral("replyBtn_") + id);
        reply->setText(QStringLiteral("Reply"));
        reply->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        reply->setAutoRaise(true);
        reply->setCursor(Qt::PointingHandCursor);
        reply->setIconSize(QSize(16, 16));
        connect(reply, &QToolButton::clicked, this, [this, id] { _startReply(id); });
        onThemeChanged(reply, [reply] {
            reply->setIcon(materialIcon(QStringLiteral("reply"), mutedOf(reply), 16));
            reply->setStyleSheet(QStringLiteral("QToolButton { color: %1; font-size: 12px; border: none;"
                                                " padding: 2px 4px; }")
                                     .arg(mutedOf(reply).name()));
        });
        texts->addWidget(reply, 0, Qt::AlignLeft);
    }
    row->addLayout(texts, 1);
    onThemeChanged(tile, [nameLabel, body] {
        nameLabel->setStyleSheet(QStringLiteral("color: %1;").arg(inkOf(nameLabel).name()));
        body->setStyleSheet(QStringLiteral("color: %1;").arg(inkOf(body).name()));
    });
    return tile;
}

void CommentsSection::_commentThread()
{
    // Drop the old tiles and take the reply composer out; it is put back where it belongs. The
    // tiles leave the page now and are deleted later: one of them may be running the click that
    // led here.
    while (QLayoutItem *item = m_thread->takeAt(0)) {
        if (QWidget *w = item->widget(); w && w != m_replyComposer) {
            w->hide();
            w->setParent(nullptr);
            w->deleteLater();
        }
        delete item;
    }
    m_replyComposer->hide();
    QWidget *box = m_thread->parentWidget();
    for (const ThreadEntry &entry : buildThread(_comments, _replyTo)) {
        if (entry.kind == ThreadEntry::ReplyComposer) {
            m_thread->addWidget(m_replyComposer);
            m_replyComposer->show();
            continue;
        }
        QWidget *tile =
            _commentTile(entry.comment, entry.kind == ThreadEntry::Reply, entry.kind == ThreadEntry::Comment);
        tile->setParent(box);
        m_thread->addWidget(tile);
        tile->show();
    }
    m_empty->setVisible(_comments.isEmpty());
}

QList<QWidget *> CommentsSection::threadWidgets() const
{
    QList<QWidget *> out;
    for (int i = 0; i < m_thread->count(); ++i) {
        if (QWidget *w = m_thread->itemAt(i)->widget())
            out.append(w);
    }
    return out;
}

void CommentsSection::refreshBusy()
{
    m_send->setBusy(_sending);
    m_sendReply->setBusy(_replySending);
    m_cancelReply->setEnabled(!_replySending);
}

void CommentsSection::_startReply(const QString &id)
{
    if (id.isEmpty())
        return;
    _replyTo = id;
    _replyCtl->clear();
    _commentThread();
    _replyCtl->setFocus();
}

QCoro::Task<> CommentsSection::_send()
{
    const QString text = _commentCtl->text().trimmed();
    if (text.isEmpty() || _sending)
        co_return;
    ScreenGuard alive(this);
    _sending = true;
    refreshBusy();
    const QString noParent;
    const auto posted = co_await api().addComment(m_slug, text, noParent);
    if (!alive)
        co_return;
    if (posted) {
        _comments.append(*posted);
        _commentCtl->clear();
        _commentThread();
    }
    _sending = false;
    refreshBusy();
}

QCoro::Task<> CommentsSection::_sendReply(QString parentId)
{
    const QString text = _replyCtl->text().trimmed();
    if (text.isEmpty() || _replySending)
        co_return;
    ScreenGuard alive(this);
    _replySending = true;
    refreshBusy();
    const auto posted = co_await api().addComment(m_slug, text, parentId);
    if (!alive)
        co_return;
    if (posted) {
        _comments.append(*posted); // placed by its own parent id
        _replyCtl->clear();
        _replyTo.reset();
        _commentThread();
    }
    _replySending = false;
    refreshBusy();
}

} // namespace zorva
