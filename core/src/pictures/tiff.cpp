// TIFF in through libtiff, read from memory. libtiff's RGBA reader covers
// the many TIFF flavours (strips, tiles, palettes, 16-bit, YCbCr) at the
// cost of giving 8-bit samples, which is plenty for a preview.
#include "pictures/picture_internal.h"

#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

namespace stashwell::pictures::detail {

namespace {

struct MemoryFile {
    const unsigned char* data = nullptr;
    std::uint64_t size = 0;
    std::uint64_t pos = 0;
    char error[160] = "TIFF error";
};

tmsize_t read_proc(thandle_t h, void* buf, tmsize_t n) {
    auto* f = static_cast<MemoryFile*>(h);
    if (n <= 0 || f->pos >= f->size) return 0;
    const std::uint64_t count = std::min<std::uint64_t>(static_cast<std::uint64_t>(n), f->size - f->pos);
    std::memcpy(buf, f->data + f->pos, count);
    f->pos += count;
    return static_cast<tmsize_t>(count);
}

tmsize_t write_proc(thandle_t, void*, tmsize_t) { return -1; }

toff_t seek_proc(thandle_t h, toff_t offset, int whence) {
    auto* f = static_cast<MemoryFile*>(h);
    std::uint64_t base = 0;
    if (whence == SEEK_CUR) base = f->pos;
    else if (whence == SEEK_END) base = f->size;
    if (offset > UINT64_MAX - base) return static_cast<toff_t>(-1);
    f->pos = base + offset;  // past the end is allowed; reads there return nothing
    return f->pos;
}

int close_proc(thandle_t) { return 0; }
toff_t size_proc(thandle_t h) { return static_cast<MemoryFile*>(h)->size; }
int map_proc(thandle_t, void**, toff_t*) { return 0; }
void unmap_proc(thandle_t, void*, toff_t) {}

// Keeps the first error for the caller instead of printing it.
int on_error(TIFF*, void* user, const char*, const char* format, va_list args) {
    auto* f = static_cast<MemoryFile*>(user);
    if (std::strcmp(f->error, "TIFF error") == 0) std::vsnprintf(f->error, sizeof f->error, format, args);
    return 1;
}

int on_warning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct Handle {
    TIFF* tif = nullptr;
    TIFFOpenOptions* options = nullptr;
    Handle() = default;
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() {
        if (tif) TIFFClose(tif);
        if (options) TIFFOpenOptionsFree(options);
    }
};

}  // namespace

std::expected<Raster, std::string> decode_tiff(Bytes file) {
    MemoryFile f{file.data(), file.size(), 0, "TIFF error"};
    Handle h;
    h.options = TIFFOpenOptionsAlloc();
    if (!h.options) return std::unexpected("TIFF reader unavailable");
    TIFFOpenOptionsSetErrorHandlerExtR(h.options, on_error, &f);
    TIFFOpenOptionsSetWarningHandlerExtR(h.options, on_warning, &f);
    // "m": no memory mapping, everything goes through read_proc.
    h.tif = TIFFClientOpenExt("picture", "rm", &f, read_proc, write_proc, seek_proc, close_proc, size_proc,
                              map_proc, unmap_proc, h.options);
    if (!h.tif) return std::unexpected(f.error);

    std::uint32_t width = 0, height = 0;
    if (!TIFFGetField(h.tif, TIFFTAG_IMAGEWIDTH, &width) || !TIFFGetField(h.tif, TIFFTAG_IMAGELENGTH, &height))
        return std::unexpected("TIFF without a size");
    if (!acceptable_size(width, height)) return std::unexpected("TIFF too large");

    std::uint16_t photometric = PHOTOMETRIC_RGB;
    std::uint16_t samples = 1;
    std::uint16_t extra_count = 0;
    std::uint16_t* extra_types = nullptr;
    TIFFGetFieldDefaulted(h.tif, TIFFTAG_PHOTOMETRIC, &photometric);
    TIFFGetFieldDefaulted(h.tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(h.tif, TIFFTAG_EXTRASAMPLES, &extra_count, &extra_types);
    const bool alpha = extra_count > 0 && extra_types &&
                       (extra_types[0] == EXTRASAMPLE_ASSOCALPHA || extra_types[0] == EXTRASAMPLE_UNASSALPHA);
    const bool grey = (photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE) &&
                      samples - extra_count == 1;

    // The RGBA reader fills 32-bit words; they are then narrowed in place
    // to the picture's own layout (each pixel moves only towards the front).
    Raster out;
    out.width = width;
    out.height = height;
    out.channels = 4;
    out.bit_depth = 8;
    if (auto ok = allocate_pixels(out); !ok) return std::unexpected(ok.error());
    static_assert(sizeof(std::uint32_t) == 4);
    auto* words = reinterpret_cast<std::uint32_t*>(out.pixels.data());
    if (!TIFFReadRGBAImageOriented(h.tif, width, height, words, ORIENTATION_TOPLEFT, 0))
        return std::unexpected(f.error);

    // The reader hands colour premultiplied by alpha, except for grey with
    // unassociated alpha, which it passes through as stored. Straight alpha
    // is wanted, so undo the premultiplying wherever it happened.
    const bool premultiplied = alpha && !(grey && extra_types[0] == EXTRASAMPLE_UNASSALPHA);
    const int channels = (grey ? 1 : 3) + (alpha ? 1 : 0);
    const std::size_t count = std::size_t{width} * height;
    unsigned char* bytes = out.pixels.data();
    for (std::size_t i = 0; i < count; ++i) {
        std::uint32_t word;
        std::memcpy(&word, bytes + 4 * i, 4);
        unsigned rgba[4] = {TIFFGetR(word), TIFFGetG(word), TIFFGetB(word), TIFFGetA(word)};
        if (premultiplied && rgba[3] != 0 && rgba[3] != 255)
            for (int c = 0; c < 3; ++c) rgba[c] = std::min(255u, (rgba[c] * 255 + rgba[3] / 2) / rgba[3]);
        unsigned char* o = bytes + static_cast<std::size_t>(channels) * i;
        int k = 0;
        if (grey) {
            o[k++] = static_cast<unsigned char>(rgba[0]);
        } else {
            o[k++] = static_cast<unsigned char>(rgba[0]);
            o[k++] = static_cast<unsigned char>(rgba[1]);
            o[k++] = static_cast<unsigned char>(rgba[2]);
        }
        if (alpha) o[k++] = static_cast<unsigned char>(rgba[3]);
    }
    out.channels = channels;
    out.pixels.resize(count * static_cast<std::size_t>(channels));
    return out;
}

}  // namespace stashwell::pictures::detail
