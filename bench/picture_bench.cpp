// How long a 4K clipboard bitmap takes to become a preview data URL, set
// against reading the same row from SQLite, and how much memory the whole
// road (row read, then preview) needs at its peak.
//
// The memory figures come from a child process per measurement: it hands
// the heap's free pages back (so earlier benchmarks' leftovers cannot hide
// growth), resets the kernel's peak-RSS mark (/proc/self/clear_refs), does
// the work, and reports VmHWM minus the RSS it started from.
#include "pictures/picture.h"
#include "storage/sqlite.h"

#include <benchmark/benchmark.h>

#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using stashwell::pictures::image_data_url;

constexpr int k_width = 3840;
constexpr int k_height = 2160;

// A screenshot-like 32-bit (or 24-bit) bitmap: smooth gradients with a
// little noise, spare byte zero as most programs leave it, or real alpha.
std::vector<unsigned char> make_bitmap(int bits, bool alpha) {
    const std::size_t stride = (static_cast<std::size_t>(k_width) * bits + 31) / 32 * 4;
    std::vector<unsigned char> b(40 + stride * k_height, 0);
    auto put = [&](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<unsigned char>(v >> (8 * i));
    };
    put(0, 40);
    put(4, k_width);
    put(8, k_height);
    b[12] = 1;
    b[14] = static_cast<unsigned char>(bits);
    put(20, static_cast<std::uint32_t>(stride * k_height));
    std::uint32_t seed = 12345;
    for (int y = 0; y < k_height; ++y) {
        unsigned char* row = b.data() + 40 + static_cast<std::size_t>(y) * stride;
        for (int x = 0; x < k_width; ++x) {
            seed = seed * 1664525u + 1013904223u;
            const int noise = static_cast<int>(seed >> 29);
            unsigned char* p = row + static_cast<std::size_t>(x) * (bits / 8);
            p[0] = static_cast<unsigned char>((x / 15 + noise) & 0xFF);
            p[1] = static_cast<unsigned char>((y / 9 + noise) & 0xFF);
            p[2] = static_cast<unsigned char>(((x + y) / 24) & 0xFF);
            if (bits == 32) p[3] = alpha ? static_cast<unsigned char>(x * 255 / k_width) : 0;
        }
    }
    return b;
}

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

long status_kb(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::string key = std::string(field) + ":";
    while (std::getline(in, line))
        if (line.rfind(key, 0) == 0) return std::stol(line.substr(key.size()));
    return -1;
}

// Runs `work` in a child and returns its peak RSS growth in bytes (-1 when
// the kernel's peak mark cannot be reset here).
template <class Work>
long peak_growth(Work work) {
    int fds[2];
    if (pipe(fds) != 0) return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        malloc_trim(0);
        long growth = -1;
        if (std::FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
            const bool reset = std::fputs("5", f) >= 0;
            std::fclose(f);
            const long before = status_kb("VmRSS");
            work();
            if (reset) growth = (status_kb("VmHWM") - before) * 1024;
        }
        [[maybe_unused]] auto n = write(fds[1], &growth, sizeof growth);
        _exit(0);
    }
    close(fds[1]);
    long growth = -1;
    if (read(fds[0], &growth, sizeof growth) != static_cast<ssize_t>(sizeof growth)) growth = -1;
    close(fds[0]);
    waitpid(pid, nullptr, 0);
    return growth;
}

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
