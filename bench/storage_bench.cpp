// The shelf's hot statements over 1,000, 10,000 and 100,000 items of about
// 1 KB of text each, with the rules set to no limit: a capture insert (with
// its de-duplication, limits and keep-for sweep), a listing page and a search
// that finds nothing, set against a bare scan reading the same rows' data.
// Then a search of a small category (one row in a hundred is a link) in a
// 100,000-item shelf, and the two roads a category's rows can be read by
// (through the listing index, or by walking the table), which is what the
// search's choice between them rests on.
//
// Each shelf is built once (in one transaction) in a scratch folder and
// reused by every benchmark of that size.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "storage/items.h"
#include "storage/search_mapping.h"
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

// With `link_every` n > 0, every n-th item is a link instead of a text.
Shelf& shelf_of(int64_t items, int64_t link_every = 0) {
    static std::map<std::pair<int64_t, int64_t>, Shelf> shelves;
    auto& shelf = shelves[{items, link_every}];
    if (shelf.db) return shelf;
    shelf.dir = std::filesystem::temp_directory_path() /
                ("stashwell-bench-" + std::to_string(items) + "-" + std::to_string(link_every));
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
        const bool link = link_every > 0 && i % link_every == 0;
        CapturedRow row{link ? "link" : "text", data, std::string_view(text).substr(0, 200),
                        static_cast<int64_t>(text.size()), static_cast<uint64_t>(i) * 2654435761u + 1,
                        1'700'000'000 + i};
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
    // The later benchmarks share this shelf and expect its size.
    const std::string forget = "DELETE FROM items WHERE id > " + std::to_string(state.range(0));
    (void)db.exec(forget.c_str());
    (void)db.exec("PRAGMA wal_checkpoint(TRUNCATE)");
}

void BM_ListItems(benchmark::State& state) {
    auto& db = shelf_of(state.range(0)).db->writer;
    for (auto _ : state) {
        auto items = list_category(db, "text", 100, 0);
        if (!items || items->size() != 100) state.SkipWithError("listing failed");
        benchmark::DoNotOptimize(items);
    }
}

// A search of the texts for a needle in none of them.
void search_not_found(sql::Db& db, benchmark::State& state) {
    auto items = search_shelf(db, "text", "zzzz-not-anywhere", 100);
    if (!items || !items->empty()) state.SkipWithError("search failed");
}

// The floor for a search: one prepared statement reading every row's data,
// through the same mapping a search reads through.
void bare_scan(sql::Db& db) {
    const SearchMapping mapped(db);
    auto q = db.prepare("SELECT data FROM items WHERE category = 'text'");
    std::size_t total = 0;
    while (*(*q)->step()) total += (*q)->blob(0).size();
    benchmark::DoNotOptimize(total);
}

void BM_SearchNotFound(benchmark::State& state) {
    auto& db = shelf_of(state.range(0)).db->writer;
    for (auto _ : state) search_not_found(db, state);
}

void BM_BareScan(benchmark::State& state) {
    auto& db = shelf_of(state.range(0)).db->writer;
    for (auto _ : state) bare_scan(db);
}

// The search set against the bare scan in turns, so that both meet the
// machine in the same state (a shared machine's speed drifts between
// separate benchmarks): the counter is the median of the pairs' ratios.
void BM_SearchOverBareScan(benchmark::State& state) {
    auto& db = shelf_of(state.range(0)).db->writer;
    const auto timed = [](auto&& work) {
        const auto start = std::chrono::steady_clock::now();
        work();
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    std::vector<double> ratios;
    for (auto _ : state) {
        const double search = timed([&] { search_not_found(db, state); });
        const double bare = timed([&] { bare_scan(db); });
        ratios.push_back(search / bare);
    }
    std::sort(ratios.begin(), ratios.end());
    if (!ratios.empty()) state.counters["search/bare"] = ratios[ratios.size() / 2];
}

// A search of the links (1 row in 100) of a shelf of texts.
void BM_SearchSmallCategory(benchmark::State& state) {
    auto& db = shelf_of(state.range(0), 100).db->writer;
    for (auto _ : state) {
        auto items = search_shelf(db, "link", "zzzz-not-anywhere", 100);
        if (!items || !items->empty()) state.SkipWithError("search failed");
    }
}

// Every text row's data, newest first, by each road: 0 walks the table,
// 1 goes through the listing index and looks each row up.
void BM_CategoryRoad(benchmark::State& state) {
    auto& db = shelf_of(state.range(0)).db->writer;
    for (auto _ : state) {
        auto q = state.range(1) == 0
                     ? db.prepare("SELECT data FROM items NOT INDEXED WHERE category = 'text' AND pinned = 0 "
                                  "ORDER BY id DESC")
                     : db.prepare("SELECT data FROM items INDEXED BY idx_items_listing "
                                  "WHERE category = 'text' AND pinned = 0 ORDER BY id DESC");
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
BENCHMARK(BM_SearchOverBareScan)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchSmallCategory)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CategoryRoad)->Args({100000, 0})->Args({100000, 1})->Unit(benchmark::kMillisecond);
