#include "text/unicode.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <functional>
#include <iterator>
#include <optional>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace stashwell::text {
namespace {

#include "text/unicode_tables.inc"

constexpr char32_t kReplacement = 0xFFFD;
constexpr char kReplacementUtf8[] = "\xEF\xBF\xBD";
constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;

enum class CaseClass : std::uint32_t { other = 0, ignorable = 1, cased = 2 };

enum class Status : std::uint8_t { ok, invalid, incomplete };

struct Decoded {
    char32_t cp;
    // For ok, the bytes of the character; otherwise the maximal subpart: the
    // longest prefix that could still have begun a valid sequence (at least
    // one byte), which becomes a single U+FFFD.
    std::uint32_t len;
    Status status;
};

// Decodes the sequence at p[0..n), n >= 1. The ranges for the second byte
// after E0, ED, F0 and F4 are what rule out overlongs, surrogates and values
// past U+10FFFF at the earliest byte, which is what makes the subparts
// maximal (the same split as Rust's from_utf8_lossy and the WHATWG decoder).
inline Decoded decode_one(const unsigned char* p, std::size_t n) {
    const unsigned char b0 = p[0];
    if (b0 < 0x80) {
        return {b0, 1, Status::ok};
    }
    std::uint32_t need = 0;
    unsigned char lo = 0x80;
    unsigned char hi = 0xBF;
    char32_t cp = 0;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
        cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        cp = b0 & 0x0F;
        if (b0 == 0xE0) {
            lo = 0xA0;
        } else if (b0 == 0xED) {
            hi = 0x9F;
        }
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        cp = b0 & 0x07;
        if (b0 == 0xF0) {
            lo = 0x90;
        } else if (b0 == 0xF4) {
            hi = 0x8F;
        }
    } else {
        return {0, 1, Status::invalid};
    }
    for (std::uint32_t k = 1; k <= need; ++k) {
        if (k >= n) {
            return {0, k, Status::incomplete};
        }
        const unsigned char b = p[k];
        if (b < lo || b > hi) {
            return {0, k, Status::invalid};
        }
        lo = 0x80;
        hi = 0xBF;
        cp = (cp << 6) | (b & 0x3F);
    }
    return {cp, need + 1, Status::ok};
}

