// A list of records from a reply, kept as the bytes that came: one pass checks the whole reply
// and notes where each record starts and ends, and a record becomes a QJsonObject only when asked
// for. A library of tens of thousands of videos is then a few bytes per video beyond its reply
// instead of a parsed object each, and the cards on screen are the only ones ever parsed.
#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>
#include <vector>

namespace zorva {

class JsonRecords
{
public:
    JsonRecords() = default;
    // Records already parsed (lists built by the app, tests).
    explicit JsonRecords(QList<QJsonObject> parsed);

    // The objects of the list under key of the reply object, as readList reads them: the reply must
    // be valid JSON and an object; a missing or null key is an empty list, a key that is not a list
    // is a failure (nullopt); elements that are not objects are left out. Safe to call off the UI
    // thread.
    static std::optional<JsonRecords> fromReply(const QByteArray &body, const QString &key);

    qsizetype size() const;
    bool isEmpty() const { return size() == 0; }
    // The record at i, parsed now.
    QJsonObject at(qsizetype i) const;
    // The record's "id" and "folder_id" as _textOf reads them (a string, else ""), without parsing
    // the record where the reply spelled them plainly.
    QString idAt(qsizetype i) const { return fieldAt(i, Field::Id); }
    QString folderIdAt(qsizetype i) const { return fieldAt(i, Field::FolderId); }
    // Every record, parsed.
    QList<QJsonObject> toList() const;
    // The records whose index passes keep, sharing these bytes.
    template <typename Keep> JsonRecords filtered(Keep keep) const
    {
        JsonRecords out;
        out.m_body = m_body;
        for (qsizetype i = 0; i < size(); ++i) {
            if (!keep(i))
                continue;
            if (m_parsed)
                out.parsedList().append(m_parsed->at(i));
            else
                out.m_spans.push_back(m_spans[size_t(i)]);
        }
        return out;
    }

    // The same records: the same bytes and places (no parse), or equal parsed lists.
    bool operator==(const JsonRecords &other) const;
    bool operator!=(const JsonRecords &other) const { return !(*this == other); }

private:
    enum class Field { Id, FolderId };
    // Where a field's value is: its string's bytes, absent, or "parse the record to know" (an
    // escaped string, a value that is not a string).
    static constexpr qint32 kAbsent = -1;
    static constexpr qint32 kAsk = -2;
    struct Span
    {
        qint32 start = 0, length = 0;
        qint32 idStart = kAbsent, idLength = 0;
        qint32 folderStart = kAbsent, folderLength = 0;
        bool operator==(const Span &) const = default;
    };
    QString fieldAt(qsizetype i, Field field) const;
    QList<QJsonObject> &parsedList();

    QByteArray m_body;
    std::vector<Span> m_spans;
    std::optional<QList<QJsonObject>> m_parsed;
};

} // namespace zorva
