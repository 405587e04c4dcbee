// Folders: the bar of chips, the filter it drives and the new-folder action.
#include "folders_bar.h"

#include "app/service/quarn_api.h"
#include "app/shell/accessibility.h"
#include "app/shell/dialogs.h"
#include "app/shell/helpers.h"
#include "app/shell/icons.h"
#include "app/shell/navigator.h"
#include "app/shell/plain_text.h"
#include "app/shell/wrap_layout.h"
#include "library_screen.h"

#include <QToolButton>

namespace zorva {

namespace {

// The value is read as AARRGGBB, so this is 0x625DF5 at alpha 0x28, or 40 of 255, roughly 16
// percent. buildRail() writes the same tint as QColor(98, 93, 245, 40).
const QColor kSelectedFill = QColor::fromRgba(0x28625DF5);

// The theme's colours are read once and written into the icon and the style sheet as fixed values.
// A chip therefore does not follow a later theme change by itself; it has to be made again or
// styled again.
void styleChip(QToolButton *chip, const QString &icon, bool selected)
{
    const QColor ink = inkOf(chip);
    chip->setIcon(icon.isEmpty() ? QIcon() : materialIcon(icon, selected ? deepAccent : mutedOf(chip), 18));
    // HexArgb keeps the alpha in the two translucent fills. Plain name() writes RRGGBB only and
    // would turn them opaque.
    chip->setStyleSheet(
        QStringLiteral("QToolButton { border: 1px solid %1; border-radius: 8px; padding: 5px 12px;"
                       " color: %2; background: %3; font-size: 13px; }"
                       "QToolButton:hover { background: %4; }")
            .arg((selected ? accent : borderOf(chip)).name(), ink.name(),
                 selected ? kSelectedFill.name(QColor::HexArgb) : QStringLiteral("transparent"),
                 QColor::fromRgba(0x18625DF5).name(QColor::HexArgb)));
}

TextPromptOptions newFolderPrompt()
{
    TextPromptOptions options;
    options.title = QStringLiteral("New folder");
    options.fieldKey = QStringLiteral("newFolderField");
    options.hint = QStringLiteral("Folder name");
    options.cancelText = QStringLiteral("Cancel");
    options.cancelKey = QStringLiteral("newFolderCancel");
    options.okText = QStringLiteral("Create");
    options.okKey = QStringLiteral("newFolderCreate");
    return options;
}

} // namespace

FoldersBar::FoldersBar(QWidget *parent) : QWidget(parent), m_flow(new WrapLayout(this, 8))
{
    setObjectName(QStringLiteral("foldersBar"));
    m_flow->setContentsMargins(24, 16, 24, 0);
    // Chips carry the colours they were made with, so a new theme means new chips. Until the first
    // setFolders() there is nothing to remake, and m_built holds the rebuild back.
    onThemeChanged(this, [this] {
        if (m_built)
            rebuild();
    });
}

void FoldersBar::setFolders(const QList<QJsonObject> &folders, const std::optional<QString> &selected)
{
    // m_built matters on the first call: an empty list with no selection equals the initial
    // members, and without the flag the bar would never get its "All" and "New folder" chips.
    if (m_built && folders == m_folders && selected == m_selected)
        return;
    m_folders = folders;
    m_selected = selected;
    rebuild();
}

// Replaces the whole row from m_folders and m_selected, so both must be set before the call.
// Pointers to earlier chips, including an earlier lastChip(), must not be kept across it.
void FoldersBar::rebuild()
{
    m_built = true;
    m_flow->clear();
    auto *all = addChip(QStringLiteral("folderChipAll"), QString(), QStringLiteral("All"), !m_selected);
    setAccessibleRole(all, QAccessible::RadioButton); // one folder at a time
    connect(all, &QAbstractButton::clicked, this, [this] { report(std::nullopt); });
    for (const QJsonObject &folder : std::as_const(m_folders)) {
        // Captured by value below, because the click comes long after this loop and m_folders may
        // have been replaced by then.
        const QString id = _textOf(folder, "id");
        // An empty optional equals no id, so with "All" selected no folder chip is checked. A
        // selected id that is missing from the list leaves both "All" and the folder chips
        // unchecked.
        auto *chip = addChip(QStringLiteral("folderChip_") + id, QStringLiteral("folder"),
                             _textOf(folder, "name", QStringLiteral("Folder")), m_selected == id);
        setAccessibleRole(chip, QAccessible::RadioButton);
        // Choosing the selected chip again keeps it selected: "All" is the way back.
        connect(chip, &QAbstractButton::clicked, this, [this, id] { report(id); });
    }
    auto *create = addChip(QStringLiteral("newFolderBtn"), QStringLiteral("create_new_folder"),
                           QStringLiteral("New folder"), false);
    // addChip() makes its chips checkable, but this one is an action and not a choice, so it takes
    // no part in the selection.
    create->setCheckable(false);
    connect(create, &QAbstractButton::clicked, this, [this] {
        // Queued like report(), so that the prompt opens after the click has been fully handled.
        QMetaObject::invokeMethod(this, &FoldersBar::newFolderRequested, Qt::QueuedConnection);
    });
    m_lastChip = create;
    updateGeometry();
}

// The choice travels from here through folderChosen to LibraryScreen::setFolderId(), whose
// redraw() calls setFolders() with the new selection. Only then does the checked chip change.
void FoldersBar::report(std::optional<QString> folderId)
{
    // Later, not inside the click: the answer rebuilds the chips, the clicked one included.
    QMetaObject::invokeMethod(
        this, [this, folderId] { emit folderChosen(folderId); }, Qt::QueuedConnection);
}

QAbstractButton *FoldersBar::addChip(const QString &key, const QString &icon, const QString &text,
                                     bool selected)
{
    auto *chip = new QToolButton(this);
    chip->setObjectName(key);
    chip->setText(literalButtonText(text));
    // Set from the raw text, since a button's own text treats "&" as a shortcut mark and a folder
    // name may contain one.
    chip->setAccessibleName(text);
    chip->setCheckable(true);
    chip->setChecked(selected);
    chip->setToolButtonStyle(icon.isEmpty() ? Qt::ToolButtonTextOnly : Qt::ToolButtonTextBesideIcon);
    chip->setIconSize(QSize(18, 18));
    chip->setCursor(Qt::PointingHandCursor);
    styleChip(chip, icon, selected);
    // The screen decides what is selected; a click only reports the choice.
    connect(chip, &QAbstractButton::clicked, chip, [chip, selected] { chip->setChecked(selected); });
    m_flow->addWidget(chip);
    chip->show(); // at once, not on the layout's next turn: a chip is usable as soon as it exists
    return chip;
}

JsonRecords LibraryScreen::_filtered() const
{
    if (!_folderId)
        return _videos;
    // Compares ids by record index. With folder ids a, b, a and "a" selected, records 0 and 2
    // remain. No match gives an empty result, which redraw() shows as the empty folder page.
    return _videos.filtered([this](qsizetype i) { return _videos.folderIdAt(i) == *_folderId; });
}

// Asks for a name, creates the folder, then reloads so that its chip appears. The selection is not
// moved to the new folder. The guard is tested after each wait before the screen is used again.
QCoro::Task<> LibraryScreen::_newFolder()
{
    ScreenGuard alive(this);
    // A named local lives in the coroutine's frame, so the options last until the prompt is
    // answered.
    const TextPromptOptions prompt = newFolderPrompt();
    const auto name = co_await promptForText(this, prompt);
    if (!alive || !name || name->isEmpty())
        co_return; // cancelled, or nothing to name it: nothing is sent
    const auto created = co_await api().createFolder(*name);
    if (!alive)
        co_return;
    if (!created) {
        _toast(this, QStringLiteral("Could not create folder"), errorRed);
        co_return;
    }
    _toast(this, QStringLiteral("Folder \"%1\" created").arg(*name));
    co_await _load();
}

} // namespace zorva
