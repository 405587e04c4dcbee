/*
 * Turns manifest text into an UpdateInfo and orders version texts by their numeric parts. Both
 * functions depend on their arguments alone. Bad input shows in the result: parseUpdateManifest()
 * gives nothing, while compareVersions() counts an unreadable part as 0.
 */
#include "update_manifest.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QRegularExpression>

#include <algorithm>

namespace zorva {

namespace {

// "v1.4.0-rc1+7" loses the "v", then everything from "+", then from "-", and gives {1, 4, 0}. A
// part that is no number or overflows qint64 becomes 0.
QList<qint64> versionParts(QString text)
{
    text = text.trimmed();
    if (text.startsWith(u'v') || text.startsWith(u'V'))
        text.remove(0, 1);
    text = text.section(u'+', 0, 0).section(u'-', 0, 0);
    QList<qint64> parts;
    for (const QString &piece : text.split(u'.')) {
        bool ok = false;
        const qint64 n = piece.trimmed().toLongLong(&ok);
        parts.append(ok ? n : 0);
    }
    return parts;
}

} // namespace

std::optional<UpdateInfo> parseUpdateManifest(const QByteArray &body)
{
    // No slash can pass, which matters because the version becomes part of the installer's file
    // name.
    static const QRegularExpression allowed(QStringLiteral("^[A-Za-z0-9.+-]+$"));
    const QJsonDocument doc = QJsonDocument::fromJson(body);
    if (!doc.isObject())
        return std::nullopt;
    const QJsonValue entry = doc.object().value(QStringLiteral("zorva"));
    if (!entry.isObject())
        return std::nullopt;
    const QJsonValue version = entry.toObject().value(QStringLiteral("version"));
    const QJsonValue installer = entry.toObject().value(QStringLiteral("installer"));
    if (!version.isString() || !installer.isString())
        return std::nullopt;
    const QString trimmed = version.toString().trimmed();
    if (trimmed.isEmpty() || !allowed.match(trimmed).hasMatch())
        return std::nullopt;
    // The test is case-sensitive and the text is not trimmed, so a leading blank is refused.
    if (!installer.toString().startsWith(QLatin1String("https://")))
        return std::nullopt;
    return UpdateInfo{trimmed, installer.toString()};
}

int compareVersions(const QString &version, const QString &current)
{
    const QList<qint64> a = versionParts(version), b = versionParts(current);
    // Parts compare as numbers: 1.10 is newer than 1.9, since 10 > 9, and 1.2 equals 1.2.0.
    for (qsizetype i = 0; i < std::max(a.size(), b.size()); ++i) {
        const qint64 x = a.value(i, 0), y = b.value(i, 0);
        if (x != y)
            return x < y ? -1 : 1;
    }
    return 0;
}

} // namespace zorva
