// A library reply comes from the network and is read record by record: for any bytes that the
// whole-document reader takes as such a list, the records, ids and folders read one by one are
// the same; any other bytes are refused or read without a fault.
#include "app/service/json_records.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray body(reinterpret_cast<const char *>(data), qsizetype(size));
    const auto records = zorva::JsonRecords::fromReply(body, QStringLiteral("videos"));
    if (records) {
        for (qsizetype i = 0; i < records->size(); ++i) {
            (void)records->at(i);
            (void)records->idAt(i);
            (void)records->folderIdAt(i);
        }
    }

    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return 0;
    const QJsonValue list = doc.object().value(QStringLiteral("videos"));
    if (!(list.isUndefined() || list.isNull() || list.isArray())) {
        if (records)
            std::abort(); // a key that is not a list is a failure
        return 0;
    }
    if (!records)
        std::abort(); // the whole reader takes it: so must the record reader
    qsizetype at = 0;
    const auto text = [](const QJsonObject &o, const char *key) {
        const QJsonValue v = o.value(QLatin1String(key));
        return v.isString() ? v.toString() : QString();
    };
    for (const QJsonValue &item : list.toArray()) {
        if (!item.isObject())
            continue;
        const QJsonObject expected = item.toObject();
        if (at >= records->size() || records->at(at) != expected ||
            records->idAt(at) != text(expected, "id") ||
            records->folderIdAt(at) != text(expected, "folder_id"))
            std::abort();
        ++at;
    }
    if (at != records->size())
        std::abort();
    return 0;
}
