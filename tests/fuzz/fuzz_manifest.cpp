// The update manifest comes from the network: any bytes are refused or read to an entry whose
// version is plain and whose installer is an https address, and versions always compare.
#include "app/update/update_manifest.h"

#include <QRegularExpression>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray body(reinterpret_cast<const char *>(data), qsizetype(size));
    if (const auto info = zorva::parseUpdateManifest(body)) {
        static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9.+-]+$"));
        if (!plain.match(info->version).hasMatch() || !info->installer.startsWith(QLatin1String("https://")))
            std::abort();
        const int order = zorva::compareVersions(info->version, QStringLiteral("1.11.2"));
        if (order != -zorva::compareVersions(QStringLiteral("1.11.2"), info->version))
            std::abort(); // the order is antisymmetric
        if (zorva::compareVersions(info->version, info->version) != 0)
            std::abort();
    }
    return 0;
}
