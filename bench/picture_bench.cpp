// How long a 4K clipboard bitmap takes to become a preview data URL, set
// against reading the same row from SQLite, and how much memory the whole
// road (row read, then preview) needs at its peak (see bench_support.h);
// the same for a PNG that declares 10,000 x 10,000 pixels, and for the 4K
// bitmap's drag thumbnail.
#include "dragout/dragout.h"
#include "pictures/picture.h"
#include "storage/sqlite.h"

#include <benchmark/benchmark.h>
#include <tiffio.h>
#include <unistd.h>

#include "bench_support.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using stashwell::bench::make_bitmap;
using stashwell::bench::peak_growth;
using stashwell::pictures::image_data_url;



// A database file holding the picture as item 1, shaped like the shelf's.
class StoredPicture {
public:
    explicit StoredPicture(const std::vector<unsigned char>& bitmap)
        : path_(std::filesystem::temp_directory_path() /
                ("stashwell-picture-bench-" + std::to_string(getpid()) + ".db")) {
        std::filesystem::remove(path_);
        auto db = stashwell::sql::Db::open(path_.string(), stashwell::sql::OpenMode::read_write_create);
        if (!db) throw std::runtime_error(db.error());
        if (auto r = db->exec("CREATE TABLE items (id INTEGER PRIMARY KEY, category TEXT NOT NULL, data BLOB)"); !r)
            throw std::runtime_error(r.error());
        auto insert = db->prepare("INSERT INTO items (id, category, data) VALUES (1, 'image', ?1)");
        if (!insert) throw std::runtime_error(insert.error());
        (*insert)->bind_blob(1, bitmap);
        if (auto r = (*insert)->run(); !r) throw std::runtime_error(r.error());
    }
    ~StoredPicture() { std::filesystem::remove(path_); }
    StoredPicture(const StoredPicture&) = delete;
    StoredPicture& operator=(const StoredPicture&) = delete;

    stashwell::sql::Db open() const {
        auto db = stashwell::sql::Db::open(path_.string(), stashwell::sql::OpenMode::read_only);
        if (!db) throw std::runtime_error(db.error());
        return std::move(*db);
    }

private:
    std::filesystem::path path_;
};

// The caller's copy of the row, as the item store's fetch hands it over.
std::vector<unsigned char> read_row(stashwell::sql::Db& db) {
    auto q = db.prepare("SELECT category, data FROM items WHERE id = ?1");
    if (!q) throw std::runtime_error(q.error());
    (*q)->bind(1, std::int64_t{1});
    auto row = (*q)->step();
    if (!row || !*row) throw std::runtime_error("row missing");
    const auto blob = (*q)->blob(1);
    return {blob.begin(), blob.end()};
}

void BM_SqliteReadRow(benchmark::State& state) {
    const StoredPicture stored(make_bitmap(32, false));
    auto db = stored.open();
    for (auto _ : state) {
        auto bytes = read_row(db);
        benchmark::DoNotOptimize(bytes.data());
    }
}
BENCHMARK(BM_SqliteReadRow)->Unit(benchmark::kMillisecond);

// Arguments: bit count, and whether the bitmap has real alpha.
void BM_ImageDataUrl(benchmark::State& state) {
    const auto bitmap = make_bitmap(static_cast<int>(state.range(0)), state.range(1) != 0);
    std::size_t url_size = 0;
    for (auto _ : state) {
        auto url = image_data_url(bitmap);
        url_size = url ? url->size() : 0;
        benchmark::DoNotOptimize(url);
    }
    state.counters["url_kB"] = static_cast<double>(url_size) / 1024.0;
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bitmap.size()));
}
BENCHMARK(BM_ImageDataUrl)->Args({32, 0})->Args({32, 1})->Args({24, 0})->Unit(benchmark::kMillisecond);

void BM_ReadRowThenPreview(benchmark::State& state) {
    const StoredPicture stored(make_bitmap(32, false));
    auto db = stored.open();
    for (auto _ : state) {
        auto url = image_data_url(read_row(db));
        benchmark::DoNotOptimize(url);
    }
}
BENCHMARK(BM_ReadRowThenPreview)->Unit(benchmark::kMillisecond);

