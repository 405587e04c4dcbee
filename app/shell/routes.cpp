#include "routes.h"

#include "navigator.h"

namespace zorva {

namespace {
ViewerFactory &viewerFactory()
{
    static ViewerFactory factory;
    return factory;
}
} // namespace

void setViewerPageFactory(ViewerFactory factory)
{
    viewerFactory() = std::move(factory);
}

void openViewer(QWidget *context, const QString &shareSlug, const QString &videoId, bool isOwner)
{
    // Until the viewer page is part of the app there is nothing to open.
    if (!viewerFactory())
        return;
    if (auto *nav = Navigator::of(context))
        nav->push(viewerFactory()(shareSlug, videoId, isOwner));
}

} // namespace zorva
