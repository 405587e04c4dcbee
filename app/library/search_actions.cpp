// Search: the field's text drives a delayed request; only hits for the text still in the field
// are shown.
#include "library_screen.h"

#include "app/service/quarn_api.h"
#include "app/shell/helpers.h"
#include "app/shell/navigator.h"
#include "app/shell/routes.h"

#include <QLineEdit>

namespace zorva {

void LibraryScreen::_onSearchChanged(const QString &text)
{
    _debounce.stop();
    _query = text;
    if (!text.trimmed().isEmpty()) {
        m_debouncedText = text;
        _debounce.start();
    } else {
        _results.clear();
        _searching = false;
    }
    redraw();
}

void LibraryScreen::_submitSearch(const QString &text)
{
    _debounce.stop();
    _runSearch(text);
}

QCoro::Task<> LibraryScreen::_runSearch(QString text)
{
    if (text.trimmed().isEmpty())
        co_return;
    ScreenGuard alive(this);
    _searching = true;
    redraw();
    auto hits = co_await api().searchVideos(text);
    if (!alive)
        co_return;
    // Hits for an older text are dropped; the search for the current text settles _searching.
    if (text != _query)
        co_return;
    _results = std::move(hits);
    _searching = false;
    redraw();
}

void LibraryScreen::_clearSearch()
{
    _debounce.stop();
    _searchCtl->clear(); // runs _onSearchChanged with the empty text
    _query.clear();
    _results.clear();
    _searching = false;
    redraw();
}

void LibraryScreen::_openSearchHit(const QJsonObject &hit)
{
    const QString slug = _textOf(hit, "share_slug");
    if (slug.isEmpty())
        return;
    // Ownership comes from the user's own library list, never from the hit itself.
    const QString id = _textOf(hit, "id");
    QString owner;
    for (qsizetype i = 0; i < _videos.size(); ++i) {
        if (_videos.idAt(i) == id) {
            owner = _textOf(_videos.at(i), "owner_id");
            break;
        }
    }
    openViewer(this, slug, id, !owner.isEmpty() && owner == api().userId());
}

} // namespace zorva
