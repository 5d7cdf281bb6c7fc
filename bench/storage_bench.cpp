// The shelf's hot statements over 1,000, 10,000 and 100,000 items of about
// 1 KB of text each, with the rules set to no limit: a capture insert (with
// its de-duplication, limits and keep-for sweep), a listing page and a search
// that finds nothing, set against a bare scan reading the same rows' data.
//
// Each size's shelf is built once (in one transaction) in a scratch folder
// and reused by every benchmark of that size.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>

#include "storage/items.h"
#include "storage/shelf_db.h"

namespace {

using namespace stashwell;

std::string text_of(int64_t i) {
    std::string s = "item " + std::to_string(i) + " ";
    std::mt19937 rng(static_cast<uint32_t>(i));
    while (s.size() < 1000) s += static_cast<char>('a' + rng() % 26);
    return s;
}

struct Shelf {
    std::filesystem::path dir;
    std::unique_ptr<ShelfDb> db;
    int64_t next = 0;
};

Shelf& shelf_of(int64_t items) {
    static std::map<int64_t, Shelf> shelves;
    auto& shelf = shelves[items];
    if (shelf.db) return shelf;
    shelf.dir = std::filesystem::temp_directory_path() / ("stashwell-bench-" + std::to_string(items));
    std::filesystem::remove_all(shelf.dir);
    auto opened = open_shelf_db(shelf.dir, 1'700'000'000);
    if (!opened) std::abort();
    shelf.db = std::make_unique<ShelfDb>(std::move(*opened));
    auto& db = shelf.db->writer;
    (void)db.exec("UPDATE settings SET max_items = NULL, max_mb = NULL, keep_secs = NULL");
    (void)db.exec("BEGIN");
    for (int64_t i = 0; i < items; ++i) {
        const std::string text = text_of(i);
        const std::span<const unsigned char> data(reinterpret_cast<const unsigned char*>(text.data()), text.size());
        CapturedRow row{"text", data, std::string_view(text).substr(0, 200), static_cast<int64_t>(text.size()),
                        static_cast<uint64_t>(i) * 2654435761u + 1, 1'700'000'000 + i};
        if (!insert_captured(db, row)) std::abort();
    }
    (void)db.exec("COMMIT");
    (void)db.exec("PRAGMA wal_checkpoint(TRUNCATE)");
    shelf.next = items;
    return shelf;
}

void BM_InsertCaptured(benchmark::State& state) {
    Shelf& shelf = shelf_of(state.range(0));
    auto& db = shelf.db->writer;
    for (auto _ : state) {
        const int64_t i = shelf.next++;
        const std::string text = text_of(i);
        const std::span<const unsigned char> data(reinterpret_cast<const unsigned char*>(text.data()), text.size());
        CapturedRow row{"text", data, std::string_view(text).substr(0, 200), static_cast<int64_t>(text.size()),
                        static_cast<uint64_t>(i) * 2654435761u + 1, 1'700'000'000 + i};
        auto id = insert_captured(db, row);
        if (!id || !*id) state.SkipWithError("insert failed");
    }
}

void BM_ListItems(benchmark::State& state) {
    auto& db = shelf_of(state.range(0)).db->writer;
    for (auto _ : state) {
        auto items = list_category(db, "text", 100, 0);
        if (!items || items->size() != 100) state.SkipWithError("listing failed");
        benchmark::DoNotOptimize(items);
    }
}

void BM_SearchNotFound(benchmark::State& state) {
    auto& db = shelf_of(state.range(0)).db->writer;
    for (auto _ : state) {
        auto items = search_shelf(db, "text", "zzzz-not-anywhere", 100);
        if (!items || !items->empty()) state.SkipWithError("search failed");
    }
}

// The floor for a search: one prepared statement reading every row's data.
void BM_BareScan(benchmark::State& state) {
    auto& db = shelf_of(state.range(0)).db->writer;
    for (auto _ : state) {
        auto q = db.prepare("SELECT data FROM items WHERE category = 'text'");
        std::size_t total = 0;
        while (*(*q)->step()) total += (*q)->blob(0).size();
        benchmark::DoNotOptimize(total);
    }
}

}  // namespace

BENCHMARK(BM_InsertCaptured)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ListItems)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SearchNotFound)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareScan)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
