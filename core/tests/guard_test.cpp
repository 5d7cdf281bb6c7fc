#include "guard/guard.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace stashwell {
namespace {

using Kind = std::optional<GuardKind>;
constexpr Kind k_none = std::nullopt;

struct Case {
    const char* name;
    std::string text;
    Kind expected;
    bool iban_on = false;
};

void check_all(const std::vector<Case>& cases) {
    for (const auto& c : cases) EXPECT_EQ(guard_test(c.text, c.iban_on), c.expected) << c.name;
}

std::string utf8(char32_t c) {
    std::string out;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
    return out;
}

const std::string k_pem_body =
    "MIIEvQIBADANBgkqhkiG9w0BAQEFAASCBKcwggSjAgEAAoIBAQC7VJTUt9Us8cKj\n"
    "MzEfYyjiWA4R4/M2bS1GB4t7NXp98C3SC6dVMvDuictGeurT8jNbvJZHtCSuYEvu\n";

std::string pem(const std::string& label) {
    return "-----BEGIN " + label + "-----\n" + k_pem_body + "-----END " + label + "-----";
}

TEST(GuardTest, CardNumbers) {
    check_all({
        {"grouped by spaces", "4111 1111 1111 1111", GuardKind::card},
        {"grouped by hyphens", "4111-1111-1111-1111", GuardKind::card},
        {"ungrouped", "4111111111111111", GuardKind::card},
        {"mastercard", "5555 5555 5555 4444", GuardKind::card},
        {"amex grouping", "3782 822463 10005", GuardKind::card},
        {"space next to hyphen", "4111 -1111- 1111 1111", GuardKind::card},
        {"wrong last digit", "4111 1111 1111 1112", k_none},
        {"surrounding white space", "  4111 1111 1111 1111\r\n", GuardKind::card},
        {"followed by a word", "4111 1111 1111 1111 thanks", k_none},
        {"sixteen eights pass Luhn", "8888 8888 8888 8888", k_none},
        {"sixteen zeros pass Luhn", "0000000000000000", k_none},
        {"12 digits, Luhn valid", "411111111117", k_none},
        {"13 digits", "4111111111119", GuardKind::card},
        {"19 digits", "4111111111111111110", GuardKind::card},
        {"20 digits, Luhn valid", "41111111111111111115", k_none},
        {"double space", "4111  1111 1111 1111", k_none},
        {"double hyphen", "4111--1111-1111-1111", k_none},
        {"leading hyphen", "-4111 1111 1111 1111", k_none},
        {"trailing hyphen", "4111-1111-1111-1111-", k_none},
        {"dots are no separator", "4111.1111.1111.1111", k_none},
        {"tab is no separator", "4111\t1111\t1111\t1111", k_none},
    });
}

TEST(GuardTest, PrivateKeys) {
    check_all({
        {"pkcs8 in blank lines", "\n\n" + pem("PRIVATE KEY") + "\n\n", GuardKind::private_key},
        {"pkcs1", pem("RSA PRIVATE KEY"), GuardKind::private_key},
        {"encrypted pkcs8", pem("ENCRYPTED PRIVATE KEY"), GuardKind::private_key},
        {"ec", pem("EC PRIVATE KEY"), GuardKind::private_key},
        {"openssh", pem("OPENSSH PRIVATE KEY"), GuardKind::private_key},
        {"sentence in front", "Here is the key:\n" + pem("PRIVATE KEY"), k_none},
        {"certificate", pem("CERTIFICATE"), k_none},
        {"public key", pem("PUBLIC KEY"), k_none},
        {"lower-case begin", "-----begin private key-----\n" + k_pem_body, k_none},
        {"four hyphens", "----BEGIN PRIVATE KEY-----\n" + k_pem_body, k_none},
        {"putty v3", "PuTTY-User-Key-File-3: ssh-ed25519\nEncryption: none\nComment: laptop\n",
         GuardKind::private_key},
        {"putty v2", "PuTTY-User-Key-File-2: ssh-rsa", GuardKind::private_key},
        {"putty tag without its hyphen", "PuTTY-User-Key-File: ssh-rsa", k_none},
        {"putty tag mid-text", "see PuTTY-User-Key-File-3: ssh-rsa", k_none},
    });
}

TEST(GuardTest, EveryAccessKeyPrefixNeedsSixteenKeyCharacters) {
    const std::vector<std::string> prefixes = {
        "sk-ant-", "sk-proj-", "sk_live_", "rk_live_", "sk_test_", "ghp_",   "gho_",    "ghs_",
        "ghu_",    "github_pat_", "glpat-", "xoxb-",   "xoxp-",    "xoxa-",  "AKIA",    "ASIA",
        "AIza",    "npm_",     "pypi-",    "SG.",      "shpat_",   "dop_v1_",
    };
    const std::string rest16 = "aZ09-._bcdEFGH12";  // every kind of allowed character
    const std::string rest15 = rest16.substr(0, 15);
    for (const auto& prefix : prefixes) {
        check_all({
            {"16 after the prefix", prefix + rest16, GuardKind::api_key},
            {"15 after the prefix", prefix + rest15, k_none},
            {"trimmed", "\t" + prefix + rest16 + "\n", GuardKind::api_key},
            {"a slash in the rest", prefix + rest16 + "/x", k_none},
            {"non-ascii in the rest", prefix + rest16 + "\xC3\xA9", k_none},
            {"inside a sentence", "my token is " + prefix + rest16, k_none},
            {"then a sentence", prefix + rest16 + " is my token", k_none},
        });
        if (HasFailure()) {
            ADD_FAILURE() << "prefix " << prefix;
            return;
        }
    }
}

TEST(GuardTest, AccessKeyPrefixesAreCaseSensitive) {
    check_all({
        {"aws documentation example", "AKIAIOSFODNN7EXAMPLE", GuardKind::api_key},
        {"lower-case aws", "akiaIOSFODNN7EXAMPLE", k_none},
        {"lower-case google", "aizaSyA-1234567890abcdefgh", k_none},
        {"upper-case github", "GHP_aZ09-._bcdEFGH12", k_none},
    });
}

TEST(GuardTest, IbanOnlyWhenOptedIn) {
    const std::string gb = "GB82 WEST 1234 5698 7654 32";
    check_all({
        {"off, grouped", gb, k_none, false},
        {"off, compact", "GB82WEST12345698765432", k_none, false},
        {"on, grouped", gb, GuardKind::iban, true},
        {"on, compact", "GB82WEST12345698765432", GuardKind::iban, true},
        {"on, german", "DE89 3704 0044 0532 0130 00", GuardKind::iban, true},
        {"on, lower case", "gb82 west 1234 5698 7654 32", GuardKind::iban, true},
        {"on, trimmed", "\n " + gb + " \n", GuardKind::iban, true},
        {"on, grouped by tabs", "GB82\tWEST\t1234\t5698\t7654\t32", k_none, true},
        {"on, grouped by no-break spaces", "GB82\xC2\xA0WEST\xC2\xA0" "12345698765432", k_none, true},
        {"on, grouped by hyphens", "GB82-WEST-1234-5698-7654-32", k_none, true},
        {"on, wrong check digits", "GB83 WEST 1234 5698 7654 32", k_none, true},
        {"on, 15 characters", "NO93 8601 1117 947", GuardKind::iban, true},
        {"on, 34 characters", "XK71" + std::string(30, '1'), GuardKind::iban, true},
        {"on, 14 characters, check holds", "XK821111111111", k_none, true},
        {"on, 35 characters, check holds", "XK07" + std::string(31, '1'), k_none, true},
    });
}

TEST(GuardTest, TrimsExactlyTheUnicodeWhiteSpace) {
    const std::string card = "4111 1111 1111 1111";
    const std::vector<char32_t> white = {0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,
                                         0xA0,   0x1680, 0x2000, 0x2001, 0x2002, 0x2003, 0x2004,
                                         0x2005, 0x2006, 0x2007, 0x2008, 0x2009, 0x200A, 0x2028,
                                         0x2029, 0x202F, 0x205F, 0x3000};
    for (const char32_t c : white)
        EXPECT_EQ(guard_test(utf8(c) + card + utf8(c) + utf8(c), false), GuardKind::card)
            << "U+" << std::hex << static_cast<unsigned>(c);
    // Characters that look blank but are not white space stay, and so the
    // copy is not a bare card number.
    for (const char32_t c : std::vector<char32_t>{0x200B, 0x180E, 0xFEFF, 0x2060})
        EXPECT_EQ(guard_test(card + utf8(c), false), k_none) << "U+" << std::hex << static_cast<unsigned>(c);
    check_all({
        {"overlong space is not a space", "\xC0\xA0" + card, k_none},
        {"stray byte after the number", card + "\x80", k_none},
        {"truncated sequence after the number", card + " \xE3\x80", k_none},
        {"empty", "", k_none},
        {"white space only", " \t\r\n\xE3\x80\x80", k_none},
    });
}

TEST(GuardTest, TrimmedCopiesOverSixteenKibibytesAreNeverRefused) {
    const std::string key = pem("PRIVATE KEY") + "\n";
    const auto padded_to = [&](std::size_t size) { return key + std::string(size - key.size(), 'A'); };
    const std::string margin(20000, ' ');
    check_all({
        {"exactly 16384 bytes", padded_to(16384), GuardKind::private_key},
        {"16385 bytes", padded_to(16385), k_none},
        {"16384 bytes inside long white space", margin + padded_to(16384) + margin, GuardKind::private_key},
    });
}

}  // namespace
}  // namespace stashwell
