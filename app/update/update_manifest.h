// The version manifest the update check reads, and the order of versions: plain functions of
// their text, apart from the network, so a fuzz target can read them alone.
#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace zorva {

struct UpdateInfo
{
    QString version;   // trimmed; letters, digits, ".", "-", "+" only
    QString installer; // an https:// address
};

// The "zorva" entry of a manifest, or nothing when the text is not a usable manifest.
std::optional<UpdateInfo> parseUpdateManifest(const QByteArray &body);

// -1, 0 or 1 as version is older than, equal to or newer than current. Build ("+...") and
// pre-release ("-...") suffixes are ignored; missing parts count as 0.
int compareVersions(const QString &version, const QString &current);

} // namespace zorva
