// PNG in and out through libpng.
//
// libpng reports errors by longjmp. Each step that can fail runs in its own
// small function that calls setjmp and holds nothing with a destructor, so
// a jump never skips C++ clean-up; the structs and buffers are owned by the
// calling function, above the jump's reach.
#include "pictures/picture_internal.h"

#include <png.h>

#include <csetjmp>
#include <cstring>
#include <new>

namespace stashwell::pictures {

namespace {

using detail::Bytes;

struct ErrorText {
    char text[160] = "PNG error";
};

[[noreturn]] void on_error(png_structp png, png_const_charp message) {
    if (auto* e = static_cast<ErrorText*>(png_get_error_ptr(png))) {
        std::strncpy(e->text, message, sizeof e->text - 1);
        e->text[sizeof e->text - 1] = '\0';
    }
    png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp) {}

// ---- reading ----

struct Source {
    const unsigned char* data = nullptr;
    std::size_t size = 0;
    std::size_t pos = 0;
};

void read_data(png_structp png, png_bytep out, png_size_t n) {
    auto* s = static_cast<Source*>(png_get_io_ptr(png));
    if (n > s->size - s->pos) png_error(png, "PNG cut short");
    std::memcpy(out, s->data + s->pos, n);
    s->pos += n;
}

struct Reader {
    png_structp png = nullptr;
    png_infop info = nullptr;
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;
    Reader() = default;
    ~Reader() { png_destroy_read_struct(&png, info ? &info : nullptr, nullptr); }
};

struct HeaderInfo {
    png_uint_32 width = 0;
    png_uint_32 height = 0;
    int channels = 0;
    int bit_depth = 0;
    png_size_t row_bytes = 0;
    bool interlaced = false;
};

// Reads up to the pixels and sets up the expansions: palette and tRNS
// become real channels, grey under 8 bits becomes 8-bit grey, 16-bit stays.
// With `whole_rows`, libpng puts an interlaced picture's passes together
// (which needs the whole picture in memory); without, it hands over each
// pass's own rows and `interlaced` says so.
bool read_header(png_structp png, png_infop info, bool whole_rows, HeaderInfo* out) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_read_info(png, info);
    const int colour_type = png_get_color_type(png, info);
    const int depth = png_get_bit_depth(png, info);
    if (colour_type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
    if (colour_type == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
    if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
    out->interlaced = png_get_interlace_type(png, info) != PNG_INTERLACE_NONE;
    if (whole_rows) png_set_interlace_handling(png);
    png_read_update_info(png, info);
    out->width = png_get_image_width(png, info);
    out->height = png_get_image_height(png, info);
    out->channels = png_get_channels(png, info);
    out->bit_depth = png_get_bit_depth(png, info);
    out->row_bytes = png_get_rowbytes(png, info);
    return true;
}

bool read_rows(png_structp png, png_bytepp rows) {
    if (setjmp(png_jmpbuf(png))) return false;
    // Whatever follows the pixels (text, time) does not matter here, so
    // the end of the file is not read: a damaged tail does not spoil it.
    png_read_image(png, rows);
    return true;
}

// Rows handed one at a time to a reducer, with only one row (two for an
// interlaced picture) in memory. For an interlaced picture each pass's
// pixels are spread over a zeroed full-width row at their own columns;
// the passes' rows then add up to the whole picture.
struct RowFeed {
    png_uint_32 width;
    png_uint_32 height;
    std::size_t pixel_bytes;
    bool interlaced;
    unsigned char* row;   // full width
    unsigned char* pass;  // one pass row, for interlaced pictures
    detail::BoxReducer* reducer;
    int bit_depth;
};

void feed_pass(png_structp png, const RowFeed* f, int pass) {
    const png_uint_32 cols = PNG_PASS_COLS(f->width, pass);
    const png_uint_32 rows = PNG_PASS_ROWS(f->height, pass);
    if (cols == 0 || rows == 0) return;  // libpng skips empty passes too
    for (png_uint_32 r = 0; r < rows; ++r) {
        png_read_row(png, f->pass, nullptr);
        std::memset(f->row, 0, std::size_t{f->width} * f->pixel_bytes);
        for (png_uint_32 c = 0; c < cols; ++c)
            std::memcpy(f->row + std::size_t{PNG_COL_FROM_PASS_COL(c, pass)} * f->pixel_bytes,
                        f->pass + std::size_t{c} * f->pixel_bytes, f->pixel_bytes);
        f->reducer->add_raster_row(PNG_ROW_FROM_PASS_ROW(r, pass), f->row, f->bit_depth);
    }
}

// The reducer never calls into libpng, so a jump out of png_read_row
// leaves no frame of it half-done.
bool feed_rows(png_structp png, const RowFeed* f) {
    if (setjmp(png_jmpbuf(png))) return false;
    if (!f->interlaced) {
        for (png_uint_32 y = 0; y < f->height; ++y) {
            png_read_row(png, f->row, nullptr);
            f->reducer->add_raster_row(y, f->row, f->bit_depth);
        }
        return true;
    }
    for (int pass = 0; pass < 7; ++pass) feed_pass(png, f, pass);
    return true;
}

// ---- writing ----

struct Sink {
    std::vector<unsigned char>* out = nullptr;
    bool out_of_memory = false;
};

void write_data(png_structp png, png_bytep data, png_size_t n) {
    auto* s = static_cast<Sink*>(png_get_io_ptr(png));
    try {
        s->out->insert(s->out->end(), data, data + n);
    } catch (...) {
        s->out_of_memory = true;
    }
    // Outside the handler, so that no exception is in flight during the jump.
    if (s->out_of_memory) png_error(png, "out of memory");
}

void flush_data(png_structp) {}

struct Writer {
    png_structp png = nullptr;
    png_infop info = nullptr;
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;
    Writer() = default;
    ~Writer() { png_destroy_write_struct(&png, info ? &info : nullptr); }
};

struct Job {
    png_uint_32 width;
    png_uint_32 height;
    int colour_type;
    int bit_depth;
    const unsigned char* pixels;
    std::size_t row_bytes;
};

bool write_all(png_structp png, png_infop info, const Job* job) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_IHDR(png, info, job->width, job->height, job->bit_depth, job->colour_type, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // Previews are made on demand and thrown away with the page: a fast
    // setting that still compresses photographs well enough.
    png_set_compression_level(png, 3);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB | PNG_FILTER_UP | PNG_FILTER_PAETH);
    png_write_info(png, info);
    for (png_uint_32 y = 0; y < job->height; ++y) png_write_row(png, job->pixels + y * job->row_bytes);
    png_write_end(png, info);
    return true;
}

}  // namespace

namespace detail {

std::expected<Size, std::string> png_size(Bytes file) {
    // Signature (8), IHDR length (4) and type (4), then width and height.
    if (file.size() < 24 || std::memcmp(file.data() + 12, "IHDR", 4) != 0)
        return std::unexpected("PNG without a header");
    const auto be32 = [&](std::size_t at) {
        return static_cast<std::uint32_t>(file[at]) << 24 | static_cast<std::uint32_t>(file[at + 1]) << 16 |
               static_cast<std::uint32_t>(file[at + 2]) << 8 | static_cast<std::uint32_t>(file[at + 3]);
    };
    return Size{be32(16), be32(20)};
}

std::expected<Raster, std::string> decode_png(Bytes file) {
    ErrorText error;
    Source source{file.data(), file.size(), 0};
    Reader r;
    r.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &error, on_error, on_warning);
    if (!r.png) return std::unexpected("PNG reader unavailable");
    r.info = png_create_info_struct(r.png);
    if (!r.info) return std::unexpected("PNG reader unavailable");
    png_set_read_fn(r.png, &source, read_data);

