/*
 * Turns raw bytes, clock times and untrusted text into forms that can be stored, compared, put in
 * a page or logged. No function keeps state between calls: each one builds a new value from its
 * arguments, the clock or OpenSSL's generator. The larger ones rest on the smaller: random strings
 * draw on the byte source, the hash is returned through the hex encoder, and truncation reuses the
 * trimmer. Failures take two forms: OpenSSL errors throw, while text that doesn't parse gives an
 * empty optional.
 */
#include "util.h"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>

namespace zorva {

// Reads the wall clock, which can jump when the system time is set, so a difference of two
// readings is not a dependable duration.
int64_t system_now_ms()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::string random_bytes(size_t n)
{
    std::string out(n, '\0');
    // RAND_bytes takes an int length, so n must fit in one. The result is checked because a failed
    // call would otherwise hand out the zero-filled buffer as if it were random.
    if (n > 0 && RAND_bytes(reinterpret_cast<unsigned char *>(out.data()), static_cast<int>(n)) != 1) {
        throw std::runtime_error("random generator failed");
    }
    return out;
}

// The alphabet must hold 1 to 256 characters: the remainder needs a nonzero size, and a single
// byte cannot index beyond 256 entries.
std::string random_from_alphabet(std::string_view alphabet, size_t n)
{
    const auto size = static_cast<unsigned>(alphabet.size());
    // With 62 characters, 256 % 62 is 8, so limit is 248 and bytes 248 to 255 are dropped; kept,
    // they would make the first 8 characters likelier than the rest.
    const unsigned limit = 256 - (256 % size); // bytes at or above limit would bias the draw
    std::string out;
    out.reserve(n);
    while (out.size() < n) {
        // More than half of the byte values pass for any allowed size, so twice n bytes usually
        // suffice in one round; otherwise the loop draws a new pool.
        std::string pool = random_bytes(n * 2);
        for (char c : pool) {
            auto b = static_cast<unsigned char>(c);
            if (b < limit && out.size() < n) {
                out.push_back(alphabet[b % size]);
            }
        }
    }
    return out;
}

std::string to_hex(std::string_view bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (char c : bytes) {
        // char may be signed; without the cast, bytes from 0x80 up would shift to a negative table
        // index.
        auto b = static_cast<unsigned char>(c);
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 15]);
    }
    return out;
}

