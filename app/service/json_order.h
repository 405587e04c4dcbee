// The order of an object's members as the JSON text has them: QJsonObject sorts its keys, and a
// few replies carry meaning in their order (the reaction totals, most used first).
#pragma once

#include <QByteArrayView>
#include <QString>
#include <QStringList>

namespace zorva {

// The names of the members of the object that is member `member` of the top-level object of json,
// in the order they appear; a name given twice counts once, where it first appears. Empty when the
// text is not a well-formed object up to there, or that member is missing or not an object.
QStringList memberNamesInOrder(QByteArrayView json, const QString &member);

} // namespace zorva