void BM_PeakMemory(benchmark::State& state) {
    const auto bitmap = make_bitmap(32, false);
    const StoredPicture stored(bitmap);
    const double picture = static_cast<double>(bitmap.size());
    long whole_road = -1;
    long preview_only = -1;
    for (auto _ : state) {
        // From before the row is read: the caller's copy, SQLite's own
        // buffers and the preview together.
        whole_road = peak_growth([&] {
            auto db = stored.open();
            auto url = image_data_url(read_row(db));
            benchmark::DoNotOptimize(url);
        });
        // The preview alone, on top of bytes already in memory.
        preview_only = peak_growth([&] {
            auto url = image_data_url(bitmap);
            benchmark::DoNotOptimize(url);
        });
    }
    state.counters["picture_MB"] = picture / 1e6;
    state.counters["road_peak_MB"] = static_cast<double>(whole_road) / 1e6;
    state.counters["road_x_picture"] = static_cast<double>(whole_road) / picture;
    state.counters["preview_peak_MB"] = static_cast<double>(preview_only) / 1e6;
}
BENCHMARK(BM_PeakMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

// ---- a huge picture that is small when stored ----

// Bits into bytes, least significant first, as deflate packs them.
struct BitWriter {
    std::vector<unsigned char>& out;
    std::uint32_t acc = 0;
    int count = 0;
    void put(std::uint32_t bits, int n) {
        acc |= bits << count;
        count += n;
        while (count >= 8) {
            out.push_back(static_cast<unsigned char>(acc));
            acc >>= 8;
            count -= 8;
        }
    }
    // Huffman codes go most significant bit first.
    void code(std::uint32_t c, int n) {
        std::uint32_t reversed = 0;
        for (int i = 0; i < n; ++i) reversed |= ((c >> i) & 1u) << (n - 1 - i);
        put(reversed, n);
    }
    void flush() {
        if (count > 0) out.push_back(static_cast<unsigned char>(acc));
        acc = 0;
        count = 0;
    }
};

std::uint32_t crc32_of(const unsigned char* p, std::size_t n) {
    static const auto table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    std::uint32_t c = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < n; ++i) c = table[(c ^ p[i]) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

// A PNG of w x h zero pixels, RGBA at 16 bits: one zero byte, then runs of
// 258 copied from one byte back, in deflate's fixed codes (13 bits per 258
// bytes), so 800 MB of pixels take about 5 MB.
std::vector<unsigned char> zero_png(std::uint32_t w, std::uint32_t h) {
    const std::uint64_t total = std::uint64_t{h} * (1 + std::uint64_t{w} * 8);  // filter byte + pixels per row
    std::vector<unsigned char> idat = {0x78, 0x01};
    BitWriter bits{idat};
    bits.put(1, 1);        // last block
    bits.put(1, 2);        // fixed codes
    bits.code(0x30, 8);    // literal 0
    std::uint64_t left = total - 1;
    for (; left >= 258; left -= 258) {
        bits.code(0xC5, 8);  // length 258 (symbol 285)
        bits.code(0, 5);     // distance 1
    }
    for (; left > 0; --left) bits.code(0x30, 8);
    bits.code(0, 7);  // end of block
    bits.flush();
    const std::uint32_t adler = static_cast<std::uint32_t>(total % 65521) << 16 | 1;  // of zeros only
    for (int shift = 24; shift >= 0; shift -= 8) idat.push_back(static_cast<unsigned char>(adler >> shift));

    std::vector<unsigned char> png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    auto chunk = [&](const char* type, const std::vector<unsigned char>& data) {
        for (int shift = 24; shift >= 0; shift -= 8) png.push_back(static_cast<unsigned char>(data.size() >> shift));
        const std::size_t body = png.size();
        png.insert(png.end(), type, type + 4);
        png.insert(png.end(), data.begin(), data.end());
        const std::uint32_t crc = crc32_of(png.data() + body, png.size() - body);
        for (int shift = 24; shift >= 0; shift -= 8) png.push_back(static_cast<unsigned char>(crc >> shift));
    };
    std::vector<unsigned char> header;
    for (const std::uint32_t v : {w, h})
        for (int shift = 24; shift >= 0; shift -= 8) header.push_back(static_cast<unsigned char>(v >> shift));
    header.insert(header.end(), {16, 6, 0, 0, 0});  // 16 bits, RGBA, no interlace
    chunk("IHDR", header);
    chunk("IDAT", idat);
    chunk("IEND", {});
    return png;
}

// The picture that once cost a gigabyte: 10,000 x 10,000 RGBA at 16 bits
// (800 MB decoded). Time, and peak extra memory beyond the stored bytes.
void BM_HugeDeclaredPng(benchmark::State& state) {
    const auto png = zero_png(10000, 10000);
    std::size_t url_size = 0;
    for (auto _ : state) {
        auto url = image_data_url(png);
        url_size = url ? url->size() : 0;
        benchmark::DoNotOptimize(url);
    }
    const long peak = peak_growth([&] {
        auto url = image_data_url(png);
        benchmark::DoNotOptimize(url);
    });
    state.counters["stored_MB"] = static_cast<double>(png.size()) / 1e6;
    state.counters["url_kB"] = static_cast<double>(url_size) / 1024.0;
    state.counters["peak_MB"] = static_cast<double>(peak) / 1e6;
}
BENCHMARK(BM_HugeDeclaredPng)->Iterations(1)->Unit(benchmark::kMillisecond);

// A small LZW TIFF that declares 12,000 x 8,000 RGB pixels (288 MB decoded,
// 384 MB as RGBA words; just under the 100-megapixel limit) in one strip: samples interleaved (read a scanline at a time), or
// in separate planes (a layout only read in whole strips: refused once a
// strip would cost more than the preview's budget, and sent as stored).
std::vector<unsigned char> huge_single_strip_tiff(bool separate_planes) {
    const auto path = std::filesystem::temp_directory_path() /
                      ("stashwell-tiff-bench-" + std::to_string(getpid()) + ".tif");
    const std::uint32_t w = 12000, h = 8000;
    TIFF* t = TIFFOpen(path.string().c_str(), "w");
    if (!t) throw std::runtime_error("cannot write " + path.string());
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, separate_planes ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, h);
    std::vector<unsigned char> row(std::size_t{w} * (separate_planes ? 1 : 3), 0);
    for (std::uint16_t plane = 0; plane < (separate_planes ? 3 : 1); ++plane)
        for (std::uint32_t y = 0; y < h; ++y) TIFFWriteScanline(t, row.data(), y, plane);
    TIFFClose(t);
    std::ifstream in(path, std::ios::binary);
    std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), {});
    std::filesystem::remove(path);
    return bytes;
}