inline std::size_t encode_utf8(char32_t cp, char* buf) {
    if (cp < 0x80) {
        buf[0] = static_cast<char>(cp);
        return 1;
    }
    if (cp < 0x800) {
        buf[0] = static_cast<char>(0xC0 | (cp >> 6));
        buf[1] = static_cast<char>(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp < 0x10000) {
        buf[0] = static_cast<char>(0xE0 | (cp >> 12));
        buf[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        buf[2] = static_cast<char>(0x80 | (cp & 0x3F));
        return 3;
    }
    buf[0] = static_cast<char>(0xF0 | (cp >> 18));
    buf[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    buf[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    buf[3] = static_cast<char>(0x80 | (cp & 0x3F));
    return 4;
}

inline void append_utf8(std::string& out, char32_t cp) {
    char buf[4];
    out.append(buf, encode_utf8(cp, buf));
}

inline std::uint64_t load_word(const unsigned char* p) {
    std::uint64_t w;
    std::memcpy(&w, p, sizeof w);
    return w;
}

// End of the run of ASCII bytes that starts at p[i].
inline std::size_t ascii_run_end(const unsigned char* p, std::size_t i, std::size_t n) {
    while (i + 8 <= n && (load_word(p + i) & kHighBits) == 0) {
        i += 8;
    }
    while (i < n && p[i] < 0x80) {
        ++i;
    }
    return i;
}

// Lower-cases eight ASCII bytes at once: a byte gets its 0x20 bit when it
// is at least 'A' and not above 'Z'. No byte has its high bit set, so the
// additions cannot carry into the next byte.
inline std::uint64_t lower_ascii_word(std::uint64_t w) {
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
    const std::uint64_t at_least_a = w + kOnes * (0x80 - 'A');
    const std::uint64_t above_z = w + kOnes * (0x80 - 'Z' - 1);
    const std::uint64_t upper = at_least_a & ~above_z & kHighBits;
    return w | (upper >> 2);
}

// Copies the run, then lower-cases the copy in place. (resize_and_overwrite
// would save the copy, but GCC 12's passes the wrong size to the callback
// when it has to grow the string.)
void append_ascii_lower(std::string& out, const unsigned char* src, std::size_t len) {
    const std::size_t start = out.size();
    out.append(reinterpret_cast<const char*>(src), len);
    char* dst = out.data() + start;
    std::size_t k = 0;
    for (; k + 8 <= len; k += 8) {
        std::uint64_t w;
        std::memcpy(&w, dst + k, sizeof w);
        w = lower_ascii_word(w);
        std::memcpy(dst + k, &w, sizeof w);
    }
    for (; k < len; ++k) {
        const char c = dst[k];
        if (c >= 'A' && c <= 'Z') {
            dst[k] = static_cast<char>(c | 0x20);
        }
    }
}

CaseClass case_class(char32_t cp) {
    const std::uint32_t key = (static_cast<std::uint32_t>(cp) << 2) | 3;
    const auto* it = std::upper_bound(std::begin(kCaseClassBounds), std::end(kCaseClassBounds), key);
    // The first bound is code point 0, so `it` is never the first entry.
    return static_cast<CaseClass>(*(it - 1) & 3);
}

// The simple (one-to-one) lower-case mapping: two table reads, no search,
// since this runs for every non-ASCII character of every searched text.
inline char32_t lower_simple(char32_t cp) {
    if (cp >= kLowerLimit) {
        return cp;
    }
    const std::uint8_t row = kLowerBlockRows[cp >> kLowerBlockShift];
    const std::uint8_t index = kLowerRows[row][cp & ((1U << kLowerBlockShift) - 1)];
    return static_cast<char32_t>(static_cast<std::int32_t>(cp) + kLowerDeltas[index]);
}

// What a look for the nearest character that is not case-ignorable found:
// undecided when it reached the end of what it could see first.
enum class Cased : std::uint8_t { no, yes, undecided };

// Whether the last character before the end of `out[base..]` that is not
// case-ignorable is cased. This looks at the lower-cased output rather than
// the input: lower-casing never changes a character's case class (the table
// generator checks that), and the output is valid UTF-8 we can step back in.
Cased cased_before(const std::string& out, std::size_t base) {
    std::size_t end = out.size();
    while (end > base) {
        std::size_t start = end - 1;
        while (start > base && (static_cast<unsigned char>(out[start]) & 0xC0) == 0x80) {
            --start;
        }
        const auto* p = reinterpret_cast<const unsigned char*>(out.data()) + start;
        const Decoded d = decode_one(p, end - start);
        const CaseClass c = d.status == Status::ok ? case_class(d.cp) : CaseClass::other;
        if (c != CaseClass::ignorable) {
            return c == CaseClass::cased ? Cased::yes : Cased::no;
        }
        end = start;
    }
    return Cased::undecided;
}

// Whether the first character of p[0..n) that is not case-ignorable is
// cased. An invalid sequence reads as U+FFFD, which is neither.
Cased cased_after(const unsigned char* p, std::size_t n) {
    std::size_t i = 0;
    while (i < n) {
        const Decoded d = decode_one(p + i, n - i);
        if (d.status != Status::ok) {
            return Cased::no;
        }
        const CaseClass c = case_class(d.cp);
        if (c != CaseClass::ignorable) {
            return c == CaseClass::cased ? Cased::yes : Cased::no;
        }
        i += d.len;
    }
    return Cased::undecided;
}

// What lies beyond a piece of a text that is lower-cased a piece at a time.
// Pieces end where a character ends.
struct PieceContext {
    // Whether the last character before the piece that is not
    // case-ignorable is cased (false for the text's start).
    bool cased_before_piece = false;
    // Whether the first such character after the piece is cased; none
    // when the text ends with the piece.
    const std::function<bool()>* cased_after_piece = nullptr;
};

// Collects the output of non-ASCII text a character at a time and hands it
// to the string in batches: one string append per character costs more than
// the decoding and the table look-up together.
class Sink {
public:
    explicit Sink(std::string& out) : out_(out) {}

    // n is at most 4, the longest UTF-8 sequence.
    void put(const void* bytes, std::size_t n) {
        if (used_ + 4 > sizeof buf_) {
            flush();
        }
        std::memcpy(buf_ + used_, bytes, n);
        used_ += n;
    }

    void put_scalar(char32_t cp) {
        if (used_ + 4 > sizeof buf_) {
            flush();
        }
        used_ += encode_utf8(cp, buf_ + used_);
    }

    // Short ASCII runs (the spaces and punctuation between words of other
    // scripts) go through the buffer too; long ones are better appended in
    // bulk, so this refuses them.
    bool put_short_ascii(const unsigned char* src, std::size_t n, bool lower) {
        if (n > kShortRun) {
            return false;
        }
        if (used_ + n > sizeof buf_) {
            flush();
        }
        for (std::size_t k = 0; k < n; ++k) {
            const unsigned char c = src[k];
            buf_[used_ + k] = static_cast<char>(lower && c >= 'A' && c <= 'Z' ? c | 0x20 : c);
        }
        used_ += n;
        return true;
    }

    void flush() {
        out_.append(buf_, used_);
        used_ = 0;
    }

    // The string with everything put so far.
    std::string& flushed() {
        flush();
        return out_;
    }

private:
    static constexpr std::size_t kShortRun = 16;
    std::string& out_;
    char buf_[256];
    std::size_t used_ = 0;
};

// The common loop of the lossy decoders: short ASCII runs go into the sink,
// lower-cased when `lower`, long ones to `ascii` (with the sink flushed);
// each decoded non-ASCII character goes to `scalar` together with its own
// bytes and the bytes after it (for the sigma rule); each invalid sequence
// becomes U+FFFD. Flushes the sink at the end.
template <typename Ascii, typename Scalar>
void decode_each(std::span<const unsigned char> bytes, Sink& sink, bool lower, Ascii ascii, Scalar scalar) {
    const unsigned char* p = bytes.data();
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    while (i < n) {
        if (p[i] < 0x80) {
            const std::size_t end = ascii_run_end(p, i, n);
            if (!sink.put_short_ascii(p + i, end - i, lower)) {
                sink.flush();
                ascii(p + i, end - i);
            }
            i = end;
            continue;
        }
        const Decoded d = decode_one(p + i, n - i);
        const unsigned char* own = p + i;
        i += d.len;
        if (d.status == Status::ok) {
            scalar(d.cp, own, d.len, p + i, n - i);
        } else {
            sink.put(kReplacementUtf8, 3);
        }
    }
    sink.flush();
}

// glibc's memmem skips ahead by whole needle lengths; elsewhere (MinGW has
// no memmem) the standard library's Horspool search does the same.
bool has_bytes(const unsigned char* hay, std::size_t n, const unsigned char* needle, std::size_t m) {
#if defined(__GLIBC__)
    return memmem(hay, n, needle, m) != nullptr;
#else
    const std::boyer_moore_horspool_searcher searcher(needle, needle + m);
    return std::search(hay, hay + n, searcher) != hay + n;
#endif
}

// Sixteen bytes handled as one vector: GCC turns the operations on it into
// SSE2 on x86-64, NEON on ARM, and plain words where there is neither.
using Block = unsigned char __attribute__((vector_size(16)));

inline Block load_block(const unsigned char* p) {
    Block b;
    std::memcpy(&b, p, sizeof b);
    return b;
}

inline Block splat(unsigned char c) {
    return Block{} + c;
}

// One bit for each byte of the block whose high bit is set, byte 0 lowest.
inline unsigned high_bits_mask(Block b) {
#if defined(__SSE2__)
    return static_cast<unsigned>(_mm_movemask_epi8(reinterpret_cast<__m128i>(b)));
#else
    unsigned mask = 0;
    for (unsigned k = 0; k < sizeof(Block); ++k) {
        mask |= static_cast<unsigned>(b[k] >> 7) << k;
    }
    return mask;
#endif
}

inline unsigned char fold_ascii(unsigned char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c | 0x20) : c;
}

// Whether the text at p folds (ASCII letters only) to the needle.
inline bool folds_to(const unsigned char* p, const unsigned char* needle, std::size_t m) {
    for (std::size_t k = 0; k < m; ++k) {
        if (fold_ascii(p[k]) != needle[k]) {
            return false;
        }
    }
    return true;
}

enum class Folded : std::uint8_t { found, absent, not_ascii };

// Looks for an ASCII needle (lower-cased, not empty) in text with its ASCII
// letters folded to lower case, without copying the text. A match found this
// way is a match after full lower-casing too, since each ASCII byte lowers
// on its own and a malformed sequence never swallows one. The converse holds
// only for ASCII text: a few other characters lower to ASCII (the Kelvin
// sign to "k"), so text holding any non-ASCII byte and no match answers
// not_ascii, and the caller lower-cases it the long way.
//
// Sixteen starting positions are tried at once on the needle's first and
// last bytes; only where both agree is the rest compared. A letter agrees
// with both its cases by setting the 0x20 bit of the text's byte, which maps
// exactly the letter's two cases onto it.
Folded find_ascii_folded(const unsigned char* p, std::size_t n, const unsigned char* needle, std::size_t m) {
    const auto is_letter = [](unsigned char c) { return c >= 'a' && c <= 'z'; };
    const Block first = splat(needle[0]);
    const Block last = splat(needle[m - 1]);
    const Block first_fold = splat(is_letter(needle[0]) ? 0x20 : 0);
    const Block last_fold = splat(is_letter(needle[m - 1]) ? 0x20 : 0);
    // Tries the sixteen positions from `at`; the text must reach at + m - 1 + 16.
    const auto try_block = [&](std::size_t at) {
        const Block agree = reinterpret_cast<Block>(((load_block(p + at) | first_fold) == first) &
                                                    ((load_block(p + at + m - 1) | last_fold) == last));
        // One bit for each position where both ends agree.
        for (unsigned bits = high_bits_mask(agree); bits != 0; bits &= bits - 1) {
            if (folds_to(p + at + static_cast<std::size_t>(std::countr_zero(bits)), needle, m)) {
                return true;
            }
        }
        return false;
    };
    Block seen = {};
    std::size_t i = 0;
    for (; i + m - 1 + sizeof(Block) <= n; i += sizeof(Block)) {
        seen |= load_block(p + i);
        if (try_block(i)) {
            return Folded::found;
        }
    }
    const bool ascii = high_bits_mask(seen) == 0 && ascii_run_end(p, i, n) == n;
    if (i + m <= n) {
        // The last few positions: one more block ending at the text's end
        // when the text is long enough, overlapping positions tried already.
        if (n >= m - 1 + sizeof(Block)) {
            if (try_block(n - (m - 1) - sizeof(Block))) {
                return Folded::found;
            }
        } else {
            for (; i + m <= n; ++i) {
                if (folds_to(p + i, needle, m)) {
                    return Folded::found;
                }
            }
        }
    }
    return ascii ? Folded::absent : Folded::not_ascii;
}

std::span<const unsigned char> as_bytes(std::string_view s) {
    return {reinterpret_cast<const unsigned char*>(s.data()), s.size()};
}

}  // namespace

bool is_white_space(char32_t c) {
    switch (c) {
        case 0x09:
        case 0x0A:
        case 0x0B:
        case 0x0C:
        case 0x0D:
        case 0x20:
        case 0x85:
        case 0xA0:
        case 0x1680:
        case 0x2028:
        case 0x2029:
        case 0x202F:
        case 0x205F:
        case 0x3000:
            return true;
        default:
            return c >= 0x2000 && c <= 0x200A;
    }
}

bool contains_white_space(std::string_view utf8) {
    const auto bytes = as_bytes(utf8);
    std::size_t i = 0;
    while (i < bytes.size()) {
        const Decoded d = decode_one(bytes.data() + i, bytes.size() - i);
        if (d.status == Status::ok && is_white_space(d.cp)) {
            return true;
        }
        i += d.len;
    }
    return false;
}

std::string_view trim_white_space(std::string_view utf8) {
    const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
    std::size_t begin = 0;
    std::size_t end = utf8.size();
    while (begin < end) {
        const Decoded d = decode_one(p + begin, end - begin);
        if (d.status != Status::ok || !is_white_space(d.cp)) {
            break;
        }
        begin += d.len;
    }
    while (end > begin) {
        // Every white-space character is at most three bytes long.
        std::size_t start = end - 1;
        while (start > begin && end - start < 3 && (p[start] & 0xC0) == 0x80) {
            --start;
        }
        const Decoded d = decode_one(p + start, end - start);
        if (d.status != Status::ok || d.len != end - start || !is_white_space(d.cp)) {
            break;
        }
        end = start;
    }
    return utf8.substr(begin, end - begin);
}

std::string to_lower(std::string_view utf8) {
    std::string out;
    append_lower_lossy(as_bytes(utf8), out);
    return out;
}

namespace {

void lower_piece(std::span<const unsigned char> bytes, std::string& out, const PieceContext& context) {
    const std::size_t base = out.size();
    // Exact for ASCII; lower-casing rarely changes the length otherwise.
    out.reserve(base + bytes.size());
    Sink sink(out);
    decode_each(
        bytes, sink, true, [&out](const unsigned char* run, std::size_t len) { append_ascii_lower(out, run, len); },
        [&sink, base, &context](char32_t cp, const unsigned char* own, std::size_t own_len, const unsigned char* rest,
                                 std::size_t rest_len) {
            if (cp == 0x3A3) {
                // Capital sigma ends a word (final form) when a cased letter
                // comes before it and none after, skipping case-ignorable
                // characters such as apostrophes and combining marks.
                const auto before = [&] {
                    const Cased c = cased_before(sink.flushed(), base);
                    return c == Cased::undecided ? context.cased_before_piece : c == Cased::yes;
                };
                const auto after = [&] {
                    const Cased c = cased_after(rest, rest_len);
                    if (c != Cased::undecided) return c == Cased::yes;
                    return context.cased_after_piece != nullptr && (*context.cased_after_piece)();
                };
                const bool final = before() && !after();
                sink.put(final ? "\xCF\x82" : "\xCF\x83", 2);
            } else if (cp == 0x130) {
                // Capital I with dot above keeps its dot as a combining mark.
                sink.put("i\xCC\x87", 3);
            } else if (const char32_t lower = lower_simple(cp); lower != cp) {
                sink.put_scalar(lower);
            } else {
                sink.put(own, own_len);
            }
        });
}

}  // namespace

void append_lower_lossy(std::span<const unsigned char> bytes, std::string& out) { lower_piece(bytes, out, {}); }

bool contains_lowered(std::span<const unsigned char> bytes, std::string_view lower_needle, std::string& scratch) {
    if (lower_needle.empty()) {
        return true;
    }
    const unsigned char* p = bytes.data();
    const std::size_t n = bytes.size();
    const auto* needle = reinterpret_cast<const unsigned char*>(lower_needle.data());
    const std::size_t m = lower_needle.size();
    if (ascii_run_end(needle, 0, m) == m) {
        switch (find_ascii_folded(p, n, needle, m)) {
            case Folded::found:
                return true;
            case Folded::absent:
                return false;
            case Folded::not_ascii:
                break;
        }
    } else if (ascii_run_end(p, 0, n) == n) {
        // A needle that is not ASCII is never in ASCII text.
        return false;
    }
    scratch.clear();
    append_lower_lossy(bytes, scratch);
    return has_bytes(reinterpret_cast<const unsigned char*>(scratch.data()), scratch.size(), needle, m);
}

namespace {

// The length of an unfinished sequence at the end of p[0..n): one that more
// bytes could still complete. Its lead byte is where decoding the whole
// text would stand (a lead byte is never swallowed by the sequence before
// it), so cutting there splits the text between two characters.
std::size_t unfinished_tail(const unsigned char* p, std::size_t n) {
    for (std::size_t back = 1; back <= 3 && back <= n; ++back) {
        const unsigned char b = p[n - back];
        if ((b & 0xC0) == 0x80) {
            continue;
        }
        return decode_one(p + n - back, back).status == Status::incomplete ? back : 0;
    }
    return 0;
}

// Whether the first character from `from` on that is not case-ignorable is
// cased, reading a little at a time; false at the text's end. Sets `failed`
// when a read fails.
bool first_cased_from(std::uint64_t size, const ReadAt& read, std::uint64_t from, bool& failed) {
    unsigned char buf[64];
    std::size_t have = 0;
    std::uint64_t at = from;
    for (;;) {
        const auto fresh = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof buf - have, size - at));
        if (fresh > 0) {
            if (!read(at, {buf + have, fresh})) {
                failed = true;
                return false;
            }
            at += fresh;
            have += fresh;
        }
        std::size_t i = 0;
        while (i < have) {
            const Decoded d = decode_one(buf + i, have - i);
            if (d.status == Status::incomplete && at < size) {
                break;  // completed by the next read
            }
            if (d.status != Status::ok) {
                return false;
            }
            const CaseClass c = case_class(d.cp);
            if (c != CaseClass::ignorable) {
                return c == CaseClass::cased;
            }
            i += d.len;
        }
        if (at == size && i == have) {
            return false;
        }
        std::memmove(buf, buf + i, have - i);
        have -= i;
    }
}

}  // namespace

