#include "json_records.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>

#include <cctype>
#include <cstring>
#include <limits>

namespace zorva {

namespace {

// Deeper nesting than this is refused (it also keeps the scanner's recursion bounded).
constexpr int kMaxDepth = 1024;

// One pass over a JSON text that checks its structure and notes the places the caller asks for.
// It is as lenient as Qt's own reader where that one is (control characters inside strings, any
// character after a backslash); a record that Qt's reader then refuses reads as an empty object.
class Scanner
{
public:
    Scanner(const char *begin, const char *end) : m_begin(begin), m_at(begin), m_end(end) {}

    const char *at() const { return m_at; }
    qint32 offset(const char *p) const { return qint32(p - m_begin); }
    bool atEnd() const { return m_at == m_end; }

    void skipSpace()
    {
        while (m_at < m_end && (*m_at == ' ' || *m_at == '\n' || *m_at == '\r' || *m_at == '\t'))
            ++m_at;
    }
    bool take(char c)
    {
        skipSpace();
        if (m_at < m_end && *m_at == c) {
            ++m_at;
            return true;
        }
        return false;
    }
    bool peek(char c)
    {
        skipSpace();
        return m_at < m_end && *m_at == c;
    }

    // A string at the cursor: its content's bytes (between the quotes) and whether it has escapes.
    bool string(const char **content, qint32 *length, bool *escaped)
    {
        skipSpace();
        if (m_at >= m_end || *m_at != '"')
            return false;
        const char *start = ++m_at;
        bool anyEscape = false;
        for (;;) {
            const void *stop = memchr2(m_at, m_end);
            if (!stop)
                return false; // not terminated
            m_at = static_cast<const char *>(stop);
            if (*m_at == '"')
                break;
            // A backslash: the next character is taken as it is, except \u, which needs four hex digits.
            anyEscape = true;
            if (m_end - m_at < 2)
                return false;
            if (m_at[1] == 'u') {
                if (m_end - m_at < 6)
                    return false;
                for (int i = 2; i < 6; ++i) {
                    if (!std::isxdigit(static_cast<unsigned char>(m_at[i])))
                        return false;
                }
                m_at += 6;
            } else {
                m_at += 2;
            }
        }
        if (content)
            *content = start;
        if (length)
            *length = qint32(m_at - start);
        if (escaped)
            *escaped = anyEscape;
        ++m_at; // the closing quote
        return true;
    }

    // Any value at the cursor, moved past.
    bool value(int depth)
    {
        skipSpace();
        if (m_at >= m_end || depth > kMaxDepth)
            return false;
        switch (*m_at) {
        case '{':
            return object(depth, nullptr);
        case '[':
            return array(depth);
        case '"':
            return string(nullptr, nullptr, nullptr);
        case 't':
            return literal("true");
        case 'f':
            return literal("false");
        case 'n':
            return literal("null");
        default:
            return number();
        }
    }

    // An object at the cursor; onMember, when given, sees each key (its bytes, escaped or not) with
    // the cursor at its value and must move past the value itself.
    template <typename OnMember> bool object(int depth, OnMember *onMember)
    {
        if (!take('{') || depth > kMaxDepth)
            return false;
        if (take('}'))
            return true;
        for (;;) {
            const char *key = nullptr;
            qint32 keyLength = 0;
            bool keyEscaped = false;
            if (!string(&key, &keyLength, &keyEscaped) || !take(':'))
                return false;
            skipSpace();
            if (onMember) {
                if (!(*onMember)(QByteArrayView(key, keyLength), keyEscaped, depth + 1))
                    return false;
            } else if (!value(depth + 1)) {
                return false;
            }
            if (take(','))
                continue;
            return take('}');
        }
    }
    bool object(int depth, std::nullptr_t)
    {
        using Plain = bool (*)(QByteArrayView, bool, int);
        return object<Plain>(depth, nullptr);
    }

    bool array(int depth)
    {
        if (!take('[') || depth > kMaxDepth)
            return false;
        if (take(']'))
            return true;
        for (;;) {
            if (!value(depth + 1))
                return false;
            if (take(','))
                continue;
            return take(']');
        }
    }

private:
    // The next '"' or '\\' from p, or nullptr.
    const void *memchr2(const char *p, const char *end) const
    {
        for (; p < end; ++p) {
            if (*p == '"' || *p == '\\')
                return p;
        }
        return nullptr;
    }
    bool literal(const char *word)
    {
        const size_t n = std::strlen(word);
        if (size_t(m_end - m_at) < n || std::memcmp(m_at, word, n) != 0)
            return false;
        m_at += n;
        return true;
    }
    bool number()
    {
        const char *start = m_at;
        bool digit = false;
        while (m_at < m_end) {
            const char c = *m_at;
            if (c >= '0' && c <= '9')
                digit = true;
            else if (c != '-' && c != '+' && c != '.' && c != 'e' && c != 'E')
                break;
            ++m_at;
        }
        return digit && m_at > start;
    }

