// How long a 4K clipboard bitmap takes to become a preview data URL, set
// against reading the same row from SQLite, and how much memory the whole
// road (row read, then preview) needs at its peak (see bench_support.h).
#include "pictures/picture.h"
#include "storage/sqlite.h"

#include <benchmark/benchmark.h>

#include "bench_support.h"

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

}  // namespace
