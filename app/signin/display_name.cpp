/*
 * Tidies the white space in a display name and checks the length of the tidied form.
 */
#include "display_name.h"

#include <QRegularExpression>

namespace zorva {

QString normalizeDisplayName(const QString &text)
{
    static const QRegularExpression whitespace(QStringLiteral("\\s+"),
                                               QRegularExpression::UseUnicodePropertiesOption);
    return text.split(whitespace, Qt::SkipEmptyParts).join(u' ');
}

bool isValidDisplayName(const QString &text)
{
    const QString name = normalizeDisplayName(text);
    // Counts code points: an emoji stored as two UTF-16 units counts once.
    return !name.isEmpty() && name.toUcs4().size() <= kMaxDisplayNameCodePoints;
}

} // namespace zorva