    HeaderInfo h;
    if (!read_header(r.png, r.info, true, &h)) return std::unexpected(error.text);
    if (!acceptable_size(h.width, h.height)) return std::unexpected("PNG too large");

    Raster out;
    out.width = h.width;
    out.height = h.height;
    out.channels = h.channels;
    out.bit_depth = h.bit_depth;
    if (h.channels < 1 || h.channels > 4 || (h.bit_depth != 8 && h.bit_depth != 16) ||
        h.row_bytes != std::size_t{h.width} * static_cast<std::size_t>(h.channels * h.bit_depth / 8))
        return std::unexpected("unexpected PNG layout");
    if (auto ok = allocate_pixels(out); !ok) return std::unexpected(ok.error());
    std::vector<png_bytep> rows;
    try {
        rows.resize(h.height);
    } catch (const std::bad_alloc&) {
        return std::unexpected("out of memory");
    }
    for (png_uint_32 y = 0; y < h.height; ++y) rows[y] = out.pixels.data() + y * h.row_bytes;
    if (!read_rows(r.png, rows.data())) return std::unexpected(error.text);
    return out;
}

std::expected<Raster, std::string> decode_png_reduced(Bytes file, Size target) {
    ErrorText error;
    Source source{file.data(), file.size(), 0};
    Reader r;
    r.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &error, on_error, on_warning);
    if (!r.png) return std::unexpected("PNG reader unavailable");
    r.info = png_create_info_struct(r.png);
    if (!r.info) return std::unexpected("PNG reader unavailable");
    png_set_read_fn(r.png, &source, read_data);

