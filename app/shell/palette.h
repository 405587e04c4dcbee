// Fixed colours that carry meaning across screens.
#pragma once

#include <QColor>

namespace zorva {

// The values are read as 0xAARRGGBB: accent is alpha FF (opaque), red 62, green 5D, blue F5.
// Without the leading FF a colour would be fully transparent.
inline const QColor accent = QColor::fromRgba(0xFF625DF5);
inline const QColor deepAccent = QColor::fromRgba(0xFF332CF2);
inline const QColor errorRed = QColor::fromRgba(0xFFE94E4E);
inline const QColor warningAmber = QColor::fromRgba(0xFFF5A623);
inline const QColor studioDark = QColor::fromRgba(0xFF101214);

inline const QColor darkCanvas = QColor::fromRgba(0xFF0E1013);
inline const QColor lightCanvas = QColor::fromRgba(0xFFF8F8F8);

} // namespace zorva