std::optional<bool> contains_lowered_in_pieces(std::uint64_t size, const ReadAt& read, std::string_view lower_needle,
                                               std::size_t piece) {
    const std::size_t m = lower_needle.size();
    if (m == 0) {
        return true;
    }
    piece = std::max<std::size_t>(piece, 1);
    const auto* needle = reinterpret_cast<const unsigned char*>(lower_needle.data());
    // A piece, and room for the needle's length less one byte on either side
    // of it (the overlap of the first pass, the unfinished sequence carried
    // by the second).
    std::vector<unsigned char> buf(piece + std::max<std::size_t>(m - 1, 3));

    // First pass, as contains_lowered's first look: an ASCII needle folded
    // in place, in windows overlapping by its length less one so that every
    // place it could stand is inside one window; whether the text holds
    // anything but ASCII at all.
    const bool ascii_needle = ascii_run_end(needle, 0, m) == m;
    bool other_than_ascii = false;
    for (std::uint64_t at = 0; at < size; at += piece) {
        const auto len = static_cast<std::size_t>(std::min<std::uint64_t>(piece + m - 1, size - at));
        if (!read(at, {buf.data(), len})) {
            return std::nullopt;
        }
        if (ascii_needle) {
            const Folded folded = find_ascii_folded(buf.data(), len, needle, m);
            if (folded == Folded::found) {
                return true;
            }
            other_than_ascii = other_than_ascii || folded == Folded::not_ascii;
        } else if (ascii_run_end(buf.data(), 0, len) != len) {
            other_than_ascii = true;
            break;  // all a needle that is not ASCII needs to know
        }
        if (at + len == size) {
            break;
        }
    }
    if (!other_than_ascii) {
        return false;
    }

    // Second pass: lower-cased a piece at a time, each piece ending between
    // two characters, searched together with the end of the piece before.
    std::string lowered;
    bool cased_so_far = false;
    bool failed = false;
    std::size_t carried = 0;
    for (std::uint64_t at = 0; at < size;) {
        const auto fresh = static_cast<std::size_t>(std::min<std::uint64_t>(piece, size - at));
        if (!read(at, {buf.data() + carried, fresh})) {
            return std::nullopt;
        }
        at += fresh;
        const std::size_t len = carried + fresh;
        const std::size_t cut = at < size ? len - unfinished_tail(buf.data(), len) : len;
        const std::uint64_t piece_end = at - (len - cut);
        std::optional<bool> after;
        const std::function<bool()> cased_after_piece = [&] {
            if (!after) {
                after = first_cased_from(size, read, piece_end, failed);
            }
            return *after;
        };
        const std::size_t base = lowered.size();
        lower_piece({buf.data(), cut}, lowered, PieceContext{cased_so_far, at < size ? &cased_after_piece : nullptr});
        if (failed) {
            return std::nullopt;
        }
        if (has_bytes(reinterpret_cast<const unsigned char*>(lowered.data()), lowered.size(), needle, m)) {
            return true;
        }
        if (const Cased c = cased_before(lowered, base); c != Cased::undecided) {
            cased_so_far = c == Cased::yes;
        }
        if (lowered.size() >= m) {
            lowered.erase(0, lowered.size() - (m - 1));
        }
        carried = len - cut;
        std::memmove(buf.data(), buf.data() + cut, carried);
    }
    return false;
}