void BM_HugeSingleStripTiff(benchmark::State& state) {
    const auto tiff = huge_single_strip_tiff(state.range(0) != 0);
    std::size_t url_size = 0;
    for (auto _ : state) {
        auto url = image_data_url(tiff);
        url_size = url ? url->size() : 0;
        benchmark::DoNotOptimize(url);
    }
    const long peak = peak_growth([&] {
        auto url = image_data_url(tiff);
        benchmark::DoNotOptimize(url);
    });
    state.SetLabel(state.range(0) ? "separate planes" : "interleaved");
    state.counters["stored_MB"] = static_cast<double>(tiff.size()) / 1e6;
    state.counters["url_kB"] = static_cast<double>(url_size) / 1024.0;
    state.counters["peak_MB"] = static_cast<double>(peak) / 1e6;
}
BENCHMARK(BM_HugeSingleStripTiff)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

// ---- the drag picture ----

// A 4K bitmap's drag thumbnail: time, and peak extra memory beyond the
// stored bytes.
void BM_DragThumbnail(benchmark::State& state) {
    const auto bitmap = make_bitmap(32, false);
    for (auto _ : state) {
        auto thumbnail = stashwell::drag_thumbnail(bitmap);
        if (!thumbnail) state.SkipWithError("no thumbnail");
        benchmark::DoNotOptimize(thumbnail);
    }
    const long peak = peak_growth([&] {
        auto thumbnail = stashwell::drag_thumbnail(bitmap);
        benchmark::DoNotOptimize(thumbnail);
    });
    state.counters["peak_MB"] = static_cast<double>(peak) / 1e6;
}
BENCHMARK(BM_DragThumbnail)->Unit(benchmark::kMillisecond);

}  // namespace
