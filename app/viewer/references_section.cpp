/*
 * Lists where a video is mentioned in other applications. Entries arrive as loosely shaped JSON
 * objects, and readReference turns each into one fixed form by trying several field names in
 * order. The section then builds a row per entry, up to a small limit, and shows a status line
 * when there is nothing to list. Loading is a coroutine that stores the list and redraws; a tap on
 * a row opens the entry's link, if it has a usable one.
 */
#include "references_section.h"

#include "app/service/quarn_api.h"
#include "app/shell/helpers.h"
#include "app/shell/icons.h"
#include "app/shell/navigator.h"
#include "app/shell/plain_text.h"
#include "app/shell/plugins.h"
#include "section_header.h"
#include "section_widgets.h"
#include "viewer_screen.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace zorva {

namespace {

constexpr int kShownReferences = 4;

// The first of keys whose text form is not blank.
QString firstText(const QJsonObject &object, std::initializer_list<const char *> keys)
{
    // The order of the keys is their priority, and blank values are passed over: with "title" set
    // to spaces and "label" to "Spec", the result is "Spec". No match gives an empty string, which
    // readReference takes as the sign to try the next place.
    for (const char *key : keys) {
        const QString text = textFormOf(object.value(QLatin1String(key))).trimmed();
        if (!text.isEmpty())
            return text;
    }
    return {};
}

// A row that opens its link when tapped, with a rounded hover.
class ReferenceRow : public QAbstractButton
{
public:
    using QAbstractButton::QAbstractButton;

protected:
    // The labels inside the row draw the content; this adds only a tint of the text colour, 5
    // percent under the mouse and 10 percent while pressed.
    void paintEvent(QPaintEvent *) override
    {
        if (!isEnabled() || (!underMouse() && !isDown()))
            return;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QColor hover = inkOf(this);
        hover.setAlphaF(isDown() ? 0.10f : 0.05f);
        p.setPen(Qt::NoPen);
        p.setBrush(hover);
        p.drawRoundedRect(QRectF(rect()), 10, 10);
    }
};

} // namespace

// A field that is missing or of another type becomes an empty object, so lookups in it find
// nothing and the next source is tried.
QJsonObject _asMap(const QJsonValue &value)
{
    return value.isObject() ? value.toObject() : QJsonObject();
}

QString _refLabel(const QString &kind)
{
    if (kind.isEmpty())
        return {};
    const QStringList parts = kind.split(u'.');
    // Keeps the last two dotted parts: "app.task.comment_added" becomes "task comment added",
    // while "mention" stays as it is.
    QString label = parts.size() == 1 ? parts.first() : parts.mid(parts.size() - 2).join(u' ');
    return label.replace(u'_', u' ');
}

QString _refIcon(const QString &source)
{
    // Matching is by part of the name and ignores case; the first hit wins, and an unknown or
    // empty source gets the link icon.
    const QString s = source.toLower();
    if (s.contains(QLatin1String("clickup")))
        return QStringLiteral("check_box");
    if (s.contains(QLatin1String("slack")))
        return QStringLiteral("tag");
    if (s.contains(QLatin1String("zoom")))
        return QStringLiteral("videocam");
    if (s.contains(QLatin1String("quarn")) || s.contains(QLatin1String("zorva")))
        return QStringLiteral("play_circle");
    return QStringLiteral("link");
}

Reference readReference(const QJsonObject &reference)
{
    const QJsonObject payload = _asMap(reference.value(QStringLiteral("payload")));
    const QJsonObject links = _asMap(reference.value(QStringLiteral("links")));
    Reference out;
    out.source = firstText(reference, {"source_app", "app", "source"});
    out.kind = _refLabel(firstText(reference, {"type", "kind"}));
    out.title = firstText(payload, {"title"});
    if (out.title.isEmpty())
        out.title = firstText(reference, {"title", "label", "name"});
    if (out.title.isEmpty()) {
        // The kind stands in for a missing title. The flag tells detail() to leave the kind out,
        // or the row would show it twice.
        out.title = out.kind.isEmpty() ? QStringLiteral("Reference") : out.kind;
        out.titleFromKind = true;
    }
    // The links object comes first, then the payload, then the entry itself; if all are blank, the
    // row gets no click handler.
    out.link = firstText(links, {"watch", "app"});
    if (out.link.isEmpty())
        out.link = firstText(payload, {"share_url"});
    if (out.link.isEmpty())
        out.link = firstText(reference, {"url", "link"});
    const QString when = firstText(reference, {"ts", "created_at"});
    out.time = when.isEmpty() ? QString() : relativeTime(when);
    return out;
}

QString Reference::detail() const
{
    QStringList parts;
    if (!source.isEmpty())
        parts << source;
    if (!titleFromKind && !kind.isEmpty())
        parts << kind;
    if (!time.isEmpty())
        parts << time;
    return parts.join(QStringLiteral("  -  "));
}

