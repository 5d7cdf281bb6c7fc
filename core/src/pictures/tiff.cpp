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

// Opens the first page through read_proc ("m": no memory mapping) and
// reads what the conversion needs to know.
struct Opened {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool grey = false;
    bool alpha = false;
    bool premultiplied = false;  // as the RGBA reader hands colour over
    std::uint16_t orientation = ORIENTATION_TOPLEFT;
    int channels() const { return (grey ? 1 : 3) + (alpha ? 1 : 0); }
};

std::expected<Opened, std::string> open_tiff(MemoryFile& f, Handle& h) {
    h.options = TIFFOpenOptionsAlloc();
    if (!h.options) return std::unexpected("TIFF reader unavailable");
    TIFFOpenOptionsSetErrorHandlerExtR(h.options, on_error, &f);
    TIFFOpenOptionsSetWarningHandlerExtR(h.options, on_warning, &f);
    h.tif = TIFFClientOpenExt("picture", "rm", &f, read_proc, write_proc, seek_proc, close_proc, size_proc,
                              map_proc, unmap_proc, h.options);
    if (!h.tif) return std::unexpected(f.error);

    Opened o;
    if (!TIFFGetField(h.tif, TIFFTAG_IMAGEWIDTH, &o.width) || !TIFFGetField(h.tif, TIFFTAG_IMAGELENGTH, &o.height))
        return std::unexpected("TIFF without a size");
    if (!acceptable_size(o.width, o.height)) return std::unexpected("TIFF too large");

    std::uint16_t photometric = PHOTOMETRIC_RGB;
    std::uint16_t samples = 1;
    std::uint16_t extra_count = 0;
    std::uint16_t* extra_types = nullptr;
    TIFFGetFieldDefaulted(h.tif, TIFFTAG_PHOTOMETRIC, &photometric);
    TIFFGetFieldDefaulted(h.tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(h.tif, TIFFTAG_EXTRASAMPLES, &extra_count, &extra_types);
    TIFFGetFieldDefaulted(h.tif, TIFFTAG_ORIENTATION, &o.orientation);
    o.alpha = extra_count > 0 && extra_types &&
              (extra_types[0] == EXTRASAMPLE_ASSOCALPHA || extra_types[0] == EXTRASAMPLE_UNASSALPHA);
    o.grey = (photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE) &&
             samples - extra_count == 1;
    // The reader hands colour premultiplied by alpha, except for grey with
    // unassociated alpha, which it passes through as stored.
    o.premultiplied = o.alpha && !(o.grey && extra_types[0] == EXTRASAMPLE_UNASSALPHA);
    return o;
}

// Narrows RGBA words to the picture's own layout, undoing the reader's
// premultiplying so that alpha is straight. `out` may be `words` itself:
// each pixel only moves towards the front.
void narrow(const unsigned char* words, std::size_t count, const Opened& o, unsigned char* out) {
    const int channels = o.channels();
    for (std::size_t i = 0; i < count; ++i) {
        std::uint32_t word;
        std::memcpy(&word, words + 4 * i, 4);
        unsigned rgba[4] = {TIFFGetR(word), TIFFGetG(word), TIFFGetB(word), TIFFGetA(word)};
        if (o.premultiplied && rgba[3] != 0 && rgba[3] != 255)
            for (int c = 0; c < 3; ++c) rgba[c] = std::min(255u, (rgba[c] * 255 + rgba[3] / 2) / rgba[3]);
        unsigned char* p = out + static_cast<std::size_t>(channels) * i;
        int k = 0;
        if (o.grey) {
            p[k++] = static_cast<unsigned char>(rgba[0]);
        } else {
            p[k++] = static_cast<unsigned char>(rgba[0]);
            p[k++] = static_cast<unsigned char>(rgba[1]);
            p[k++] = static_cast<unsigned char>(rgba[2]);
        }
        if (o.alpha) p[k++] = static_cast<unsigned char>(rgba[3]);
    }
}

struct RgbaImage {
    TIFFRGBAImage img{};
    bool begun = false;
    RgbaImage() = default;
    RgbaImage(const RgbaImage&) = delete;
    RgbaImage& operator=(const RgbaImage&) = delete;
    ~RgbaImage() {
        if (begun) TIFFRGBAImageEnd(&img);
    }
};

// Whether a picture can go a scanline at a time through the RGBA reader's
// per-pixel conversion: strips of interleaved samples in a layout whose
// scanlines stand on their own (grey, RGB, palette, CMYK; subsampled YCbCr
// needs several rows at once, and the rarer layouts are left to the reader).
// At most this much memory for one band of a picture read in bands.
constexpr std::uint64_t k_band_budget = std::uint64_t{32} << 20;

bool reads_by_scanline(TIFF* tif, const TIFFRGBAImage& img) {
    if (TIFFIsTiled(tif) || !img.isContig || !img.put.contig) return false;
    std::uint16_t stored = PHOTOMETRIC_RGB;
    TIFFGetFieldDefaulted(tif, TIFFTAG_PHOTOMETRIC, &stored);
    const auto plain = [](std::uint16_t photometric) {
        return photometric == PHOTOMETRIC_MINISWHITE || photometric == PHOTOMETRIC_MINISBLACK ||
               photometric == PHOTOMETRIC_RGB || photometric == PHOTOMETRIC_PALETTE ||
               photometric == PHOTOMETRIC_SEPARATED;
    };
    return plain(stored) && plain(img.photometric);
}

}  // namespace

