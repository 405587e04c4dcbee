// Secrets of the service: one-time sign-in codes, access tokens, link passwords, and the rules for names
// and e-mail addresses that the sign-in page accepts.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zorva::auth {

inline constexpr std::string_view kCodeAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ23456789";
inline constexpr size_t kCodeLength = 8;
inline constexpr int64_t kCodeTtlMs = 10 * 60 * 1000;
inline constexpr int kPasswordIterations = 210000;

// Eight characters of A-Z and 2-9.
std::string new_sign_in_code();
bool is_sign_in_code(std::string_view code);
// Trims and upper-cases what a person typed.
std::string normalize_code(std::string_view typed);

// 256 random bits, base64url without padding (43 characters).
std::string new_access_token();
// What the database keeps instead of a token or a code: its SHA-256, in hex.
std::string secret_hash(std::string_view secret);
// The token of an "Authorization: Bearer <token>" header, nullopt for any other shape.
std::optional<std::string> bearer_token(std::string_view header);

// PBKDF2-HMAC-SHA256 with a 16-byte random salt: "pbkdf2-sha256$<iterations>$<salt hex>$<hash hex>".
std::string hash_password(std::string_view password, int iterations = kPasswordIterations);
// Constant-time comparison against a value made by hash_password; false for a malformed stored value.
bool verify_password(std::string_view password, std::string_view stored);

// A display name: trimmed, blanks collapsed; nullopt when empty or longer than 100 code points.
std::optional<std::string> normalize_display_name(std::string_view text);
// The name guessed from an address: the local part split at . _ - + and each word capitalised.
std::string name_from_email(std::string_view email);
// Lower-cased, trimmed address when it looks like one (one @, text on both sides, a dot in the domain).
std::optional<std::string> normalize_email(std::string_view text);

} // namespace zorva::auth