// Packs three bytes into four 6-bit characters and adds no "=" padding, so 32 bytes give 43
// characters.
std::string base64url(std::string_view bytes)
{
    static const char table[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    size_t i = 0;
    while (i + 3 <= bytes.size()) {
        uint32_t v = (static_cast<unsigned char>(bytes[i]) << 16) |
                     (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                     static_cast<unsigned char>(bytes[i + 2]);
        out.push_back(table[(v >> 18) & 63]);
        out.push_back(table[(v >> 12) & 63]);
        out.push_back(table[(v >> 6) & 63]);
        out.push_back(table[v & 63]);
        i += 3;
    }
    size_t rest = bytes.size() - i;
    // One leftover byte needs two characters and two need three, with the unused low bits zero:
    // "M" (0x4D) splits into 19 and 16, giving "TQ".
    if (rest == 1) {
        uint32_t v = static_cast<unsigned char>(bytes[i]) << 16;
        out.push_back(table[(v >> 18) & 63]);
        out.push_back(table[(v >> 12) & 63]);
    } else if (rest == 2) {
        uint32_t v =
            (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
        out.push_back(table[(v >> 18) & 63]);
        out.push_back(table[(v >> 12) & 63]);
        out.push_back(table[(v >> 6) & 63]);
    }
    return out;
}

// Gives 64 lowercase hex digits, not the 32 raw bytes; anything compared with it must be in the
// same form.
std::string sha256_hex(std::string_view data)
{
    unsigned char digest[SHA256_DIGEST_LENGTH];
    unsigned int len = 0;
    if (EVP_Digest(data.data(), data.size(), digest, &len, EVP_sha256(), nullptr) != 1) {
        throw std::runtime_error("SHA-256 failed");
    }
    return to_hex(std::string_view(reinterpret_cast<const char *>(digest), len));
}

std::string iso_utc(int64_t ms)
{
    int64_t secs = ms / 1000;
    int64_t rem = ms % 1000;
    // C++ division rounds toward zero, so times before 1970 need a borrow: -1 ms becomes second -1
    // with remainder 999, printed as 1969-12-31T23:59:59.999Z.
    if (rem < 0) {
        rem += 1000;
        secs -= 1;
    }
    std::time_t t = static_cast<std::time_t>(secs);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(rem));
    return buf;
}

namespace {

// Reads exactly n decimal digits at pos, with no sign or blanks. The length test comes first, so
// callers may pass a pos beyond the end; out is meaningful only on true.
bool digits(std::string_view s, size_t pos, size_t n, int &out)
{
    if (pos + n > s.size()) {
        return false;
    }
    out = 0;
    for (size_t i = 0; i < n; ++i) {
        char c = s[pos + i];
        if (c < '0' || c > '9') {
            return false;
        }
        out = out * 10 + (c - '0');
    }
    return true;
}

// Days from 1970-01-01 to a civil date (proleptic Gregorian).
int64_t days_from_civil(int64_t y, unsigned m, unsigned d)
{
    // Years are counted from March, which puts the leap day last. 1970-01-01 becomes year 1969,
    // era 4, yoe 369, doy 306 and doe 135080; 4 * 146097 + 135080 - 719468 is 0.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

} // namespace

std::optional<int64_t> parse_iso_utc(std::string_view s)
{
    int y, mo, d, h, mi, sec;
    // The size test must precede the fixed separator positions, which index s directly.
    if (!digits(s, 0, 4, y) || s.size() < 19 || s[4] != '-' || !digits(s, 5, 2, mo) || s[7] != '-' ||
        !digits(s, 8, 2, d) || (s[10] != 'T' && s[10] != 't' && s[10] != ' ') || !digits(s, 11, 2, h) ||
        s[13] != ':' || !digits(s, 14, 2, mi) || s[16] != ':' || !digits(s, 17, 2, sec)) {
        return std::nullopt;
    }
    static const int month_days[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month is checked before it indexes the table. Second 60 is accepted for leap seconds and
    // counts as the first second of the next minute.
    if (mo < 1 || mo > 12 || d < 1 || d > month_days[mo - 1] || h > 23 || mi > 59 || sec > 60) {
        return std::nullopt;
    }
    bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    if (mo == 2 && d == 29 && !leap) {
        return std::nullopt;
    }
    size_t pos = 19;
    int64_t frac_ms = 0;
    if (pos < s.size() && s[pos] == '.') {
        ++pos;
        size_t start = pos;
        // Digits beyond the third are consumed but add nothing, since scale reaches 0: ".5" gives
        // 500 and ".1239" gives 123.
        int64_t scale = 100;
        while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
            frac_ms += (s[pos] - '0') * scale;
            scale /= 10;
            ++pos;
        }
        if (pos == start) {
            return std::nullopt;
        }
    }
    int64_t offset_min = 0;
    if (pos < s.size() && (s[pos] == 'Z' || s[pos] == 'z')) {
        ++pos;
    } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
        int oh, om;
        if (!digits(s, pos + 1, 2, oh) || pos + 3 >= s.size() || s[pos + 3] != ':' ||
            !digits(s, pos + 4, 2, om) || oh > 23 || om > 59) {
            return std::nullopt;
        }
        // The sign says how far local time is ahead of UTC, so the offset is subtracted below:
        // 12:00+02:00 is 10:00Z.
        offset_min = (oh * 60 + om) * (s[pos] == '+' ? 1 : -1);
        pos += 6;
    } else {
        return std::nullopt; // a zone is required
    }
    // Trailing text, even a blank, rejects the whole value.
    if (pos != s.size()) {
        return std::nullopt;
    }
    int64_t days = days_from_civil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d));
    int64_t secs = days * 86400 + h * 3600 + mi * 60 + sec - offset_min * 60;
    return secs * 1000 + frac_ms;
}

std::string trim(std::string_view s)
{
    auto is_space = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
    };
    size_t b = 0;
    size_t e = s.size();
    while (b < e && is_space(s[b])) {
        ++b;
    }
    while (e > b && is_space(s[e - 1])) {
        --e;
    }
    return std::string(s.substr(b, e - b));
}

std::string collapse_spaces(std::string_view s)
{
    std::string out;
    bool pending = false;
    for (char c : s) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
            // A run is only remembered here and written before the next visible character, so
            // leading and trailing runs vanish: " a  b " becomes "a b".
            pending = !out.empty();
            continue;
        }
        if (pending) {
            out.push_back(' ');
            pending = false;
        }
        out.push_back(c);
    }
    return out;
}

std::string ascii_lower(std::string_view s)
{
    std::string out(s);
    for (char &c : out) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return out;
}