ReferencesSection::ReferencesSection(ViewerScreen &screen, QWidget *parent)
    : QWidget(parent), m_screen(screen)
{
    setObjectName(QStringLiteral("referencesSection"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    column->addWidget(_sectionHeader(QStringLiteral("Referenced in"), nullptr, this));
    auto *rows = new QWidget(this);
    m_rows = new QVBoxLayout(rows);
    m_rows->setContentsMargins(0, 0, 0, 0);
    m_rows->setSpacing(0);
    column->addWidget(rows);
    m_status = mutedLine(QString(), QStringLiteral("referencesStatus"), this);
    column->addWidget(m_status);
    redraw();
}

ReferencesSection::~ReferencesSection()
{
    // Lets a _loadReferences that is still waiting find out, through its ScreenGuard, that there
    // is nothing left to redraw.
    markScreenGone(this);
}

QWidget *ReferencesSection::_referenceTile(const QJsonObject &object)
{
    const Reference ref = readReference(object);
    auto *row = new ReferenceRow(m_rows->parentWidget());
    row->setObjectName(QStringLiteral("referenceTile"));
    // Makes Qt repaint the row when the mouse enters or leaves, which the tint in paintEvent
    // depends on.
    row->setAttribute(Qt::WA_Hover);
    row->setAccessibleName(ref.title);
    auto *line = new QHBoxLayout(row);
    line->setContentsMargins(6, 6, 8, 6);
    line->setSpacing(10);
    auto *avatar = new PlainLabel(row);
    avatar->setFixedSize(30, 30);
    avatar->setAlignment(Qt::AlignCenter);
    avatar->setPixmap(materialIcon(_refIcon(ref.source), deepAccent, 16).pixmap(16, 16));
    avatar->setStyleSheet(QStringLiteral("background: %1; border-radius: 15px;")
                              .arg(QColor(98, 93, 245, 36).name(QColor::HexArgb)));
    line->addWidget(avatar);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(0);
    auto *title = new PlainLabel(row);
    title->setObjectName(QStringLiteral("referenceTitle"));
    // Keeps the whole title, since the visible text is cut at 600 pixels below.
    title->setProperty("fullText", ref.title);
    QFont f = title->font();
    f.setPixelSize(14);
    f.setWeight(QFont::DemiBold);
    title->setFont(f);
    title->setText(QFontMetrics(f).elidedText(ref.title, Qt::ElideRight, 600));
    title->setStyleSheet(QStringLiteral("color: %1;").arg(inkOf(this).name()));
    texts->addWidget(title);
    const QString detail = ref.detail();
    if (!detail.isEmpty()) {
        auto *sub = new PlainLabel(detail, row);
        sub->setObjectName(QStringLiteral("referenceDetail"));
        sub->setTextFormat(Qt::PlainText);
        sub->setStyleSheet(QStringLiteral("color: %1; font-size: 12px;").arg(mutedOf(this).name()));
        texts->addWidget(sub);
    }
    line->addLayout(texts, 1);
    if (!ref.link.isEmpty()) {
        auto *open = iconLabel(QStringLiteral("open_in_new"), mutedOf(this), 18, row);
        open->setObjectName(QStringLiteral("referenceOpen"));
        line->addWidget(open);
        row->setCursor(Qt::PointingHandCursor);
        // Copied into the handler because ref ends with this function while the row lives on.
        const QString link = ref.link;
        connect(row, &QAbstractButton::clicked, row, [link] { _openReference(link); });
    }
    return row;
}

void ReferencesSection::redraw()
{
    while (QLayoutItem *item = m_rows->takeAt(0)) {
        // Rows are deleted at once, so redraw must not be called from a row's own click handler.
        delete item->widget();
        delete item;
    }
    // Takes the entries in the order they were loaded: of six references, the first four get a
    // row.
    for (qsizetype i = 0; i < std::min<qsizetype>(_references.size(), kShownReferences); ++i)
        m_rows->addWidget(_referenceTile(_references[i]));
    m_status->setVisible(_references.isEmpty());
    m_status->setText(_referencesLoaded ? QStringLiteral("Not referenced in other apps yet.")
                                        : QStringLiteral("Loading references..."));
}

QCoro::Task<> ReferencesSection::_loadReferences()
{
    const QString videoId = m_screen.videoId;
    if (videoId.isEmpty())
        co_return;
    ScreenGuard alive(this);
    QList<QJsonObject> list = co_await api().getReferences(videoId);
    if (!alive)
        co_return;
    _references = std::move(list);
    // Set before redraw, which uses it to tell an empty result from one still on its way.
    _referencesLoaded = true;
    redraw();
}

void ReferencesSection::_openReference(const QString &link)
{
    if (link.isEmpty())
        return;
    // Strict parsing rejects malformed links instead of repairing them. The scheme test below
    // drops bare paths such as "docs/page", which do not say what should open them.
    const QUrl url(link, QUrl::StrictMode);
    // Links come from other applications: web and app links open, local files never do.
    if (!url.isValid() || url.scheme().isEmpty() || url.isLocalFile())
        return;
    launchUrl(url); // the outcome is not shown
}

} // namespace zorva
