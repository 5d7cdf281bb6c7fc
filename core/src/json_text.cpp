#include "json_text.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_set>

namespace stashwell {

namespace {

using Object = Json::object_t;
using Members = Object::Container;  // the ordered map's vector of pairs
using Array = Json::array_t;

// What one value is taken to cost in memory: its slot (counted twice, for
// the spare capacity a growing vector keeps), the block nlohmann allocates
// for a string, array or object, and the bytes of a long string. Only a
// rough bound is needed: enough to refuse texts made of many tiny values.
constexpr std::size_t k_slot_cost = 2 * sizeof(Json);
constexpr std::size_t k_member_cost = 2 * sizeof(Members::value_type);
constexpr std::size_t k_block_cost = 48;
constexpr std::size_t k_allowance = std::size_t{16} << 20;

std::string too_deep() {
    std::string text = "JSON nested deeper than ";
    text += std::to_string(k_json_max_depth);
    text += " levels";
    return text;
}

std::size_t string_cost(std::size_t length) { return length > 15 ? length + 1 + 16 : 0; }

// Duplicate keys of a large object are found through a hash set of member
// positions; small objects are simply scanned.
constexpr std::size_t k_index_from = 16;

struct KeyHash {
    const Members* members;
    std::size_t operator()(std::size_t i) const { return std::hash<std::string_view>{}((*members)[i].first); }
};
struct KeyEqual {
    const Members* members;
    bool operator()(std::size_t a, std::size_t b) const { return (*members)[a].first == (*members)[b].first; }
};
using KeyIndex = std::unordered_set<std::size_t, KeyHash, KeyEqual>;

struct Frame {
    Json* container;
    bool is_object;
    std::unique_ptr<KeyIndex> index;
};

class Parser {
public:
    explicit Parser(std::string_view text)
        : text_(text), budget_(3 * text.size() + k_allowance) {}

    std::expected<Json, JsonTextError> run() {
        Json root;
        Json* slot = &root;
        for (;;) {
            // A value goes into `slot`.
            if (!value(slot)) return fail();
            // Then close every container that ends here and find the next slot.
            for (;;) {
                if (stack_.empty()) {
                    skip_space();
                    if (pos_ != text_.size()) return fail("text after the value", pos_);
                    return root;
                }
                skip_space();
                Frame& top = stack_.back();
                const char close = top.is_object ? '}' : ']';
                if (at(close)) {
                    ++pos_;
                    stack_.pop_back();
                    continue;
                }
                if (!at(',')) return fail(top.is_object ? "expected `,` or `}`" : "expected `,` or `]`", pos_);
                ++pos_;
                slot = top.is_object ? member(top) : element(top);
                if (!slot) return fail();
                break;
            }
        }
    }

private:
    bool at(char c) const { return pos_ < text_.size() && text_[pos_] == c; }

    void skip_space() {
        while (pos_ < text_.size()) {
            const char c = text_[pos_];
            if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return;
            ++pos_;
        }
    }

    std::expected<Json, JsonTextError> fail() { return std::unexpected(std::move(error_)); }
    std::expected<Json, JsonTextError> fail(std::string what, std::size_t at_byte) {
        set_error(std::move(what), at_byte);
        return fail();
    }
    bool set_error(std::string what, std::size_t at_byte) {
        error_.message = std::move(what);
        error_.message += " at byte ";
        error_.message += std::to_string(at_byte);
        error_.path = path();
        return false;
    }

    // The keys and positions of the open containers' current members; for
    // a duplicate key the innermost object's last member is left out.
    std::vector<std::string> path(bool innermost_member = true) const {
        std::vector<std::string> out;
        for (const Frame& frame : stack_) {
            if (!innermost_member && &frame == &stack_.back()) break;
            if (frame.is_object) {
                const auto& members = frame.container->get_ref<const Object&>();
                if (!members.empty()) out.push_back(members.back().first);
            } else {
                const auto& elements = frame.container->get_ref<const Array&>();
                if (!elements.empty()) {
                    // Appended, not `"[" + std::to_string(...)`: GCC 12 warns
                    // wrongly on that form (-Wrestrict, GCC bug 105651).
                    std::string position = "[";
                    position += std::to_string(elements.size() - 1);
                    position += ']';
                    out.push_back(std::move(position));
                }
            }
        }
        return out;
    }

    bool spend(std::size_t cost, std::size_t at_byte) {
        if (cost <= budget_) {
            budget_ -= cost;
            return true;
        }
        return set_error("JSON text too large to hold in memory", at_byte);
    }

    // Reads one value into `slot`. Containers are opened (pushed) in a loop
    // rather than by recursion, down to the first scalar or empty container;
    // the caller's loop goes on from there.
    bool value(Json* slot) {
        for (;;) {
            skip_space();
            if (pos_ >= text_.size()) return set_error("unexpected end of text", pos_);
            const std::size_t start = pos_;
            const char c = text_[pos_];
            if (c != '{' && c != '[') return scalar(*slot);
            if (stack_.size() >= k_json_max_depth) return set_error(too_deep(), start);
            if (!spend(k_block_cost, start)) return false;
            ++pos_;
            const bool is_object = c == '{';
            *slot = is_object ? Json::object() : Json::array();
            stack_.push_back(Frame{slot, is_object, nullptr});
            skip_space();
            if (at(is_object ? '}' : ']')) {
                ++pos_;
                stack_.pop_back();
                return true;
            }
            slot = is_object ? member(stack_.back()) : element(stack_.back());
            if (!slot) return false;
        }
    }

