#include "guard/guard.h"

#include <array>
#include <cstddef>

namespace stashwell {

namespace {

// Longer copies are never refused: real secrets are short, and the guard
// must stay cheap on huge clipboard contents.
constexpr std::size_t k_max_bytes = 16384;

// ---- UTF-8 white space ------------------------------------------------------
// A tiny decoder kept local so the guard stands on its own. Invalid bytes
// decode as one replacement character each, which is never white space, so a
// malformed text is simply not trimmed there.

constexpr char32_t k_replacement = 0xFFFD;

struct Decoded {
    char32_t code_point;
    std::size_t length;
};

bool is_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

Decoded decode_at(std::string_view s, std::size_t i) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) return {b0, 1};
    // Sequence length, payload bits of the lead byte, smallest code point
    // that needs this many bytes.
    struct Lead {
        std::size_t length;
        char32_t bits;
        char32_t smallest;
    };
    Lead lead{};
    if ((b0 & 0xE0) == 0xC0)
        lead = {2, char32_t{b0} & 0x1F, 0x80};
    else if ((b0 & 0xF0) == 0xE0)
        lead = {3, char32_t{b0} & 0x0F, 0x800};
    else if ((b0 & 0xF8) == 0xF0)
        lead = {4, char32_t{b0} & 0x07, 0x10000};
    else
        return {k_replacement, 1};
    const std::size_t length = lead.length;
    char32_t cp = lead.bits;
    const char32_t smallest = lead.smallest;
    if (s.size() - i < length) return {k_replacement, 1};
    for (std::size_t k = 1; k < length; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if (!is_continuation(b)) return {k_replacement, 1};
        cp = (cp << 6) | (b & 0x3F);
    }
    // Overlong forms (a space spelled in two bytes, say) are not characters.
    if (cp < smallest || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {k_replacement, 1};
    return {cp, length};
}

// The character that ends at `end`, not reaching before `floor`.
Decoded decode_before(std::string_view s, std::size_t floor, std::size_t end) {
    std::size_t start = end - 1;
    while (start > floor && end - start < 4 && is_continuation(static_cast<unsigned char>(s[start]))) --start;
    const Decoded d = decode_at(s, start);
    if (start + d.length == end) return d;
    return {k_replacement, 1};
}

// The Unicode White_Space property: 25 code points.
bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

std::string_view trim_white_space(std::string_view s) {
    std::size_t begin = 0;
    while (begin < s.size()) {
        const Decoded d = decode_at(s, begin);
        if (!is_white_space(d.code_point)) break;
        begin += d.length;
    }
    std::size_t end = s.size();
    while (end > begin) {
        const Decoded d = decode_before(s, begin, end);
        if (!is_white_space(d.code_point)) break;
        end -= d.length;
    }
    return s.substr(begin, end - begin);
}

bool contains_white_space(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        const Decoded d = decode_at(s, i);
        if (is_white_space(d.code_point)) return true;
        i += d.length;
    }
    return false;
}

// ---- ASCII classes ----------------------------------------------------------

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// ---- The rules --------------------------------------------------------------

bool is_pem_private_key(std::string_view t) {
    // Every PEM private-key label ends in "PRIVATE KEY" (PKCS#1, PKCS#8,
    // encrypted PKCS#8, EC, OpenSSH); certificates and public keys do not.
    return t.starts_with("-----BEGIN ") && t.find("PRIVATE KEY-----") != std::string_view::npos;
}

bool is_putty_key(std::string_view t) { return t.starts_with("PuTTY-User-Key-File-"); }

// Digits in groups separated by single spaces or hyphens, 13 to 19 digits,
// not one repeated digit, passing Luhn. One pass from the right, where Luhn
// starts, so no digit list is needed.
bool is_card_number(std::string_view t) {
    if (t.front() == ' ' || t.front() == '-' || t.back() == ' ' || t.back() == '-') return false;
    int digits = 0;
    int sum = 0;
    char first = 0;
    bool all_same = true;
    char previous = 0;
    for (std::size_t i = t.size(); i-- > 0;) {
        const char c = t[i];
        if (c == ' ' || c == '-') {
            if (c == previous) return false;
            previous = c;
            continue;
        }
        if (!is_digit(c)) return false;
        previous = c;
        if (++digits > 19) return false;
        int value = c - '0';
        if (digits % 2 == 0) {
            value *= 2;
            if (value > 9) value -= 9;
        }
        sum += value;
        if (digits == 1)
            first = c;
        else if (c != first)
            all_same = false;
    }
    return digits >= 13 && !all_same && sum % 10 == 0;
}

