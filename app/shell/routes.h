// Pages that several screens open: the viewer of one video.
#pragma once

#include <QString>

#include <functional>

class QWidget;

namespace zorva {

// Makes the viewer page for a video: share slug, video id, owner flag.
using ViewerFactory =
    std::function<QWidget *(const QString &shareSlug, const QString &videoId, bool isOwner)>;
void setViewerPageFactory(ViewerFactory factory);
bool hasViewerPageFactory();

// Pushes the viewer of a video over the page that holds context.
void openViewer(QWidget *context, const QString &shareSlug, const QString &videoId, bool isOwner);

} // namespace zorva