    bool scalar(Json& out) {
        const std::size_t start = pos_;
        const char c = text_[pos_];
        if (c == '"') {
            auto text = string();
            if (!text) return false;
            if (!spend(k_block_cost + string_cost(text->size()), start)) return false;
            out = std::move(*text);
            return true;
        }
        if (c == '-' || (c >= '0' && c <= '9')) return number(out);
        for (auto [word, literal] : {std::pair{std::string_view("true"), Json(true)},
                                     std::pair{std::string_view("false"), Json(false)},
                                     std::pair{std::string_view("null"), Json(nullptr)}}) {
            if (text_.substr(pos_, word.size()) == word) {
                pos_ += word.size();
                out = std::move(literal);
                return true;
            }
        }
        return set_error("unexpected character", start);
    }

    // Opens the next element of an array; answers its slot.
    Json* element(Frame& frame) {
        if (!spend(k_slot_cost, pos_)) return nullptr;
        return &frame.container->get_ref<Array&>().emplace_back();
    }

    // Reads `"key":` and opens that member; answers its slot.
    Json* member(Frame& frame) {
        skip_space();
        const std::size_t start = pos_;
        if (!at('"')) {
            set_error("expected a key", pos_);
            return nullptr;
        }
        auto key = string();
        if (!key) return nullptr;
        if (!spend(k_member_cost + string_cost(key->size()), start)) return nullptr;
        auto& members = static_cast<Members&>(frame.container->get_ref<Object&>());
        if (!frame.index) {
            for (const auto& existing : members)
                if (existing.first == *key) return duplicate(std::move(*key));
        }
        members.emplace_back(std::move(*key), Json());
        if (!frame.index && members.size() >= k_index_from) {
            frame.index = std::make_unique<KeyIndex>(members.size() * 2, KeyHash{&members}, KeyEqual{&members});
            for (std::size_t i = 0; i < members.size(); ++i) frame.index->insert(i);
        } else if (frame.index && !frame.index->insert(members.size() - 1).second) {
            std::string again = members.back().first;
            members.pop_back();
            return duplicate(std::move(again));
        }
        skip_space();
        if (!at(':')) {
            set_error("expected `:`", pos_);
            return nullptr;
        }
        ++pos_;
        return &members.back().second;
    }

    // Worded as a decoder of named fields says it, with no position: the key
    // is the position.
    Json* duplicate(std::string key) {
        error_.message = "duplicate field `" + key + "`";
        error_.path = path(false);
        error_.path.push_back(std::move(key));
        return nullptr;
    }

    static int hex_digit(char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }

    // Four hex digits after `\u`, or -1.
    long hex4(std::size_t at_byte) const {
        if (at_byte + 4 > text_.size()) return -1;
        long value = 0;
        for (std::size_t i = 0; i < 4; ++i) {
            const int d = hex_digit(text_[at_byte + i]);
            if (d < 0) return -1;
            value = value * 16 + d;
        }
        return value;
    }

    static void put_utf8(std::string& out, uint32_t cp) {
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }

    // Length of the valid UTF-8 sequence starting at `i` (a byte >= 0x80),
    // or 0 (RFC 3629: no overlong forms, no surrogates, nothing past U+10FFFF).
    std::size_t utf8_length(std::size_t i) const {
        auto byte = [&](std::size_t k) -> unsigned {
            return i + k < text_.size() ? static_cast<unsigned char>(text_[i + k]) : 0u;
        };
        auto cont = [&](std::size_t k, unsigned lo = 0x80, unsigned hi = 0xBF) {
            return byte(k) >= lo && byte(k) <= hi;
        };
        const unsigned b = byte(0);
        if (b >= 0xC2 && b <= 0xDF) return cont(1) ? 2 : 0;
        if (b == 0xE0) return cont(1, 0xA0) && cont(2) ? 3 : 0;
        if ((b >= 0xE1 && b <= 0xEC) || b == 0xEE || b == 0xEF) return cont(1) && cont(2) ? 3 : 0;
        if (b == 0xED) return cont(1, 0x80, 0x9F) && cont(2) ? 3 : 0;
        if (b == 0xF0) return cont(1, 0x90) && cont(2) && cont(3) ? 4 : 0;
        if (b >= 0xF1 && b <= 0xF3) return cont(1) && cont(2) && cont(3) ? 4 : 0;
        if (b == 0xF4) return cont(1, 0x80, 0x8F) && cont(2) && cont(3) ? 4 : 0;
        return 0;
    }

