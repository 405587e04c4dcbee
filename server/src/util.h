// Small helpers shared by the modules: randomness, hashing, time stamps and text.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace zorva {

// Milliseconds since the Unix epoch. The service reads time only through a Clock so tests can move it.
using Clock = std::function<int64_t()>;
int64_t system_now_ms();

// Cryptographically strong random bytes (OpenSSL). Throws std::runtime_error if the generator fails.
std::string random_bytes(size_t n);
// n random characters drawn uniformly from alphabet (rejection sampling, no modulo bias).
std::string random_from_alphabet(std::string_view alphabet, size_t n);

std::string to_hex(std::string_view bytes);
std::string base64url(std::string_view bytes);
std::string sha256_hex(std::string_view data);

// ISO-8601 UTC text with milliseconds, e.g. 2026-12-21T22:59:59.000Z.
std::string iso_utc(int64_t ms);
// Parses YYYY-MM-DDTHH:MM:SS[.fraction](Z|+HH:MM|-HH:MM); nullopt for anything else.
std::optional<int64_t> parse_iso_utc(std::string_view text);

std::string trim(std::string_view s);
// Trims and joins runs of white space into one blank.
std::string collapse_spaces(std::string_view s);
std::string ascii_lower(std::string_view s);
size_t utf8_length(std::string_view s);
// Cuts to at most max_cp code points on a code-point boundary, adding "..." when cut.
std::string utf8_truncate(std::string_view s, size_t max_cp);
std::vector<std::string> split(std::string_view s, char sep);
bool starts_with_ci(std::string_view s, std::string_view prefix);
std::string html_escape(std::string_view s);
// Text for one field of a log line: printable UTF-8 stays, while control characters (C0, DEL, C1),
// blanks, line and paragraph separators, bidirectional overrides, invalid UTF-8 and the backslash
// become \xNN per byte, so a request cannot forge a line, split a field or drive the terminal.
std::string log_field(std::string_view s);

} // namespace zorva