std::string decode_lossy(std::span<const unsigned char> bytes) {
    std::string out;
    out.reserve(bytes.size());
    Sink sink(out);
    decode_each(
        bytes, sink, false,
        [&out](const unsigned char* run, std::size_t len) { out.append(reinterpret_cast<const char*>(run), len); },
        [&sink](char32_t, const unsigned char* own, std::size_t own_len, const unsigned char*, std::size_t) {
            sink.put(own, own_len);
        });
    return out;
}

std::expected<std::string_view, std::string> validate_utf8(std::span<const unsigned char> bytes) {
    const unsigned char* p = bytes.data();
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    while (i < n) {
        if (p[i] < 0x80) {
            i = ascii_run_end(p, i, n);
            continue;
        }
        const Decoded d = decode_one(p + i, n - i);
        if (d.status == Status::invalid) {
            return std::unexpected("invalid utf-8 sequence of " + std::to_string(d.len) + " bytes from index " +
                                   std::to_string(i));
        }
        if (d.status == Status::incomplete) {
            return std::unexpected("incomplete utf-8 byte sequence from index " + std::to_string(i));
        }
        i += d.len;
    }
    return std::string_view(reinterpret_cast<const char*>(p), n);
}

std::string utf16_to_utf8_lossy(std::u16string_view units) {
    std::string out;
    out.reserve(units.size());
    for (std::size_t i = 0; i < units.size(); ++i) {
        const char16_t u = units[i];
        if (u < 0xD800 || u > 0xDFFF) {
            append_utf8(out, u);
        } else if (u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
            append_utf8(out, 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (units[i + 1] - 0xDC00));
            ++i;
        } else {
            append_utf8(out, kReplacement);
        }
    }
    return out;
}

