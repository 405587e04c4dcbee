/*
 * Holds one viewer factory for the whole process, so that screens can open the viewer without
 * knowing its class.
 */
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

bool hasViewerPageFactory()
{
    return bool(viewerFactory());
}

void openViewer(QWidget *context, const QString &shareSlug, const QString &videoId, bool isOwner)
{
    if (!viewerFactory())
        return;
    // Looked up before the factory runs, so no page is made without a navigator to own it.
    if (auto *nav = Navigator::of(context))
        nav->push(viewerFactory()(shareSlug, videoId, isOwner));
}

} // namespace zorva
