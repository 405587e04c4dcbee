// The heading row every section of the viewer page starts with.
#pragma once

#include <QString>

class QWidget;

namespace zorva {

// The title (16 px, extra bold), free space, and the optional trailing control at the right end.
QWidget *_sectionHeader(const QString &title, QWidget *trailing, QWidget *parent);

} // namespace zorva
