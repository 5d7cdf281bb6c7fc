// Thumbnail resizing: an area-average reducer that takes the source one row
// at a time (so a huge bitmap never has to exist decoded in full), and a
// bilinear enlarger for pictures smaller than the preview box.
#include "pictures/picture_internal.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>

namespace stashwell::pictures::detail {

// The one scale factor r is the smaller of the two box-to-picture ratios, so the result fits the
// box on both sides and keeps the aspect; r may exceed 1 for a small picture. Each side is rounded
// and kept at least 1: with r = 0.05, a 4000 × 8 picture gives 200 × 1, since 8 × 0.05 = 0.4 would
// round to 0.
Size preview_size(Size picture) {
    const double w = picture.width;
    const double h = picture.height;
    const double r = std::min(box_width / w, box_height / h);
    const auto side = [r](double s) {
        return static_cast<std::uint32_t>(std::max(1.0, std::round(s * r)));
    };
    return {side(w), side(h)};
}

// A zero side is refused, and each side must be within max_decoded_pixels on its own as well as in
// the area.
bool acceptable_size(std::uint64_t width, std::uint64_t height) {
    return width > 0 && height > 0 && width <= max_decoded_pixels && height <= max_decoded_pixels &&
           width * height <= max_decoded_pixels;
}

std::expected<void, std::string> allocate_pixels(Raster& raster) {
    if (!acceptable_size(raster.width, raster.height)) return std::unexpected("picture too large");
    // Bytes per sample come from bit_depth / 8, so 8 bits gives 1 and 16 gives 2; 100 × 50 RGBA at
    // 16 bits needs 100 × 50 × 4 × 2 = 40000 bytes. The size check runs before this
    // multiplication.
    const std::size_t n = std::size_t{raster.width} * raster.height * static_cast<std::size_t>(raster.channels) *
                          static_cast<std::size_t>(raster.bit_depth / 8);
    try {
        // The buffer is zero-filled; a failed allocation becomes an error result, not an
        // exception.
        raster.pixels.assign(n, 0);
    } catch (const std::bad_alloc&) {
        return std::unexpected("out of memory");
    }
    return {};
}

// Coverage of source pixels by one output column, worked out in exact
// integer units of 1/dst so that no rounding drift accumulates across a
// wide picture: column j covers [j*W, (j+1)*W) and pixel x covers
// [x*dst, (x+1)*dst).
BoxReducer::BoxReducer(Size src, Size dst, int channels, bool alpha)
    : src_(src), dst_(dst), channels_(channels), alpha_(alpha) {
    // Worked example, 5 source columns to 2: column 0 spans [0, 5), taking pixels 0 and 1 whole
    // and pixel 2 at weight (5 − 4) / 2 = 0.5; column 1 spans [5, 10), taking pixel 2 at (3 × 2 −
    // 5) / 2 = 0.5 and pixels 3 and 4 whole. Each column totals 2.5 pixels, the width part of the
    // area that finish divides by.
    const std::uint64_t w = src.width;
    const std::uint64_t d = dst.width;
    columns_.resize(dst.width);
    for (std::uint64_t j = 0; j < d; ++j) {
        const std::uint64_t a = j * w;
        const std::uint64_t b = (j + 1) * w;
        Column& c = columns_[j];
        // Rounding a up and b down leaves [full_begin, full_end) as the pixels lying wholly inside
        // the column.
        c.full_begin = static_cast<std::uint32_t>((a + d - 1) / d);
        c.full_end = static_cast<std::uint32_t>(b / d);
        // An edge is set only when the column boundary falls inside a pixel; otherwise left or
        // right keeps its initial value, and add_row_at weights only an edge whose index is not
        // negative.
        if (a % d != 0) {
            c.left = static_cast<std::int64_t>(a / d);
            c.left_weight = static_cast<double>(c.full_begin * d - a) / static_cast<double>(d);
        }
        if (b % d != 0) {
            c.right = static_cast<std::int64_t>(b / d);
            c.right_weight = static_cast<double>(b - (b / d) * d) / static_cast<double>(d);
        }
    }
    // row_sums_ holds one source row's per-column, per-channel totals and is overwritten for each
    // row; sums_ accumulates every output pixel's weighted totals over all rows until finish reads
    // them.
    row_sums_.assign(std::size_t{dst.width} * static_cast<std::size_t>(channels), 0.0);
    sums_.assign(std::size_t{dst.width} * dst.height * static_cast<std::size_t>(channels), 0.0);
}

// Stride is the samples per pixel in memory and Channels the number used, so the <uint8_t, 4, 3,
// false> form reads three of every four bytes. With Alpha, the last channel is alpha and colour is
// summed multiplied by it, so a nearly transparent pixel adds little colour.
template <class T, int Stride, int Channels, bool Alpha>
void BoxReducer::add_row_at(std::uint32_t source_row, const T* row) {
    static_assert(Channels <= Stride);
    // Rows may arrive in any order, because each only adds into sums_; a row added twice counts
    // twice.
    if (source_row >= src_.height) return;
    double* h = row_sums_.data();
    for (const Column& col : columns_) {
        // Whole pixels in integers (exact and quick), the two edges weighted.
        std::uint64_t whole[Channels] = {};
        const T* p = row + std::size_t{col.full_begin} * Stride;
        for (std::uint32_t x = col.full_begin; x < col.full_end; ++x, p += Stride) {
            if constexpr (Alpha) {
                const std::uint64_t a = p[Channels - 1];
                for (int c = 0; c < Channels - 1; ++c) whole[c] += p[c] * a;
                whole[Channels - 1] += a;
            } else {
                for (int c = 0; c < Channels; ++c) whole[c] += p[c];
            }
        }
        double sum[Channels];
        for (int c = 0; c < Channels; ++c) sum[c] = static_cast<double>(whole[c]);
        // Partial edge pixels are added in floating point with their weight, premultiplied by
        // alpha like the whole pixels.
        const auto add_edge = [&](std::int64_t x, double weight) {
            const T* q = row + static_cast<std::size_t>(x) * Stride;
            if constexpr (Alpha) {
                const double a = weight * q[Channels - 1];
                for (int c = 0; c < Channels - 1; ++c) sum[c] += a * q[c];
                sum[Channels - 1] += a;
            } else {
                for (int c = 0; c < Channels; ++c) sum[c] += weight * q[c];
            }
        };
        if (col.left >= 0) add_edge(col.left, col.left_weight);
        if (col.right >= 0) add_edge(col.right, col.right_weight);
        // h walks row_sums_ column by column, Channels values per column, so after the loop every
        // entry belongs to this row.
        for (int c = 0; c < Channels; ++c) *h++ = sum[c];
    }

    // This row covers [y*dst, (y+1)*dst) in units of 1/dst; output row i
    // covers [i*H, (i+1)*H). A source row never spans more than two.
    const std::uint64_t y = source_row;
    const std::uint64_t d = dst_.height;
    const std::uint64_t lo = y * d;
    const std::uint64_t hi = lo + d;
    // With 5 source rows and 2 output rows (d = 2), row 2 covers [4, 6): first = 0 and boundary =
    // 5, so half goes to output row 0 and (6 − 5) / 2 to row 1; row 0 covers [0, 2) and goes
    // wholly to row 0. An output row totals 2.5 rows.
    const std::uint64_t first = lo / src_.height;
    const std::uint64_t boundary = (first + 1) * src_.height;
    const std::size_t n = row_sums_.size();
    const auto spread = [&](std::uint64_t out_row, double weight) {
        double* s = sums_.data() + out_row * n;
        for (std::size_t i = 0; i < n; ++i) s[i] += weight * row_sums_[i];
    };
    if (hi <= boundary) {
        spread(first, 1.0);
    } else {
        spread(first, static_cast<double>(boundary - lo) / static_cast<double>(d));
        spread(first + 1, static_cast<double>(hi - boundary) / static_cast<double>(d));
    }
}

template <class T>
void BoxReducer::finish(T* out, double max_sample) const {
    // area is the source pixels per output pixel, the divisor that turns weighted sums into means;
    // 5 × 5 reduced to 2 × 2 gives 2.5 × 2.5 = 6.25. It holds only if every source row was added
    // once.
    const double area = (static_cast<double>(src_.width) / dst_.width) *
                        (static_cast<double>(src_.height) / dst_.height);
    const auto to_sample = [max_sample](double v) {
        return static_cast<T>(std::lround(std::clamp(v, 0.0, max_sample)));
    };
    const std::size_t pixels = std::size_t{dst_.width} * dst_.height;
    const auto ch = static_cast<std::size_t>(channels_);
    for (std::size_t p = 0; p < pixels; ++p) {
        const double* s = sums_.data() + p * ch;
        T* o = out + p * ch;
        if (alpha_) {
            const double a = s[ch - 1];
            // Colour is the alpha-weighted mean, its premultiplied sum over the alpha sum, so no
            // area division is needed; a fully transparent output pixel gets colour 0.
            for (std::size_t c = 0; c + 1 < ch; ++c) o[c] = to_sample(a > 0 ? s[c] / a : 0.0);
            o[ch - 1] = to_sample(a / area);
        } else {
            for (std::size_t c = 0; c < ch; ++c) o[c] = to_sample(s[c] / area);
        }
    }
}

// Every layout a decoder feeds: the bitmap's stored BGR(X/A) bytes, and
// grey, grey + alpha, RGB and RGBA in 8 or 16 bits.
template void BoxReducer::add_row_at<std::uint8_t, 4, 3, false>(std::uint32_t, const std::uint8_t*);
template void BoxReducer::add_row_at<std::uint8_t, 1, 1, false>(std::uint32_t, const std::uint8_t*);
template void BoxReducer::add_row_at<std::uint8_t, 2, 2, true>(std::uint32_t, const std::uint8_t*);
template void BoxReducer::add_row_at<std::uint8_t, 3, 3, false>(std::uint32_t, const std::uint8_t*);
template void BoxReducer::add_row_at<std::uint8_t, 4, 4, true>(std::uint32_t, const std::uint8_t*);
template void BoxReducer::add_row_at<std::uint16_t, 1, 1, false>(std::uint32_t, const std::uint16_t*);
template void BoxReducer::add_row_at<std::uint16_t, 2, 2, true>(std::uint32_t, const std::uint16_t*);
template void BoxReducer::add_row_at<std::uint16_t, 3, 3, false>(std::uint32_t, const std::uint16_t*);
template void BoxReducer::add_row_at<std::uint16_t, 4, 4, true>(std::uint32_t, const std::uint16_t*);
template void BoxReducer::finish<std::uint8_t>(std::uint8_t*, double) const;
template void BoxReducer::finish<std::uint16_t>(std::uint16_t*, double) const;

namespace {

// Two and four channels are the layouts with alpha last (grey + alpha, RGBA).
constexpr bool has_alpha(int channels) { return channels == 2 || channels == 4; }

template <class T>
void add_any(BoxReducer& reducer, std::uint32_t y, const T* row, int channels) {
    // Only layouts whose stride equals their channel count are reached here; any count other than
    // 1, 2 or 3 takes the four-channel path.
    switch (channels) {
    case 1: reducer.add_row_at<T, 1, 1, false>(y, row); break;
    case 2: reducer.add_row_at<T, 2, 2, true>(y, row); break;
    case 3: reducer.add_row_at<T, 3, 3, false>(y, row); break;
    default: reducer.add_row_at<T, 4, 4, true>(y, row); break;
    }
}

}  // namespace

void BoxReducer::add_raster_row(std::uint32_t y, const unsigned char* row, int bit_depth) {
    if (bit_depth == 8) {
        add_any(*this, y, row, channels_);
        return;
    }
    // Any depth other than 8 is read as 16 bits per sample, high byte first; wide_row_ is reused
    // between calls as scratch for the converted row.
    const std::size_t samples = std::size_t{src_.width} * static_cast<std::size_t>(channels_);
    wide_row_.resize(samples);
    for (std::size_t i = 0; i < samples; ++i)
        wide_row_[i] = static_cast<std::uint16_t>(row[2 * i] << 8 | row[2 * i + 1]);
    add_any(*this, y, wide_row_.data(), channels_);
}

// Errors from allocate_pixels pass on unchanged.
std::expected<Raster, std::string> BoxReducer::finish_raster(int bit_depth) const {
    Raster out;
    out.width = dst_.width;
    out.height = dst_.height;
    out.channels = channels_;
    out.bit_depth = bit_depth;
    if (auto ok = allocate_pixels(out); !ok) return std::unexpected(ok.error());
    if (bit_depth == 8) {
        finish(out.pixels.data(), 255.0);
        return out;
    }
    // 16-bit output is finished into temporary samples, then stored high byte first, the order
    // add_raster_row reads.
    std::vector<std::uint16_t> samples(out.pixels.size() / 2);
    finish(samples.data(), 65535.0);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        out.pixels[2 * i] = static_cast<unsigned char>(samples[i] >> 8);
        out.pixels[2 * i + 1] = static_cast<unsigned char>(samples[i]);
    }
    return out;
}

