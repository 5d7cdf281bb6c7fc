// JPEG in through libjpeg(-turbo), as grey or RGB.
//
// libjpeg reports errors through its error manager, which here jumps back
// with longjmp. As with PNG, every step that can fail has its own setjmp in
// a function holding nothing with a destructor; the decompressor and the
// buffers belong to the caller.
#include "pictures/picture_internal.h"

#include <cstdio>  // jpeglib.h needs FILE declared first
#include <jpeglib.h>

#include <csetjmp>
#include <new>

namespace stashwell::pictures::detail {

namespace {

struct ErrorManager {
    jpeg_error_mgr base;
    std::jmp_buf jump;
    char text[JMSG_LENGTH_MAX];
};

[[noreturn]] void on_error(j_common_ptr c) {
    auto* e = reinterpret_cast<ErrorManager*>(c->err);
    (*c->err->format_message)(c, e->text);
    std::longjmp(e->jump, 1);
}

// Warnings (a missing end marker, say) are not worth a word on stderr.
void on_output(j_common_ptr) {}

struct Decoder {
    jpeg_decompress_struct c{};
    ErrorManager err{};
    bool created = false;
    Decoder() = default;
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;
    ~Decoder() {
        if (created) jpeg_destroy_decompress(&c);
    }
};

bool open(Decoder* d, const unsigned char* data, std::size_t size) {
    d->c.err = jpeg_std_error(&d->err.base);
    d->err.base.error_exit = on_error;
    d->err.base.output_message = on_output;
    if (setjmp(d->err.jump)) return false;
    jpeg_create_decompress(&d->c);
    d->created = true;
    jpeg_mem_src(&d->c, data, static_cast<unsigned long>(size));
    jpeg_read_header(&d->c, TRUE);
    return true;
}

bool start(Decoder* d, unsigned denominator, bool cmyk, bool grey) {
    if (setjmp(d->err.jump)) return false;
    d->c.out_color_space = cmyk ? JCS_CMYK : grey ? JCS_GRAYSCALE : JCS_RGB;
    d->c.scale_num = 1;
    d->c.scale_denom = denominator;
    jpeg_start_decompress(&d->c);
    return true;
}

// CMYK as Adobe writes it is stored inverted; either way, no colour
// management, just the plain formula.
void cmyk_to_rgb(const unsigned char* in, unsigned char* out, std::uint32_t width, bool inverted) {
    for (std::uint32_t x = 0; x < width; ++x, in += 4, out += 3) {
        unsigned c = in[0], m = in[1], y = in[2], k = in[3];
        if (!inverted) c = 255 - c, m = 255 - m, y = 255 - y, k = 255 - k;
        out[0] = static_cast<unsigned char>((c * k + 127) / 255);
        out[1] = static_cast<unsigned char>((m * k + 127) / 255);
        out[2] = static_cast<unsigned char>((y * k + 127) / 255);
    }
}

// `scratch` holds one CMYK row when the picture is CMYK, else is unused.
bool read_rows(Decoder* d, unsigned char* pixels, std::size_t row_bytes, unsigned char* scratch, bool inverted) {
    if (setjmp(d->err.jump)) return false;
    while (d->c.output_scanline < d->c.output_height) {
        unsigned char* target = pixels + std::size_t{d->c.output_scanline} * row_bytes;
        JSAMPROW row = scratch ? scratch : target;
        if (jpeg_read_scanlines(&d->c, &row, 1) != 1) return false;
        if (scratch) cmyk_to_rgb(scratch, target, d->c.output_width, inverted);
    }
    return true;
}

// One row at a time into the reducer; the reducer never calls libjpeg, so
// a jump out of jpeg_read_scanlines leaves nothing of it half-done.
bool feed_rows(Decoder* d, unsigned char* row, unsigned char* scratch, bool inverted, BoxReducer* reducer) {
    if (setjmp(d->err.jump)) return false;
    while (d->c.output_scanline < d->c.output_height) {
        const JDIMENSION y = d->c.output_scanline;
        JSAMPROW target = scratch ? scratch : row;
        if (jpeg_read_scanlines(&d->c, &target, 1) != 1) return false;
        if (scratch) cmyk_to_rgb(scratch, row, d->c.output_width, inverted);
        reducer->add_raster_row(y, row, 8);
    }
    return true;
}

// The largest shrink libjpeg offers that keeps the picture at least
// `at_least` on both sides (1 when nothing is asked for).
unsigned shrink_for(const jpeg_decompress_struct& c, Size at_least) {
    if (at_least.width == 0 || at_least.height == 0) return 1;
    for (unsigned candidate : {8u, 4u, 2u}) {
        if ((c.image_width + candidate - 1) / candidate >= at_least.width &&
            (c.image_height + candidate - 1) / candidate >= at_least.height)
            return candidate;
    }
    return 1;
}

}  // namespace

std::expected<Size, std::string> jpeg_size(Bytes file) {
    Decoder d;
    if (!open(&d, file.data(), file.size())) return std::unexpected(d.err.text);
    return Size{d.c.image_width, d.c.image_height};
}

std::expected<Raster, std::string> decode_jpeg(Bytes file, Size at_least) {
    Decoder d;
    if (!open(&d, file.data(), file.size())) return std::unexpected(d.err.text);
    if (!acceptable_size(d.c.image_width, d.c.image_height)) return std::unexpected("JPEG too large");

    // libjpeg can shrink by 2, 4 or 8 almost for free while decoding.
    const unsigned denominator = shrink_for(d.c, at_least);
    const bool cmyk = d.c.jpeg_color_space == JCS_CMYK || d.c.jpeg_color_space == JCS_YCCK;
    const bool grey = d.c.num_components == 1;
    if (!start(&d, denominator, cmyk, grey)) return std::unexpected(d.err.text);

    Raster out;
    out.width = d.c.output_width;
    out.height = d.c.output_height;
    out.channels = grey ? 1 : 3;
    out.bit_depth = 8;
    if (d.c.output_components != (cmyk ? 4 : out.channels)) return std::unexpected("unexpected JPEG layout");
    if (auto ok = allocate_pixels(out); !ok) return std::unexpected(ok.error());
    std::vector<unsigned char> scratch;
    try {
        if (cmyk) scratch.resize(std::size_t{out.width} * 4);
    } catch (const std::bad_alloc&) {
        return std::unexpected("out of memory");
    }
    const std::size_t row_bytes = std::size_t{out.width} * static_cast<std::size_t>(out.channels);
    if (!read_rows(&d, out.pixels.data(), row_bytes, cmyk ? scratch.data() : nullptr, d.c.saw_Adobe_marker != 0))
        return std::unexpected(d.err.text[0] ? d.err.text : "JPEG cut short");
    return out;
}

std::expected<Raster, std::string> decode_jpeg_preview(Bytes file) {
    Decoder d;
    if (!open(&d, file.data(), file.size())) return std::unexpected(d.err.text);
    if (!acceptable_size(d.c.image_width, d.c.image_height)) return std::unexpected("JPEG too large");
    const Size target = preview_size({d.c.image_width, d.c.image_height});
    if (target.width > d.c.image_width || target.height > d.c.image_height) {
        // Smaller than the box: small enough to decode whole and enlarge.
        auto full = decode_jpeg(file);
        if (!full) return full;
        return resize_raster(*full, target);
    }

    const bool cmyk = d.c.jpeg_color_space == JCS_CMYK || d.c.jpeg_color_space == JCS_YCCK;
    const bool grey = d.c.num_components == 1;
    if (!start(&d, shrink_for(d.c, target), cmyk, grey)) return std::unexpected(d.err.text);
    const int channels = grey ? 1 : 3;
    if (d.c.output_components != (cmyk ? 4 : channels)) return std::unexpected("unexpected JPEG layout");
    if (d.c.output_width < target.width || d.c.output_height < target.height)
        return std::unexpected("unexpected JPEG size");
    try {
        BoxReducer reducer({d.c.output_width, d.c.output_height}, target, channels, false);
        std::vector<unsigned char> row(std::size_t{d.c.output_width} * static_cast<std::size_t>(channels));
        std::vector<unsigned char> scratch(cmyk ? std::size_t{d.c.output_width} * 4 : 0);
        if (!feed_rows(&d, row.data(), cmyk ? scratch.data() : nullptr, d.c.saw_Adobe_marker != 0, &reducer))
            return std::unexpected(d.err.text[0] ? d.err.text : "JPEG cut short");
        return reducer.finish_raster(8);
    } catch (const std::bad_alloc&) {
        return std::unexpected("out of memory");
    }
}

}  // namespace stashwell::pictures::detail