    // Reads a string token at `pos_` (on its opening quote).
    std::optional<std::string> string() {
        const std::size_t open = pos_;
        // First find the closing quote, so the result is allocated once: it
        // is never longer than the raw token.
        std::size_t end = open + 1;
        while (end < text_.size() && text_[end] != '"') end += text_[end] == '\\' ? 2 : 1;
        if (end >= text_.size()) {
            set_error("unterminated string", open);
            return std::nullopt;
        }
        std::string out;
        out.reserve(end - open - 1);
        std::size_t i = open + 1;
        while (i < end) {
            std::size_t run = i;
            while (run < end) {
                const auto b = static_cast<unsigned char>(text_[run]);
                if (b < 0x20 || b == '\\' || b >= 0x80) break;
                ++run;
            }
            out.append(text_.data() + i, run - i);
            i = run;
            if (i >= end) break;
            const auto b = static_cast<unsigned char>(text_[i]);
            if (b < 0x20) {
                set_error("control character in a string", i);
                return std::nullopt;
            }
            if (b >= 0x80) {
                const std::size_t n = utf8_length(i);
                if (n == 0 || i + n > end) {
                    set_error("invalid UTF-8 in a string", i);
                    return std::nullopt;
                }
                out.append(text_.data() + i, n);
                i += n;
                continue;
            }
            // An escape.
            const char e = text_[i + 1];
            const char* simple = nullptr;
            switch (e) {
                case '"': simple = "\""; break;
                case '\\': simple = "\\"; break;
                case '/': simple = "/"; break;
                case 'b': simple = "\b"; break;
                case 'f': simple = "\f"; break;
                case 'n': simple = "\n"; break;
                case 'r': simple = "\r"; break;
                case 't': simple = "\t"; break;
                default: break;
            }
            if (simple) {
                out += *simple;
                i += 2;
                continue;
            }
            if (e != 'u') {
                set_error("invalid escape in a string", i);
                return std::nullopt;
            }
            const long unit = hex4(i + 2);
            if (unit < 0) {
                set_error("invalid \\u escape in a string", i);
                return std::nullopt;
            }
            uint32_t cp = static_cast<uint32_t>(unit);
            std::size_t used = 6;
            if (cp >= 0xDC00 && cp <= 0xDFFF) {
                set_error("lone surrogate escape in a string", i);
                return std::nullopt;
            }
            if (cp >= 0xD800 && cp <= 0xDBFF) {
                const long low = i + 12 <= end && text_[i + 6] == '\\' && text_[i + 7] == 'u' ? hex4(i + 8) : -1;
                if (low < 0xDC00 || low > 0xDFFF) {
                    set_error("lone surrogate escape in a string", i);
                    return std::nullopt;
                }
                cp = 0x10000 + ((cp - 0xD800) << 10) + (static_cast<uint32_t>(low) - 0xDC00);
                used = 12;
            }
            put_utf8(out, cp);
            i += used;
        }
        pos_ = end + 1;
        return out;
    }

    bool number(Json& out) {
        const std::size_t start = pos_;
        std::size_t i = pos_;
        auto digits = [&] {
            const std::size_t from = i;
            while (i < text_.size() && text_[i] >= '0' && text_[i] <= '9') ++i;
            return i > from;
        };
        const bool negative = text_[i] == '-';
        if (negative) ++i;
        if (i < text_.size() && text_[i] == '0') {
            ++i;
        } else if (!digits()) {
            return set_error("invalid number", start);
        }
        bool integral = true;
        if (i < text_.size() && text_[i] == '.') {
            ++i;
            integral = false;
            if (!digits()) return set_error("invalid number", start);
        }
        if (i < text_.size() && (text_[i] == 'e' || text_[i] == 'E')) {
            ++i;
            integral = false;
            if (i < text_.size() && (text_[i] == '+' || text_[i] == '-')) ++i;
            if (!digits()) return set_error("invalid number", start);
        }
        const char* first = text_.data() + start;
        const char* last = text_.data() + i;
        pos_ = i;
        if (integral) {
            if (negative) {
                int64_t v = 0;
                if (std::from_chars(first, last, v).ec == std::errc()) {
                    out = v;
                    return true;
                }
            } else {
                uint64_t v = 0;
                if (std::from_chars(first, last, v).ec == std::errc()) {
                    out = v;
                    return true;
                }
            }
        }
        double v = 0;
        const auto [end, ec] = std::from_chars(first, last, v);
        if (ec != std::errc() || end != last || !std::isfinite(v)) return set_error("number out of range", start);
        out = v;
        return true;
    }

    std::string_view text_;
    std::size_t pos_ = 0;
    std::size_t budget_;
    std::vector<Frame> stack_;
    JsonTextError error_;
};

}  // namespace

std::expected<Json, JsonTextError> parse_json_text(std::string_view text) { return Parser(text).run(); }

std::expected<Json, std::string> parse_json(std::string_view text) {
    auto parsed = parse_json_text(text);
    if (parsed) return std::move(*parsed);
    std::string where;
    for (const auto& step : parsed.error().path) where += (where.empty() ? "`" : ".`") + step + "`";
    return std::unexpected(where.empty() ? parsed.error().message : "at " + where + ": " + parsed.error().message);
}

}  // namespace stashwell