namespace {

// index counts samples, not bytes.
double sample_at(const Raster& r, std::size_t index) {
    if (r.bit_depth == 8) return r.pixels[index];
    return r.pixels[2 * index] << 8 | r.pixels[2 * index + 1];
}

// Bilinear with pixel centres aligned (so corners keep their colour), on
// premultiplied values when there is alpha.
void enlarge(const Raster& src, Raster& out) {
    const int ch = src.channels;
    const bool alpha = has_alpha(ch);
    const double max_sample = src.bit_depth == 8 ? 255.0 : 65535.0;
    // Lines up pixel centres: enlarging 2 to 4 gives −0.25, 0.25, 0.75 and 1.25, and the clamp
    // turns the ends into 0 and 1, so edge pixels copy the source edges exactly.
    const auto source_coord = [](std::uint32_t i, std::uint32_t dst, std::uint32_t srcn) {
        const double s = (i + 0.5) * static_cast<double>(srcn) / dst - 0.5;
        return std::clamp(s, 0.0, static_cast<double>(srcn - 1));
    };
    std::vector<double> value(static_cast<std::size_t>(ch));
    for (std::uint32_t y = 0; y < out.height; ++y) {
        const double sy = source_coord(y, out.height, src.height);
        // sy is never negative after the clamp, so truncation gives the lower neighbour; when y0
        // is the last row, sy equals it and fy is 0, so the clamped y1 adds nothing.
        const auto y0 = static_cast<std::uint32_t>(sy);
        const std::uint32_t y1 = std::min(y0 + 1, src.height - 1);
        const double fy = sy - y0;
        for (std::uint32_t x = 0; x < out.width; ++x) {
            const double sx = source_coord(x, out.width, src.width);
            const auto x0 = static_cast<std::uint32_t>(sx);
            const std::uint32_t x1 = std::min(x0 + 1, src.width - 1);
            const double fx = sx - x0;
            std::fill(value.begin(), value.end(), 0.0);
            const std::uint32_t xs[2] = {x0, x1};
            const std::uint32_t ys[2] = {y0, y1};
            const double wx[2] = {1 - fx, fx};
            const double wy[2] = {1 - fy, fy};
            for (int j = 0; j < 2; ++j)
                for (int i = 0; i < 2; ++i) {
                    const double w = wx[i] * wy[j];
                    const std::size_t base = (std::size_t{ys[j]} * src.width + xs[i]) * static_cast<std::size_t>(ch);
                    // Every colour channel is multiplied by the neighbour's own alpha and the
                    // alpha channel is not, so transparent neighbours lend no colour.
                    const double a = alpha ? sample_at(src, base + static_cast<std::size_t>(ch) - 1) : 1.0;
                    for (int c = 0; c < ch; ++c) {
                        const bool is_alpha = alpha && c == ch - 1;
                        value[static_cast<std::size_t>(c)] += w * sample_at(src, base + static_cast<std::size_t>(c)) * (is_alpha ? 1.0 : a);
                    }
                }
            // Dividing colour by the interpolated alpha undoes the premultiplying; a fully
            // transparent result gets colour 0.
            const double a = alpha ? value[static_cast<std::size_t>(ch) - 1] : 1.0;
            const std::size_t o = (std::size_t{y} * out.width + x) * static_cast<std::size_t>(ch);
            for (int c = 0; c < ch; ++c) {
                double v = value[static_cast<std::size_t>(c)];
                if (alpha && c != ch - 1) v = a > 0 ? v / a : 0.0;
                // Clamping before rounding keeps s within the sample range; 16-bit samples go high
                // byte first.
                const auto s = static_cast<unsigned>(std::lround(std::clamp(v, 0.0, max_sample)));
                if (out.bit_depth == 8) {
                    out.pixels[o + static_cast<std::size_t>(c)] = static_cast<unsigned char>(s);
                } else {
                    out.pixels[2 * (o + static_cast<std::size_t>(c))] = static_cast<unsigned char>(s >> 8);
                    out.pixels[2 * (o + static_cast<std::size_t>(c)) + 1] = static_cast<unsigned char>(s);
                }
            }
        }
    }
}

}  // namespace

