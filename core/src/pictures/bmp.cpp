// Decoding bare device-independent bitmaps as the clipboard hands them over:
// a 40/52/56/108/124-byte header, then masks or a colour table, then rows
// padded to 4 bytes, bottom-up for a positive height and top-down for a
// negative one. Every size in the header is checked against the bytes
// actually present before a row is touched, so a bitmap that lies about its
// size fails instead of being read past its end.
#include "pictures/picture_internal.h"

#include <algorithm>
#include <bit>
#include <new>

namespace stashwell::pictures::detail {

namespace {

std::uint32_t le32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

std::uint16_t le16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

constexpr std::uint32_t bi_rgb = 0;
constexpr std::uint32_t bi_bitfields = 3;

// One colour mask: where its bits sit and how to widen or narrow them to 8.
struct Mask {
    std::uint32_t mask = 0;
    int shift = 0;
    std::uint32_t max = 0;

    explicit Mask(std::uint32_t m = 0) : mask(m) {
        if (m != 0) {
            shift = std::countr_zero(m);
            max = m >> shift;
        }
    }
    std::uint8_t operator()(std::uint32_t v) const {
        if (max == 0) return 0;
        const std::uint64_t x = (v & mask) >> shift;
        return static_cast<std::uint8_t>((x * 255 + max / 2) / max);
    }
};

// How rows are turned into pixels. The three `bgr` layouts are byte layouts
// the reducer can average in place; the others are converted row by row.
enum class Format { paletted, masked16, masked32, bgr24, bgrx32, bgra32 };

struct Layout {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool top_down = false;
    unsigned bits = 0;
    std::size_t pixel_offset = 0;
    std::size_t stride = 0;
    Format format = Format::paletted;
    Mask red, green, blue, alpha;
    bool has_alpha = false;  // decided by looking at the alpha values
    std::array<std::array<std::uint8_t, 3>, 256> palette{};