namespace {

// The UTF-8 of one scalar value handed to `emit` as (bytes, length).
template <class Emit>
void emit_utf8(char32_t cp, Emit& emit) {
    char buf[4];
    emit(buf, encode_utf8(cp, buf));
}

// Converts one piece, with a high surrogate left from the piece before;
// leaves a high surrogate at the piece's end waiting in `pending`.
template <class Emit>
void decode_utf16_piece(std::u16string_view units, char16_t& pending, Emit& emit) {
    const auto is_high = [](char16_t u) { return u >= 0xD800 && u <= 0xDBFF; };
    const auto is_low = [](char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; };
    std::size_t i = 0;
    if (pending != 0 && !units.empty()) {
        if (is_low(units[0])) {
            emit_utf8(0x10000 + ((static_cast<char32_t>(pending) - 0xD800) << 10) + (units[0] - 0xDC00), emit);
            i = 1;
        } else {
            emit_utf8(kReplacement, emit);
        }
        pending = 0;
    }
    for (; i < units.size(); ++i) {
        const char16_t u = units[i];
        if (u < 0x80) {
            const char c = static_cast<char>(u);
            emit(&c, 1);
        } else if (u < 0xD800 || u > 0xDFFF) {
            emit_utf8(u, emit);
        } else if (is_high(u) && i + 1 < units.size() && is_low(units[i + 1])) {
            emit_utf8(0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (units[i + 1] - 0xDC00), emit);
            ++i;
        } else if (is_high(u) && i + 1 == units.size()) {
            pending = u;
        } else {
            emit_utf8(kReplacement, emit);
        }
    }
}

}  // namespace

