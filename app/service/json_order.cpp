/*
 * Finds the order of one nested object's member names by walking the JSON text itself.
 * memberNamesInOrder steps through the top-level members with a Scanner, passing over values until
 * the wanted name turns up, then collects that object's names. Both stages share the scanner's
 * single forward cursor, so tokens must be read in text order, and a failed step ends the walk
 * with an empty list.
 */
#include "json_order.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <cctype>
#include <optional>

namespace zorva {

namespace {

// Bounds skipValue's recursion, so deeply nested input fails instead of using up the stack.
constexpr int kMaxDepth = 64;

// Reads JSON text forward, far enough to know each member's name and where its value ends.
class Scanner
{
public:
    explicit Scanner(QByteArrayView text) : m_text(text) {}

    // Moves past c only when it comes next after any spaces. A mismatch leaves that character
    // unread, so a caller can try ',' and then the closing bracket.
    bool take(char c)
    {
        skipSpace();
        if (m_at < m_text.size() && m_text[m_at] == c) {
            ++m_at;
            return true;
        }
        return false;
    }

    // A string token, decoded (escapes included).
    std::optional<QString> string()
    {
        skipSpace();
        if (m_at >= m_text.size() || m_text[m_at] != '"')
            return std::nullopt;
        const qsizetype start = m_at++;
        while (m_at < m_text.size()) {
            const char c = m_text[m_at];
            if (c == '\\') {
                // Steps over the escaped character too, so an escaped quote does not end the
                // token. A backslash at the very end puts m_at beyond the text, which the bounds
                // checks treat as the end.
                m_at += 2;
                continue;
            }
            ++m_at;
            if (c == '"') {
                // The token as a one-element array: Qt's reader decodes the escapes.
                QByteArray token = "[";
                token += m_text.sliced(start, m_at - start);
                token += ']';
                const QJsonDocument doc = QJsonDocument::fromJson(token);
                if (!doc.isArray() || !doc.array().at(0).isString())
                    return std::nullopt;
                return doc.array().at(0).toString();
            }
        }
        return std::nullopt;
    }

    // Passes over one value of any kind.
    bool skipValue(int depth = 0)
    {
        skipSpace();
        if (m_at >= m_text.size() || depth > kMaxDepth)
            return false;
        const char c = m_text[m_at];
        if (c == '"')
            return string().has_value();
        if (c == '{' || c == '[') {
            const char close = c == '{' ? '}' : ']';
            ++m_at;
            if (take(close))
                return true;
            do {
                if (c == '{' && !(string() && take(':')))
                    return false;
                if (!skipValue(depth + 1))
                    return false;
            } while (take(','));
            return take(close);
        }
        // A number or a literal (true, false, null).
        const qsizetype start = m_at;
        while (m_at < m_text.size()) {
            const char d = m_text[m_at];
            if (!(std::isalnum(static_cast<unsigned char>(d)) || d == '-' || d == '+' || d == '.'))
                break;
            ++m_at;
        }
        // Fails when nothing was taken, as at the ']' of [1,], so a trailing comma is refused. The
        // word itself is not checked: abc would pass.
        return m_at > start;
    }

private:
    void skipSpace()
    {
        while (m_at < m_text.size() &&
               (m_text[m_at] == ' ' || m_text[m_at] == '\t' || m_text[m_at] == '\n' || m_text[m_at] == '\r'))
            ++m_at;
    }

    QByteArrayView m_text;
    qsizetype m_at = 0;
};

} // namespace

QStringList memberNamesInOrder(QByteArrayView json, const QString &member)
{
    Scanner scan(json);
    if (!scan.take('{') || scan.take('}'))
        return {};
    do {
        const std::optional<QString> name = scan.string();
        if (!name || !scan.take(':'))
            return {};
        if (*name != member) {
            if (!scan.skipValue())
                return {};
            // Jumps to the loop's condition, which takes the comma before the next name is read.
            continue;
        }
        if (!scan.take('{'))
            return {};
        QStringList names;
        if (scan.take('}'))
            return names;
        do {
            const std::optional<QString> inner = scan.string();
            if (!inner || !scan.take(':') || !scan.skipValue(1))
                return {};
            if (!names.contains(*inner))
                names.append(*inner);
        } while (scan.take(','));
        // The first member with the wanted name decides; text after its object is not looked at.
        return scan.take('}') ? names : QStringList();
    } while (scan.take(','));
    return {};
}

} // namespace zorva
