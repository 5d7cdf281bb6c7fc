/*
 * Maps a key name to its virtual-key code: letters, digits, numpad digits and F1 to F24 by
 * arithmetic on their name, every other key through a lookup table.
 */
#include "window/key_codes.h"

#include <array>
#include <string>
#include <utility>

namespace stashwell {

namespace {

struct Named {
    std::string_view code;
    uint16_t vk;
};

// Keys other than letters, digits and function keys, which follow patterns.
constexpr std::array k_named = std::to_array<Named>({
    {"Backquote", 0xC0},    {"Minus", 0xBD},        {"Equal", 0xBB},         {"BracketLeft", 0xDB},
    {"BracketRight", 0xDD}, {"Backslash", 0xDC},    {"Semicolon", 0xBA},     {"Quote", 0xDE},
    {"Comma", 0xBC},        {"Period", 0xBE},       {"Slash", 0xBF},         {"IntlBackslash", 0xE2},
    {"Space", 0x20},        {"Enter", 0x0D},        {"Tab", 0x09},           {"Escape", 0x1B},
    {"Backspace", 0x08},    {"Delete", 0x2E},       {"Insert", 0x2D},        {"Home", 0x24},
    {"End", 0x23},          {"PageUp", 0x21},       {"PageDown", 0x22},      {"ArrowUp", 0x26},
    {"ArrowDown", 0x28},    {"ArrowLeft", 0x25},    {"ArrowRight", 0x27},    {"PrintScreen", 0x2C},
    {"ScrollLock", 0x91},   {"Pause", 0x13},        {"ContextMenu", 0x5D},   {"NumpadAdd", 0x6B},
    {"NumpadSubtract", 0x6D}, {"NumpadMultiply", 0x6A}, {"NumpadDivide", 0x6F}, {"NumpadDecimal", 0x6E},
    {"NumpadEnter", 0x0D},
});

// "Digit7" -> 7, "F12" -> 12; nothing when the rest is not a small number.
std::optional<int> number_after(std::string_view code, std::string_view prefix) {
    // Only one or two characters may follow the prefix, so "F" alone and "F123" both give nothing.
    if (!code.starts_with(prefix) || code.size() == prefix.size() || code.size() > prefix.size() + 2)
        return std::nullopt;
    int n = 0;
    for (char c : code.substr(prefix.size())) {
        if (c < '0' || c > '9') return std::nullopt;
        n = n * 10 + (c - '0');
    }
    // A two-digit number may not begin with zero, so each number has one spelling; a single "0"
    // still passes, as in "Digit0".
    if (code.size() == prefix.size() + 2 && code[prefix.size()] == '0') return std::nullopt;  // "F01"
    return n;
}

}  // namespace

std::optional<uint16_t> virtual_key_of(std::string_view code) {
    // A letter key's code is its upper-case ASCII character, e.g. "KeyQ" gives 'Q', which is 0x51.
    if (code.size() == 4 && code.starts_with("Key") && code[3] >= 'A' && code[3] <= 'Z')
        return static_cast<uint16_t>(code[3]);
    if (auto d = number_after(code, "Digit"); d && *d <= 9) return static_cast<uint16_t>('0' + *d);
    if (auto n = number_after(code, "Numpad"); n && *n <= 9) return static_cast<uint16_t>(0x60 + *n);
    // F1 maps to 0x70 and each later key one higher: "F12" gives 0x70 + 11 = 0x7B.
    if (auto f = number_after(code, "F"); f && *f >= 1 && *f <= 24) return static_cast<uint16_t>(0x70 + *f - 1);
    // The first matching name wins; "Enter" and "NumpadEnter" share one code, so the two keys
    // cannot be told apart.
    for (const auto& named : k_named)
        if (named.code == code) return named.vk;
    return std::nullopt;
}

}  // namespace stashwell