    HeaderInfo h;
    if (!read_header(r.png, r.info, false, &h)) return std::unexpected(error.text);
    if (!acceptable_size(h.width, h.height)) return std::unexpected("PNG too large");
    if (h.channels < 1 || h.channels > 4 || (h.bit_depth != 8 && h.bit_depth != 16) ||
        h.row_bytes != std::size_t{h.width} * static_cast<std::size_t>(h.channels * h.bit_depth / 8))
        return std::unexpected("unexpected PNG layout");
    if (target.width == 0 || target.height == 0 || target.width > h.width || target.height > h.height)
        return std::unexpected("PNG smaller than its reduced size");

    std::vector<unsigned char> row;
    std::vector<unsigned char> pass;
    try {
        detail::BoxReducer reducer({h.width, h.height}, target, h.channels, h.channels == 2 || h.channels == 4);
        row.resize(h.row_bytes);
        if (h.interlaced) pass.resize(h.row_bytes);
        const RowFeed feed{h.width,          h.height,    h.row_bytes / h.width, h.interlaced, row.data(),
                           pass.data(),      &reducer,    h.bit_depth};
        if (!feed_rows(r.png, &feed)) return std::unexpected(error.text);
        return reducer.finish_raster(h.bit_depth);
    } catch (const std::bad_alloc&) {
        return std::unexpected("out of memory");
    }
}

}  // namespace detail

namespace {

std::expected<std::vector<unsigned char>, std::string> encode(std::uint32_t width, std::uint32_t height,
                                                             int channels, int bit_depth, Bytes pixels) {
    static constexpr int colour_types[] = {PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_GRAY_ALPHA, PNG_COLOR_TYPE_RGB,
                                           PNG_COLOR_TYPE_RGB_ALPHA};
    if (channels < 1 || channels > 4 || (bit_depth != 8 && bit_depth != 16))
        return std::unexpected("PNG cannot hold this channel layout");
    // PNG's own limit on each side is 2^31 - 1.
    if (width == 0 || height == 0 || width > 0x7FFFFFFFu || height > 0x7FFFFFFFu)
        return std::unexpected("bad PNG size");
    const std::size_t row_bytes = std::size_t{width} * static_cast<std::size_t>(channels * bit_depth / 8);
    if (row_bytes / width != static_cast<std::size_t>(channels * bit_depth / 8) ||
        pixels.size() / row_bytes != height || pixels.size() % row_bytes != 0)
        return std::unexpected("pixel count does not match the PNG size");

    ErrorText error;
    std::vector<unsigned char> out;
    Sink sink{&out, false};
    Writer w;
    w.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &error, on_error, on_warning);
    if (!w.png) return std::unexpected("PNG writer unavailable");
    w.info = png_create_info_struct(w.png);
    if (!w.info) return std::unexpected("PNG writer unavailable");
    png_set_write_fn(w.png, &sink, write_data, flush_data);
    try {
        out.reserve(pixels.size() / 2 + 1024);
    } catch (const std::bad_alloc&) {
        return std::unexpected("out of memory");
    }
    const Job job{width, height, colour_types[channels - 1], bit_depth, pixels.data(), row_bytes};
    if (!write_all(w.png, w.info, &job)) return std::unexpected(error.text);
    return out;
}

}  // namespace

std::expected<std::vector<unsigned char>, std::string> encode_png(
    std::uint32_t width, std::uint32_t height, int channels, int bit_depth,
    std::span<const unsigned char> pixels) {
    try {
        return encode(width, height, channels, bit_depth, pixels);
    } catch (...) {
        return std::unexpected("out of memory");
    }
}

}  // namespace stashwell::pictures