void Utf16Decoder::append(std::u16string_view units, std::string& out) {
    auto emit = [&out](const char* bytes, std::size_t n) { out.append(bytes, n); };
    decode_utf16_piece(units, pending_, emit);
}

void Utf16Decoder::finish(std::string& out) {
    if (pending_ != 0) {
        append_utf8(out, kReplacement);
    }
    pending_ = 0;
}

void Utf16Decoder::count(std::u16string_view units, std::size_t& bytes) {
    auto emit = [&bytes](const char*, std::size_t n) { bytes += n; };
    decode_utf16_piece(units, pending_, emit);
}

void Utf16Decoder::count_finish(std::size_t& bytes) {
    if (pending_ != 0) {
        bytes += 3;  // U+FFFD
    }
    pending_ = 0;
}

std::u16string utf8_to_utf16(std::string_view utf8) {
    std::u16string out;
    out.reserve(utf8.size());
    append_utf16(utf8, out);
    return out;
}

void append_utf16(std::string_view utf8, std::u16string& out) {
    const auto bytes = as_bytes(utf8);
    std::size_t i = 0;
    while (i < bytes.size()) {
        const Decoded d = decode_one(bytes.data() + i, bytes.size() - i);
        i += d.len;
        // Not valid as promised: keep going with U+FFFD rather than fail.
        const char32_t cp = d.status == Status::ok ? d.cp : kReplacement;
        if (cp < 0x10000) {
            out.push_back(static_cast<char16_t>(cp));
        } else {
            out.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
        }
    }
}

std::size_t count_scalars(std::string_view utf8) {
    // In valid UTF-8 every character has exactly one byte that is not a
    // continuation byte (10xxxxxx).
    std::size_t count = 0;
    for (const char c : utf8) {
        count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }
    return count;
}

}  // namespace stashwell::text