    const unsigned char* row(Bytes dib, std::uint32_t y) const {
        const std::size_t stored = top_down ? y : height - 1 - y;
        return dib.data() + pixel_offset + stored * stride;
    }
    int channels() const { return has_alpha ? 4 : 3; }
};

std::uint32_t pixel_value(const Layout& l, const unsigned char* row, std::uint32_t x) {
    return l.bits == 16 ? le16(row + 2 * std::size_t{x}) : le32(row + 4 * std::size_t{x});
}

// Alpha that is zero everywhere is what most programs leave in the spare
// byte of a 32-bit bitmap, and such a picture is meant to be opaque; alpha
// that is full everywhere says nothing either. The picture keeps an alpha
// channel only when its alpha is neither.
bool alpha_says_something(const Layout& l, Bytes dib) {
    if (l.alpha.mask == 0) return false;
    std::uint32_t any = 0;            // OR of every alpha: zero when all are zero
    std::uint32_t all = l.alpha.max;  // AND of every alpha: max when all are opaque
    for (std::uint32_t y = 0; y < l.height; ++y) {
        const unsigned char* r = l.row(dib, y);
        if (l.format == Format::bgrx32) {
            // The spare byte: kept apart so the loop stays simple enough to
            // vectorise, since it runs over every pixel of typical bitmaps.
            std::uint32_t row_any = 0, row_all = 0xFF;
            for (std::uint32_t x = 0; x < l.width; ++x) {
                row_any |= r[4 * std::size_t{x} + 3];
                row_all &= r[4 * std::size_t{x} + 3];
            }
            any |= row_any;
            all &= row_all;
        } else {
            for (std::uint32_t x = 0; x < l.width; ++x) {
                const std::uint32_t a = (pixel_value(l, r, x) & l.alpha.mask) >> l.alpha.shift;
                any |= a;
                all &= a;
            }
        }
        if (any != 0 && all != l.alpha.max) return true;
    }
    return false;
}

std::expected<Layout, std::string> parse(Bytes dib) {
    if (dib.size() < 40) return std::unexpected("bitmap too short");
    const unsigned char* p = dib.data();
    const std::uint32_t header_size = le32(p);
    if (header_size != 40 && header_size != 52 && header_size != 56 && header_size != 108 && header_size != 124)
        return std::unexpected("unknown bitmap header");
    if (dib.size() < header_size) return std::unexpected("bitmap header cut short");

    const auto width = static_cast<std::int32_t>(le32(p + 4));
    const auto height = static_cast<std::int32_t>(le32(p + 8));
    const unsigned bits = le16(p + 14);
    const std::uint32_t compression = le32(p + 16);
    const std::uint32_t colours_used = le32(p + 32);
    if (width <= 0 || height == 0) return std::unexpected("bitmap has no pixels");
    const std::uint64_t rows = height < 0 ? -static_cast<std::int64_t>(height) : height;
    if (!acceptable_size(static_cast<std::uint64_t>(width), rows)) return std::unexpected("bitmap too large");

    Layout l;
    l.width = static_cast<std::uint32_t>(width);
    l.height = static_cast<std::uint32_t>(rows);
    l.top_down = height < 0;
    l.bits = bits;

    // The same rule as the BMP file header's pixel offset (the only place
    // the pixels' position is ever written down).
    std::uint64_t entries = 0;
    switch (bits) {
    case 1: case 4: case 8:
        if (compression != bi_rgb) return std::unexpected("compressed bitmaps are not supported");
        entries = colours_used != 0 ? colours_used : std::uint64_t{1} << bits;
        l.format = Format::paletted;
        break;
    case 24:
        if (compression != bi_rgb) return std::unexpected("unsupported 24-bit bitmap compression");
        l.format = Format::bgr24;
        break;
    case 16: case 32:
        if (compression == bi_rgb) {
            // 5-5-5 for 16 bits; B, G, R and a spare byte for 32 bits.
            if (bits == 16) {
                l.red = Mask(0x7C00), l.green = Mask(0x03E0), l.blue = Mask(0x001F);
            } else {
                l.red = Mask(0xFF0000), l.green = Mask(0xFF00), l.blue = Mask(0xFF), l.alpha = Mask(0xFF000000u);
            }
        } else if (compression == bi_bitfields) {
            // After a 40-byte header the three masks follow it; bigger
            // headers hold them (and, from 56 bytes on, an alpha mask).
            if (header_size == 40) entries = 3;
            if (dib.size() < 52) return std::unexpected("bitmap masks cut short");
            l.red = Mask(le32(p + 40)), l.green = Mask(le32(p + 44)), l.blue = Mask(le32(p + 48));
            if (header_size >= 56) l.alpha = Mask(le32(p + 52));
        } else {
            return std::unexpected("unsupported bitmap compression");
        }
        if (bits == 16) {
            l.format = Format::masked16;
        } else if (l.red.mask == 0xFF0000 && l.green.mask == 0xFF00 && l.blue.mask == 0xFF &&
                   (l.alpha.mask == 0 || l.alpha.mask == 0xFF000000u)) {
            l.format = Format::bgrx32;
        } else {
            l.format = Format::masked32;
        }
        break;
    default:
        return std::unexpected("unsupported bitmap bit count");
    }

    const std::uint64_t offset = std::uint64_t{header_size} + 4 * entries;
    const std::uint64_t stride = (std::uint64_t{l.width} * bits + 31) / 32 * 4;
    if (offset > dib.size() || stride * l.height > dib.size() - offset)
        return std::unexpected("bitmap pixels cut short");
    l.pixel_offset = static_cast<std::size_t>(offset);
    l.stride = static_cast<std::size_t>(stride);

    if (l.format == Format::paletted) {
        const std::size_t usable = static_cast<std::size_t>(std::min<std::uint64_t>(entries, 256));
        for (std::size_t i = 0; i < usable; ++i) {
            const unsigned char* e = p + header_size + 4 * i;
            l.palette[i] = {e[2], e[1], e[0]};
        }
    }
    if (alpha_says_something(l, dib)) {
        l.has_alpha = true;
        if (l.format == Format::bgrx32) l.format = Format::bgra32;
    }
    return l;
}

// One row as RGB or RGBA bytes (straight alpha).
void convert_row(const Layout& l, const unsigned char* in, unsigned char* out) {
    const std::uint32_t w = l.width;
    switch (l.format) {
    case Format::paletted: {
        const unsigned per_byte = 8 / l.bits;
        const unsigned mask = (1u << l.bits) - 1;
        for (std::uint32_t x = 0; x < w; ++x, out += 3) {
            const unsigned shift = (per_byte - 1 - x % per_byte) * l.bits;
            const auto& c = l.palette[(in[x / per_byte] >> shift) & mask];
            out[0] = c[0], out[1] = c[1], out[2] = c[2];
        }
        break;
    }
    case Format::bgr24:
        for (std::uint32_t x = 0; x < w; ++x, in += 3, out += 3) out[0] = in[2], out[1] = in[1], out[2] = in[0];
        break;
    case Format::bgrx32:
        for (std::uint32_t x = 0; x < w; ++x, in += 4, out += 3) out[0] = in[2], out[1] = in[1], out[2] = in[0];
        break;
    case Format::bgra32:
        for (std::uint32_t x = 0; x < w; ++x, in += 4, out += 4)
            out[0] = in[2], out[1] = in[1], out[2] = in[0], out[3] = in[3];
        break;
    case Format::masked16:
    case Format::masked32:
        for (std::uint32_t x = 0; x < w; ++x) {
            const std::uint32_t v = pixel_value(l, in, x);
            *out++ = l.red(v);
            *out++ = l.green(v);
            *out++ = l.blue(v);
            if (l.has_alpha) *out++ = l.alpha(v);
        }
        break;
    }
}

Raster empty_raster(Size size, int channels) {
    Raster r;
    r.width = size.width;
    r.height = size.height;
    r.channels = channels;
    r.bit_depth = 8;
    return r;
}

std::expected<Raster, std::string> decode_all(Bytes dib, const Layout& l) {
    Raster out = empty_raster({l.width, l.height}, l.channels());
    if (auto ok = allocate_pixels(out); !ok) return std::unexpected(ok.error());
    const std::size_t row_bytes = std::size_t{l.width} * static_cast<std::size_t>(l.channels());
    for (std::uint32_t y = 0; y < l.height; ++y) convert_row(l, l.row(dib, y), out.pixels.data() + y * row_bytes);
    return out;
}

std::expected<Raster, std::string> decode_reduced(Bytes dib, const Layout& l, Size target) {
    Raster out = empty_raster(target, l.channels());
    if (auto ok = allocate_pixels(out); !ok) return std::unexpected(ok.error());
    try {
        BoxReducer reducer({l.width, l.height}, target, l.channels(), l.has_alpha);
        bool blue_first = true;
        switch (l.format) {
        // Averaged straight from the stored bytes; only the channel order
        // of the small result needs fixing afterwards.
        case Format::bgr24:
            for (std::uint32_t y = 0; y < l.height; ++y) reducer.add_row<std::uint8_t, 3, 3, false>(l.row(dib, y));
            break;
        case Format::bgrx32:
            for (std::uint32_t y = 0; y < l.height; ++y) reducer.add_row<std::uint8_t, 4, 3, false>(l.row(dib, y));
            break;
        case Format::bgra32:
            for (std::uint32_t y = 0; y < l.height; ++y) reducer.add_row<std::uint8_t, 4, 4, true>(l.row(dib, y));
            break;
        default: {
            blue_first = false;
            std::vector<unsigned char> scratch(std::size_t{l.width} * static_cast<std::size_t>(l.channels()));
            for (std::uint32_t y = 0; y < l.height; ++y) {
                convert_row(l, l.row(dib, y), scratch.data());
                if (l.has_alpha)
                    reducer.add_row<std::uint8_t, 4, 4, true>(scratch.data());
                else
                    reducer.add_row<std::uint8_t, 3, 3, false>(scratch.data());
            }
            break;
        }
        }
        reducer.finish(out.pixels.data(), 255.0);
        if (blue_first) {
            const auto ch = static_cast<std::size_t>(out.channels);
            for (std::size_t i = 0; i < out.pixels.size(); i += ch) std::swap(out.pixels[i], out.pixels[i + 2]);
        }
    } catch (const std::bad_alloc&) {
        return std::unexpected("out of memory");
    }
    return out;
}

}  // namespace

std::expected<Raster, std::string> decode_bmp(Bytes dib) {
    auto layout = parse(dib);
    if (!layout) return std::unexpected(layout.error());
    return decode_all(dib, *layout);
}

std::expected<Raster, std::string> decode_bmp_preview(Bytes dib) {
    auto layout = parse(dib);
    if (!layout) return std::unexpected(layout.error());
    const Layout& l = *layout;
    const Size target = preview_size({l.width, l.height});
    if (target.width <= l.width && target.height <= l.height) return decode_reduced(dib, l, target);
    // Smaller than the box on both sides, so small enough to decode whole.
    auto full = decode_all(dib, l);
    if (!full) return full;
    return resize_raster(*full, target);
}

}  // namespace stashwell::pictures::detail