// Empty sizes, channel counts outside 1–4 and depths other than 8 and 16 are refused before any
// allocation.
std::expected<Raster, std::string> resize_raster(const Raster& src, Size dst) {
    if (src.width == 0 || src.height == 0 || dst.width == 0 || dst.height == 0 || src.channels < 1 ||
        src.channels > 4 || (src.bit_depth != 8 && src.bit_depth != 16))
        return std::unexpected("cannot resize this raster");
    try {
        // Area reduction runs only when neither side grows; if either side grows, both sides go
        // through bilinear enlarging, even one that shrinks.
        if (dst.width <= src.width && dst.height <= src.height) {
            BoxReducer reducer({src.width, src.height}, dst, src.channels, has_alpha(src.channels));
            // 300 pixels of RGB at 16 bits make 300 × (3 × 16 / 8) = 1800 bytes per row. Each row
            // is fed once, top to bottom.
            const std::size_t row_bytes =
                std::size_t{src.width} * static_cast<std::size_t>(src.channels * src.bit_depth / 8);
            for (std::uint32_t y = 0; y < src.height; ++y)
                reducer.add_raster_row(y, src.pixels.data() + y * row_bytes, src.bit_depth);
            return reducer.finish_raster(src.bit_depth);
        }
        Raster out;
        out.width = dst.width;
        out.height = dst.height;
        out.channels = src.channels;
        out.bit_depth = src.bit_depth;
        if (auto ok = allocate_pixels(out); !ok) return std::unexpected(ok.error());
        enlarge(src, out);
        return out;
    } catch (const std::bad_alloc&) {
        return std::unexpected("out of memory");
    }
}

}  // namespace stashwell::pictures::detail