std::expected<Raster, std::string> decode_tiff(Bytes file) {
    MemoryFile f{file.data(), file.size(), 0, "TIFF error"};
    Handle h;
    const auto o = open_tiff(f, h);
    if (!o) return std::unexpected(o.error());

    // The RGBA reader fills 32-bit words; they are then narrowed in place.
    Raster out;
    out.width = o->width;
    out.height = o->height;
    out.channels = 4;
    out.bit_depth = 8;
    if (auto ok = allocate_pixels(out); !ok) return std::unexpected(ok.error());
    static_assert(sizeof(std::uint32_t) == 4);
    auto* words = reinterpret_cast<std::uint32_t*>(out.pixels.data());
    if (!TIFFReadRGBAImageOriented(h.tif, o->width, o->height, words, ORIENTATION_TOPLEFT, 0))
        return std::unexpected(f.error);
    const std::size_t count = std::size_t{o->width} * o->height;
    narrow(out.pixels.data(), count, *o, out.pixels.data());
    out.channels = o->channels();
    out.pixels.resize(count * static_cast<std::size_t>(out.channels));
    return out;
}

std::expected<Raster, std::string> decode_tiff_preview(Bytes file) {
    MemoryFile f{file.data(), file.size(), 0, "TIFF error"};
    Handle h;
    const auto o = open_tiff(f, h);
    if (!o) return std::unexpected(o.error());
    const Size target = preview_size({o->width, o->height});
    if (target.width > o->width || target.height > o->height) {
        // Smaller than the box: small enough to decode whole and enlarge.
        auto full = decode_tiff(file);
        if (!full) return full;
        return resize_raster(*full, target);
    }

    // A picture stored bottom-up is placed from the bottom row up. (When it
    // is read in bands, libtiff turns each band the right way round, mirrored
    // rows included, and the bands themselves run from the bottom.)
    const std::uint16_t orient = o->orientation;
    const bool bottom_up = orient == ORIENTATION_BOTLEFT || orient == ORIENTATION_BOTRIGHT ||
                           orient == ORIENTATION_LEFTBOT || orient == ORIENTATION_RIGHTBOT;
    // Stored right to left (the reader turns these the same way).
    const bool mirrored = orient == ORIENTATION_TOPRIGHT || orient == ORIENTATION_BOTRIGHT ||
                          orient == ORIENTATION_RIGHTTOP || orient == ORIENTATION_RIGHTBOT;

    RgbaImage rgba;
    char message[1024] = "";
    if (!TIFFRGBAImageOK(h.tif, message) || !TIFFRGBAImageBegin(&rgba.img, h.tif, 0, message))
        return std::unexpected(message[0] ? std::string(message) : std::string(f.error));
    rgba.begun = true;
    rgba.img.req_orientation = ORIENTATION_TOPLEFT;
    try {
        BoxReducer reducer({o->width, o->height}, target, o->channels(), o->alpha);
        if (reads_by_scanline(h.tif, rgba.img)) {
            // A scanline at a time, each through the RGBA reader's own
            // conversion: libtiff decodes a strip onwards from where the
            // last scanline ended, so even a picture stored as one huge
            // strip costs one row of memory.
            const tmsize_t scan_size = TIFFScanlineSize(h.tif);
            if (scan_size <= 0) return std::unexpected(f.error);
            std::vector<unsigned char> scan(static_cast<std::size_t>(scan_size));
            std::vector<std::uint32_t> words(o->width);
            std::vector<unsigned char> row(std::size_t{o->width} * static_cast<std::size_t>(o->channels()));
            for (std::uint32_t r = 0; r < o->height; ++r) {
                if (TIFFReadScanline(h.tif, scan.data(), r, 0) < 0) return std::unexpected(f.error);
                rgba.img.put.contig(&rgba.img, words.data(), 0, r, o->width, 1, 0, 0, scan.data());
                if (mirrored) std::reverse(words.begin(), words.end());
                narrow(reinterpret_cast<const unsigned char*>(words.data()), o->width, *o, row.data());
                reducer.add_raster_row(bottom_up ? o->height - 1 - r : r, row.data(), 8);
            }
            return reducer.finish_raster(8);
        }

        // Otherwise (tiles, samples in separate planes) in bands of whole
        // strips or rows of tiles, so that each is decoded once.
        std::uint32_t band = 0;
        if (TIFFIsTiled(h.tif)) TIFFGetField(h.tif, TIFFTAG_TILELENGTH, &band);
        else TIFFGetFieldDefaulted(h.tif, TIFFTAG_ROWSPERSTRIP, &band);
        band = std::clamp<std::uint32_t>(band, 1, o->height);
        // A band costs its RGBA words and libtiff's decoded strip (or row
        // of tiles) beside them; a picture stored as one huge band would be
        // decoded whole, so it gets no preview (the stored bytes are sent).
        const std::uint64_t across =
            TIFFIsTiled(h.tif) ? TIFFTileSize64(h.tif) * std::max<std::uint32_t>(TIFFNumberOfTiles(h.tif), 1) /
                                     std::max<std::uint32_t>((o->height + band - 1) / band, 1)
                               : TIFFStripSize64(h.tif) * (rgba.img.isContig ? 1u : rgba.img.samplesperpixel);
        const std::uint64_t band_cost = std::uint64_t{band} * o->width * 4 + across;
        if (band_cost > k_band_budget)
            return std::unexpected("TIFF error: stored in bands of " + std::to_string(band_cost >> 20) +
                                   " MB, too large to preview");
        std::vector<std::uint32_t> words(std::size_t{band} * o->width);
        std::vector<unsigned char> row(std::size_t{o->width} * static_cast<std::size_t>(o->channels()));
        for (std::uint32_t first = 0; first < o->height; first += band) {
            const std::uint32_t rows = std::min(band, o->height - first);
            rgba.img.row_offset = static_cast<int>(first);
            rgba.img.col_offset = 0;
            if (!TIFFRGBAImageGet(&rgba.img, words.data(), o->width, rows)) return std::unexpected(f.error);
            for (std::uint32_t i = 0; i < rows; ++i) {
                const std::uint32_t y = bottom_up ? o->height - 1 - (first + rows - 1 - i) : first + i;
                narrow(reinterpret_cast<const unsigned char*>(words.data() + std::size_t{i} * o->width), o->width, *o,
                       row.data());
                reducer.add_raster_row(y, row.data(), 8);
            }
        }
        return reducer.finish_raster(8);
    } catch (const std::bad_alloc&) {
        return std::unexpected("out of memory");
    }
}

}  // namespace stashwell::pictures::detail
