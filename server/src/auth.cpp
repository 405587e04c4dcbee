/*
 * Makes and checks sign-in codes, access tokens and password hashes, and tidies the names and
 * addresses people enter. Codes and tokens are random and hashed with plain SHA-256, while
 * passwords go through salted PBKDF2. A password's stored text carries its own iteration count and
 * salt, so verify_password can repeat the computation from that text alone. The functions share no
 * changing state.
 */
#include "auth.h"

#include "util.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <charconv>
#include <stdexcept>

namespace zorva::auth {

std::string new_sign_in_code()
{
    return random_from_alphabet(kCodeAlphabet, kCodeLength);
}

// Lower-case letters, 0 and 1 are outside the alphabet, so typed text has to go through
// normalize_code first.
bool is_sign_in_code(std::string_view code)
{
    if (code.size() != kCodeLength) {
        return false;
    }
    for (char c : code) {
        if (kCodeAlphabet.find(c) == std::string_view::npos) {
            return false;
        }
    }
    return true;
}

std::string normalize_code(std::string_view typed)
{
    std::string out = trim(typed);
    for (char &c : out) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return out;
}

std::string new_access_token()
{
    return base64url(random_bytes(32));
}

// There is no salt, so equal secrets give equal hashes and a stored one can be found by
// comparison.
std::string secret_hash(std::string_view secret)
{
    return sha256_hex(secret);
}

std::optional<std::string> bearer_token(std::string_view header)
{
    constexpr std::string_view prefix = "Bearer ";
    // The scheme is matched with its exact case and one space: "bearer x" gives nullopt.
    if (header.size() <= prefix.size() || header.substr(0, prefix.size()) != prefix) {
        return std::nullopt;
    }
    std::string token = trim(header.substr(prefix.size()));
    if (token.empty() || token.size() > 256) {
        return std::nullopt;
    }
    return token;
}

namespace {

std::string pbkdf2(std::string_view password, std::string_view salt, int iterations)
{
    unsigned char out[32];
    if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                          reinterpret_cast<const unsigned char *>(salt.data()), static_cast<int>(salt.size()),
                          iterations, EVP_sha256(), sizeof out, out) != 1) {
        throw std::runtime_error("PBKDF2 failed");
    }
    return std::string(reinterpret_cast<const char *>(out), sizeof out);
}

std::optional<std::string> from_hex(std::string_view hex)
{
    if (hex.size() % 2 != 0) {
        return std::nullopt;
    }
    std::string out;
    for (size_t i = 0; i < hex.size(); i += 2) {
        unsigned v = 0;
        auto res = std::from_chars(hex.data() + i, hex.data() + i + 2, v, 16);
        // Both digits must be consumed; without the pointer test "4g" would be read as 4.
        if (res.ec != std::errc() || res.ptr != hex.data() + i + 2) {
            return std::nullopt;
        }
        out.push_back(static_cast<char>(v));
    }
    return out;
}

} // namespace

std::string hash_password(std::string_view password, int iterations)
{
    // A fresh salt per call gives the same password a different stored text each time.
    std::string salt = random_bytes(16);
    return "pbkdf2-sha256$" + std::to_string(iterations) + "$" + to_hex(salt) + "$" +
           to_hex(pbkdf2(password, salt, iterations));
}

bool verify_password(std::string_view password, std::string_view stored)
{
    auto parts = split(stored, '$');
    if (parts.size() != 4 || parts[0] != "pbkdf2-sha256") {
        return false;
    }
    int iterations = 0;
    auto res = std::from_chars(parts[1].data(), parts[1].data() + parts[1].size(), iterations);
    // The count decides how long the check runs, so a damaged stored value must not demand an
    // endless computation.
    if (res.ec != std::errc() || iterations < 1 || iterations > 10000000) {
        return false;
    }
    auto salt = from_hex(parts[2]);
    auto expected = from_hex(parts[3]);
    // The comparison below reads 32 bytes from both sides, so a shorter stored hash has to be
    // refused here.
    if (!salt || !expected || expected->size() != 32) {
        return false;
    }
    std::string actual = pbkdf2(password, *salt, iterations);
    return CRYPTO_memcmp(actual.data(), expected->data(), actual.size()) == 0;
}

std::optional<std::string> normalize_display_name(std::string_view text)
{
    std::string name = collapse_spaces(text);
    // The limit counts code points after blanks were collapsed, not bytes.
    if (name.empty() || utf8_length(name) > 100) {
        return std::nullopt;
    }
    return name;
}

// The local part "front.desk+2" gives "Front Desk 2". A separator only marks that a word starts;
// the blank is written with the next character, so runs of separators give one blank, and leading
// or trailing ones give none.
std::string name_from_email(std::string_view email)
{
    std::string_view local = email.substr(0, email.find('@'));
    std::string out;
    bool word_start = true;
    for (char c : local) {
        if (c == '.' || c == '_' || c == '-' || c == '+') {
            word_start = true;
            continue;
        }
        if (word_start && !out.empty()) {
            out.push_back(' ');
        }
        if (word_start && c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
        word_start = false;
        out.push_back(c);
    }
    // Reached when the local part is empty or made of separators alone.
    if (out.empty()) {
        out = "User";
    }
    return utf8_truncate(out, 100);
}

std::optional<std::string> normalize_email(std::string_view text)
{
    std::string email = ascii_lower(trim(text));
    if (email.size() < 3 || email.size() > 254) {
        return std::nullopt;
    }
    size_t at = email.find('@');
    if (at == std::string::npos || at == 0 || at + 1 >= email.size() ||
        email.find('@', at + 1) != std::string::npos) {
        return std::nullopt;
    }
    for (char c : email) {
        auto b = static_cast<unsigned char>(c);
        // Refuses control characters, blanks and the marks that delimit addresses in a list; bytes
        // above 0x7F pass.
        if (b <= 0x20 || b == 0x7F || c == '<' || c == '>' || c == '"' || c == ',' || c == ';') {
            return std::nullopt;
        }
    }
    std::string_view domain = std::string_view(email).substr(at + 1);
    size_t dot = domain.find('.');
    // "b.c" passes as a domain, while "b", ".c" and "b." are refused.
    if (dot == std::string_view::npos || dot == 0 || domain.back() == '.') {
        return std::nullopt;
    }
    return email;
}

} // namespace zorva::auth
