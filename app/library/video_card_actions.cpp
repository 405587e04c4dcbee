// What a video card does: open the viewer, move to a folder, share to a space, auto-title.
#include "library_screen.h"

#include "app/service/quarn_api.h"
#include "app/shell/dialogs.h"
#include "app/shell/helpers.h"
#include "app/shell/navigator.h"
#include "app/shell/routes.h"

namespace zorva {

// Opens the viewer for a clicked card. The last argument tells the viewer whether the signed-in
// user owns the video.
void LibraryScreen::_openVideo(const QJsonObject &record)
{
    const QString slug = _textOf(record, "share_slug");
    // The viewer is opened by slug, so a record without one makes the click do nothing.
    if (slug.isEmpty())
        return;
    const QString owner = _textOf(record, "owner_id");
    // The empty check keeps a record without an owner from matching an empty user id and counting
    // as the user's own.
    openViewer(this, slug, _textOf(record, "id"), !owner.isEmpty() && owner == api().userId());
}

// Takes the record by value because the coroutine suspends at the dialog and at the requests, when
// a caller's reference could already be gone.
QCoro::Task<> LibraryScreen::_moveTo(QJsonObject record)
{
    const QString id = _textOf(record, "id");
    if (id.isEmpty())
        co_return;
    const QJsonValue folderValue = record.value(QStringLiteral("folder_id"));
    // A null or missing folder_id becomes nullopt, meaning the top level, and then the "No folder"
    // row is the one flagged below.
    const std::optional<QString> current =
        folderValue.isString() ? std::optional<QString>(folderValue.toString()) : std::nullopt;

    QList<Choice> choices;
    // This row must stay first: the code after the dialog reads row 0 as "no folder" and row n as
    // folder n - 1.
    choices.append({QStringLiteral("folder_off"), QStringLiteral("No folder (top level)"), {}, !current});
    for (const auto &folder : _folders) {
        choices.append({QStringLiteral("folder"),
                        _textOf(folder, "name", QStringLiteral("Folder")),
                        {},
                        current && _textOf(folder, "id") == *current});
    }
    const QString note = _folders.isEmpty() ? QStringLiteral("No folders yet. Create one first.") : QString();
    // The picked row is an index into the list as it was offered. _folders may be replaced while
    // the dialog is open, so the lookup uses this copy.
    const QList<QJsonObject> folders = _folders;

    const QString title = QStringLiteral("Move to folder");
    // The screen may be destroyed during any co_await, so the guard is tested after each one
    // before a member or this is used again.
    ScreenGuard alive(this);
    const auto picked = co_await choose(this, title, choices, note, 0);
    if (!alive || !picked)
        co_return;
    // Picking row 2 gives folders[1]; row 0 sends nullopt, which takes the video out of its
    // folder.
    const std::optional<QString> target =
        *picked == 0 ? std::nullopt : std::optional<QString>(_textOf(folders[*picked - 1], "id"));
    const bool moved = co_await api().moveVideo(id, target);
    if (!alive)
        co_return;
    if (!moved) {
        _toast(this, QStringLiteral("Move failed"), errorRed);
        co_return;
    }
    _toast(this, QStringLiteral("Moved."));
    co_await _load();
}

QCoro::Task<> LibraryScreen::loadSpacesForSharing()
{
    ScreenGuard alive(this);
    auto spaces = co_await api().listSpaces();
    if (alive)
        _spaces = std::move(spaces); // not marked loaded: the Spaces section still loads on its first visit
}

QCoro::Task<> LibraryScreen::_shareToSpace(QJsonObject record)
{
    const QString id = _textOf(record, "id");
    if (id.isEmpty())
        co_return;
    ScreenGuard alive(this);
    // Spaces already held are reused; the request is made only when there are none.
    if (_spaces.isEmpty())
        co_await loadSpacesForSharing();
    // Must come before the next read of _spaces, since the load above may have suspended.
    if (!alive)
        co_return;
    if (_spaces.isEmpty()) {
        _toast(this, QStringLiteral("No spaces available"), errorRed);
        co_return;
    }
    QList<Choice> choices;
    for (const auto &space : _spaces) {
        const bool company = _textOf(space, "kind") == QLatin1String("all_company");
        choices.append({company ? QStringLiteral("groups") : QStringLiteral("folder_shared"),
                        _textOf(space, "name", QStringLiteral("Space")),
                        QStringLiteral("%1 videos").arg(_asInt(space.value(QStringLiteral("video_count"))))});
    }
    // Rows match this copy one to one, with no extra first row as in _moveTo.
    const QList<QJsonObject> spaces = _spaces;
    const QString title = QStringLiteral("Share to space");
    const auto picked = co_await choose(this, title, choices);
    if (!alive || !picked)
        co_return;
    const QJsonObject space = spaces[*picked];
    const QString spaceId = _textOf(space, "id");
    const bool shared = co_await api().shareVideoToSpace(spaceId, id);
    if (!alive)
        co_return;
    if (!shared) {
        _toast(this, QStringLiteral("Could not share to space"), errorRed);
        co_return;
    }
    _toast(this, QStringLiteral("Shared to ") + _textOf(space, "name", QStringLiteral("space")));
    // Reloads the list only if the section has loaded before; otherwise its first visit fetches it
    // anyway.
    if (_spacesLoaded)
        _loadSpaces();
    // When the target is the space now open, it is opened again so its grid picks up the new
    // video.
    if (_space && _textOf(*_space, "id") == _textOf(space, "id"))
        _openSpace(*_space);
}

QCoro::Task<> LibraryScreen::_autoTitle(QJsonObject record)
{
    const QString id = _textOf(record, "id");
    if (id.isEmpty())
        co_return;
    ScreenGuard alive(this);
    _toast(this, QStringLiteral("Asking AI for a title..."));
    const auto reply = co_await api().aiSuggest(id);
    if (!alive)
        co_return;
    const QString suggestion = suggestedTitle(reply);
    // A reply that yields no title ends here, before the user is asked anything.
    if (suggestion.isEmpty()) {
        _toast(this, QStringLiteral("AI not available yet"));
        co_return;
    }
    const QString title = QStringLiteral("Suggested title");
    const QString keep = QStringLiteral("Keep current");
    const QString applyText = QStringLiteral("Apply");
    // Nothing is changed on the server until the user accepts the suggestion.
    const bool apply = co_await confirm(this, title, suggestion, keep, applyText);
    if (!alive || !apply)
        co_return;
    const bool applied = co_await api().aiApply(id, suggestion);
    if (!alive)
        co_return;
    if (!applied) {
        _toast(this, QStringLiteral("AI not available yet"));
        co_return;
    }
    _toast(this, QStringLiteral("Title updated"));
    co_await _load();
}

} // namespace zorva
