// The bar above the library grid: "All", one chip per folder and "New folder". Choosing a chip
// selects what the grid shows; the screen holds the selection.
#pragma once

#include <QJsonObject>
#include <QList>
#include <QWidget>

#include <optional>

class QAbstractButton;

namespace zorva {

class WrapLayout;

class FoldersBar : public QWidget
{
    Q_OBJECT
public:
    explicit FoldersBar(QWidget *parent = nullptr);

    // Shows these folders (service order) with selected chosen; none selects "All". Chips are
    // rebuilt only when something changed.
    void setFolders(const QList<QJsonObject> &folders, const std::optional<QString> &selected);
    // The last chip in Tab order ("New folder"); chips are made after what follows the bar, so
    // the screen puts what is below after this one.
    QWidget *lastChip() const { return m_lastChip; }

signals:
    // A chip was chosen: a folder's id, or none for "All".
    void folderChosen(std::optional<QString> folderId);
    void newFolderRequested();

private:
    void rebuild();
    void report(std::optional<QString> folderId);
    QAbstractButton *addChip(const QString &key, const QString &icon, const QString &text, bool selected);

    WrapLayout *m_flow;
    QList<QJsonObject> m_folders;
    std::optional<QString> m_selected;
    bool m_built = false;
    QWidget *m_lastChip = nullptr;
};

} // namespace zorva