    const char *m_begin;
    const char *m_at;
    const char *m_end;
};

bool same(QByteArrayView bytes, const char *text)
{
    const size_t n = std::strlen(text);
    return size_t(bytes.size()) == n && std::memcmp(bytes.data(), text, n) == 0;
}

// The key as text: its bytes, with escapes read the way the JSON reader reads them.
QString keyText(QByteArrayView bytes, bool escaped)
{
    if (!escaped)
        return QString::fromUtf8(bytes);
    QByteArray wrapped = "[\"";
    wrapped.append(bytes.data(), bytes.size());
    wrapped.append("\"]");
    return QJsonDocument::fromJson(wrapped).array().at(0).toString();
}

} // namespace

JsonRecords::JsonRecords(QList<QJsonObject> parsed) : m_parsed(std::move(parsed))
{}

std::optional<JsonRecords> JsonRecords::fromReply(const QByteArray &body, const QString &key)
{
    if (body.size() >= std::numeric_limits<qint32>::max())
        return std::nullopt;
    Scanner scan(body.constData(), body.constData() + body.size());
    const QByteArray wanted = key.toUtf8();
    enum class Found { No, Null, List, Other } found = Found::No;
    std::vector<Span> spans;

    // The records of the list at the cursor, with their "id" and "folder_id" where plainly spelled.
    const auto readList = [&](int depth) {
        if (!scan.take('[') || depth > kMaxDepth)
            return false;
        if (scan.take(']'))
            return true;
        for (;;) {
            if (!scan.peek('{')) {
                if (!scan.value(depth + 1)) // not an object: checked and left out
                    return false;
            } else {
                Span span;
                span.start = scan.offset(scan.at());
                const auto onMember = [&](QByteArrayView name, bool escaped, int valueDepth) {
                    if (escaped) { // it may spell either key: the record answers for both
                        span.idStart = span.folderStart = kAsk;
                        return scan.value(valueDepth);
                    }
                    const bool isId = same(name, "id");
                    if (!isId && !same(name, "folder_id"))
                        return scan.value(valueDepth);
                    qint32 &start = isId ? span.idStart : span.folderStart;
                    qint32 &length = isId ? span.idLength : span.folderLength;
                    const bool seen = start != kAbsent; // twice: the reader decides which counts
                    if (!scan.peek('"')) {
                        start = kAsk; // not a string: the record answers
                        return scan.value(valueDepth);
                    }
                    const char *content = nullptr;
                    bool valueEscaped = false;
                    if (!scan.string(&content, &length, &valueEscaped))
                        return false;
                    start = seen || valueEscaped ? kAsk : scan.offset(content);
                    return true;
                };
                if (!scan.object(depth + 1, &onMember))
                    return false;
                span.length = scan.offset(scan.at()) - span.start;
                spans.push_back(span);
            }
            if (scan.take(','))
                continue;
            return scan.take(']');
        }
    };

    const auto onTopMember = [&](QByteArrayView name, bool escaped, int depth) {
        const bool isKey = escaped
                               ? keyText(name, true) == key
                               : name.size() == wanted.size() &&
                                     std::memcmp(name.data(), wanted.constData(), size_t(wanted.size())) == 0;
        if (!isKey)
            return scan.value(depth);
        spans.clear(); // a later duplicate wins, as in the JSON reader
        if (scan.peek('[')) {
            found = Found::List;
            return readList(depth);
        }
        found = scan.peek('n') ? Found::Null : Found::Other;
        return scan.value(depth);
    };
    if (!scan.peek('{') || !scan.object(0, &onTopMember))
        return std::nullopt;
    scan.skipSpace();
    if (!scan.atEnd() || found == Found::Other)
        return std::nullopt;
    JsonRecords records;
    if (found == Found::List) {
        records.m_body = body;
        records.m_spans = std::move(spans);
    }
    return records;
}

qsizetype JsonRecords::size() const
{
    return m_parsed ? m_parsed->size() : qsizetype(m_spans.size());
}

QJsonObject JsonRecords::at(qsizetype i) const
{
    if (i < 0 || i >= size())
        return {};
    if (m_parsed)
        return m_parsed->at(i);
    const Span &span = m_spans[size_t(i)];
    return QJsonDocument::fromJson(QByteArray::fromRawData(m_body.constData() + span.start, span.length))
        .object();
}

QString JsonRecords::fieldAt(qsizetype i, Field field) const
{
    const QLatin1String name = field == Field::Id ? QLatin1String("id") : QLatin1String("folder_id");
    if (i < 0 || i >= size())
        return {};
    const auto fromRecord = [&] {
        const QJsonValue v = at(i).value(name);
        return v.isString() ? v.toString() : QString();
    };
    if (m_parsed)
        return fromRecord();
    const Span &span = m_spans[size_t(i)];
    const qint32 start = field == Field::Id ? span.idStart : span.folderStart;
    const qint32 length = field == Field::Id ? span.idLength : span.folderLength;
    if (start == kAbsent)
        return {};
    if (start == kAsk)
        return fromRecord();
    return QString::fromUtf8(m_body.constData() + start, length);
}

QList<QJsonObject> JsonRecords::toList() const
{
    if (m_parsed)
        return *m_parsed;
    QList<QJsonObject> out;
    out.reserve(size());
    for (qsizetype i = 0; i < size(); ++i)
        out.append(at(i));
    return out;
}

QList<QJsonObject> &JsonRecords::parsedList()
{
    if (!m_parsed)
        m_parsed.emplace();
    return *m_parsed;
}

bool JsonRecords::operator==(const JsonRecords &other) const
{
    if (size() != other.size())
        return false;
    if (m_parsed && other.m_parsed)
        return *m_parsed == *other.m_parsed;
    if (!m_parsed && !other.m_parsed && m_body.constData() == other.m_body.constData())
        return m_spans == other.m_spans;
    return toList() == other.toList();
}

} // namespace zorva
