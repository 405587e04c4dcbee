// The rules for display names.
#pragma once

#include <QString>

namespace zorva {

// Trimmed, with every run of white space inside turned into one blank.
QString normalizeDisplayName(const QString &text);

// Normalised, not empty, and at most 100 code points.
bool isValidDisplayName(const QString &text);

inline constexpr int kMaxDisplayNameCodePoints = 100;

} // namespace zorva