// The published prefixes of well-known credentials, tried in this order.
constexpr std::array<std::string_view, 22> k_access_key_prefixes = {
    "sk-ant-",     // Anthropic API key
    "sk-proj-",    // OpenAI project API key
    "sk_live_",    // Stripe live secret key
    "rk_live_",    // Stripe live restricted key
    "sk_test_",    // Stripe test secret key
    "ghp_",        // GitHub personal access token (classic)
    "gho_",        // GitHub OAuth access token
    "ghs_",        // GitHub app installation token
    "ghu_",        // GitHub app user-to-server token
    "github_pat_", // GitHub fine-grained personal access token
    "glpat-",      // GitLab personal access token
    "xoxb-",       // Slack bot token
    "xoxp-",       // Slack user token
    "xoxa-",       // Slack workspace-app token
    "AKIA",        // AWS long-term access key id
    "ASIA",        // AWS temporary (STS) access key id
    "AIza",        // Google API key
    "npm_",        // npm access token
    "pypi-",       // PyPI API token
    "SG.",         // SendGrid API key
    "shpat_",      // Shopify admin API access token
    "dop_v1_",     // DigitalOcean personal access token
};

// Short remainders are too likely to be ordinary words after a prefix.
constexpr std::size_t k_min_key_rest = 16;

bool is_key_character(char c) { return is_letter(c) || is_digit(c) || c == '-' || c == '.' || c == '_'; }

bool is_access_key(std::string_view t) {
    if (contains_white_space(t)) return false;
    for (const std::string_view prefix : k_access_key_prefixes) {
        if (!t.starts_with(prefix)) continue;
        const std::string_view rest = t.substr(prefix.size());
        if (rest.size() < k_min_key_rest) continue;
        bool ok = true;
        for (const char c : rest) ok = ok && is_key_character(c);
        if (ok) return true;
    }
    return false;
}

// An IBAN as people write it: spaces between groups allowed (nothing else is
// removed), 15 to 34 letters and digits, a two-letter country, two check
// digits, and the MOD 97-10 check of the rearranged string giving 1. The
// first four characters go last in that check, so they are held back and fed
// after the rest; nothing else is stored.
bool is_iban(std::string_view t) {
    std::array<char, 4> head{};
    std::size_t length = 0;
    unsigned remainder = 0;
    const auto feed = [&remainder](char c) {
        if (is_digit(c)) {
            remainder = (10 * remainder + static_cast<unsigned>(c - '0')) % 97;
        } else {
            const char upper = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
            remainder = (100 * remainder + 10 + static_cast<unsigned>(upper - 'A')) % 97;
        }
    };
    for (const char c : t) {
        if (c == ' ') continue;
        if (!is_letter(c) && !is_digit(c)) return false;
        if (length < 2 && !is_letter(c)) return false;
        if ((length == 2 || length == 3) && !is_digit(c)) return false;
        if (length < 4)
            head[length] = c;
        else
            feed(c);
        if (++length > 34) return false;
    }
    if (length < 15) return false;
    for (const char c : head) feed(c);
    return remainder == 1;
}

}  // namespace

std::optional<GuardKind> guard_test(std::string_view text, bool iban_on) {
    const std::string_view t = trim_white_space(text);
    if (t.empty() || t.size() > k_max_bytes) return std::nullopt;
    if (is_pem_private_key(t) || is_putty_key(t)) return GuardKind::private_key;
    if (is_card_number(t)) return GuardKind::card;
    if (is_access_key(t)) return GuardKind::api_key;
    if (iban_on && is_iban(t)) return GuardKind::iban;
    return std::nullopt;
}

}  // namespace stashwell
