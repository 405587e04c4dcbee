// Where the owner's video was shared or mentioned in other applications; each entry opens its link.
#pragma once

#include <QCoroTask>
#include <QJsonObject>
#include <QWidget>

class QLabel;
class QVBoxLayout;

namespace zorva {

class ViewerScreen;

// A reference read with its fallbacks (different sources deliver different shapes).
struct Reference
{
    QString source, kind, title, time;
    QString link;               // the first link that can be opened, or empty
    bool titleFromKind = false; // the title is the kind or "Reference": the kind is not repeated
    QString detail() const;     // source, kind (unless it is the title) and relative time
};
Reference readReference(const QJsonObject &reference);

// Whether the URL launcher opens link: an http or https address with a host, or a mailto address.
bool openableLink(const QString &link);

// The object itself when value is one, else an empty object.
QJsonObject _asMap(const QJsonValue &value);
// "clickup.task_created" -> "clickup task created"; "a.b.comment_added" -> "b comment added".
QString _refLabel(const QString &kind);
QString _refIcon(const QString &source);

class ReferencesSection : public QWidget
{
    Q_OBJECT
public:
    ReferencesSection(ViewerScreen &screen, QWidget *parent = nullptr);
    ~ReferencesSection() override;

    QCoro::Task<> _loadReferences();

    // Opens an openable link in the system's browser; errors are ignored and nothing is shown.
    static void _openReference(const QString &link);

private:
    QWidget *_referenceTile(const QJsonObject &reference);
    void redraw();

    ViewerScreen &m_screen;
    QList<QJsonObject> _references;
    bool _referencesLoaded = false;

    QVBoxLayout *m_rows = nullptr;
    QLabel *m_status = nullptr;
};

} // namespace zorva