size_t utf8_length(std::string_view s)
{
    size_t n = 0;
    for (char c : s) {
        // Continuation bytes have the form 10xxxxxx; counting the others counts code points,
        // provided the input is valid UTF-8.
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) {
            ++n;
        }
    }
    return n;
}

std::string utf8_truncate(std::string_view s, size_t max_cp)
{
    size_t count = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
            // The cut happens only when one more code point starts, so text of exactly max_cp
            // comes back untouched. The dots come on top of the limit, and blanks at the cut go:
            // "ab cd" at 3 gives "ab...".
            if (count == max_cp) {
                return trim(s.substr(0, i)) + "...";
            }
            ++count;
        }
    }
    return std::string(s);
}

// Empty pieces are kept, so the result has one more piece than there are separators: "a,,b" gives
// three, and empty input gives one empty piece.
std::vector<std::string> split(std::string_view s, char sep)
{
    std::vector<std::string> out;
    size_t start = 0;
    while (true) {
        size_t pos = s.find(sep, start);
        if (pos == std::string_view::npos) {
            out.emplace_back(s.substr(start));
            return out;
        }
        out.emplace_back(s.substr(start, pos - start));
        start = pos + 1;
    }
}

bool starts_with_ci(std::string_view s, std::string_view prefix)
{
    return s.size() >= prefix.size() && ascii_lower(s.substr(0, prefix.size())) == ascii_lower(prefix);
}

// Both quote characters are replaced, so the result also fits inside a quoted attribute. Apply it
// once: a second pass turns "&lt;" into "&amp;lt;".
std::string html_escape(std::string_view s)
{
    std::string out;
    out.reserve(s.size());
    for (char c : s) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&#39;";
            break;
        default:
            out.push_back(c);
        }
    }
    return out;
}

namespace {

// Length of the well-formed UTF-8 sequence at s[i] and its code point; 0 when it is not one.
size_t utf8_sequence(std::string_view s, size_t i, uint32_t &cp)
{
    const auto b0 = static_cast<unsigned char>(s[i]);
    // Lead bytes 0xC0 and 0xC1 are left out because they could only start overlong two-byte forms,
    // which is why the later overlong test covers just lengths 3 and 4.
    size_t len = b0 >= 0xC2 && b0 <= 0xDF   ? 2
                 : b0 >= 0xE0 && b0 <= 0xEF ? 3
                 : b0 >= 0xF0 && b0 <= 0xF4 ? 4
                                            : 0;
    if (len == 0 || i + len > s.size()) {
        return 0;
    }
    cp = b0 & (len == 2 ? 0x1F : len == 3 ? 0x0F : 0x07);
    for (size_t k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80) {
            return 0;
        }
        // Each continuation byte adds six bits: E2 82 AC goes from 0x2 through 0x82 to 0x20AC. cp
        // may be written even when the result is 0, so test the length first.
        cp = (cp << 6) | (b & 0x3F);
    }
    const bool overlong = (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000);
    return overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF) ? 0 : len;
}

bool shown_as_is(uint32_t cp)
{
    return !(cp >= 0x80 && cp <= 0x9F) && cp != 0x2028 && cp != 0x2029 && !(cp >= 0x202A && cp <= 0x202E) &&
           !(cp >= 0x2066 && cp <= 0x2069);
}

} // namespace

std::string log_field(std::string_view s)
{
    static const char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(s.size());
    auto escape = [&out](unsigned char b) {
        out += "\\x";
        out.push_back(hex[b >> 4]);
        out.push_back(hex[b & 15]);
    };
    for (size_t i = 0; i < s.size();) {
        const auto b = static_cast<unsigned char>(s[i]);
        // The backslash is escaped too, so a literal "\x0a" in the input cannot be mistaken for an
        // escaped newline.
        if (b > 0x20 && b < 0x7F && b != '\\') {
            out.push_back(static_cast<char>(b));
            ++i;
            continue;
        }
        uint32_t cp = 0;
        size_t len = b >= 0x80 ? utf8_sequence(s, i, cp) : 0;
        if (len > 0 && shown_as_is(cp)) {
            out.append(s.substr(i, len));
            i += len;
            continue;
        }
        // A well-formed but unwanted character has all its bytes escaped, as U+2028 becomes
        // \xe2\x80\xa8. When len is 0 just one byte is escaped and decoding resumes at the next,
        // so valid text after a broken byte survives.
        for (size_t k = 0; k < std::max<size_t>(len, 1); ++k) {
            escape(static_cast<unsigned char>(s[i + k]));
        }
        i += std::max<size_t>(len, 1);
    }
    return out;
}

} // namespace zorva
