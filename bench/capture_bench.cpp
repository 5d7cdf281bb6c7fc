// One capture cycle after the settle delay (open, marks, read, close, hash,
// own-write check, gates, guard, classify, store), for a 1 KB text, a 10 MB
// text and a 3840 x 2160 32-bit bitmap, on an empty shelf and on one with
// 100,000 items; set against the parts it is measured by: inserting the same
// row alone, and hashing plus inserting the same picture alone. The peak
// memory of a bitmap cycle is measured as in bench_support.h, and so is that
// of a huge text copy, with the log's size after it.
//
// Every iteration changes the content a little, so each cycle really stores
// a new item (a duplicate of the newest would be skipped cheaply).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "app.h"
#include "bench_support.h"
#include "capture/clip_content.h"
#include "capture/classify.h"
#include "capture/content_hash.h"
#include "capture/watcher.h"
#include "fake_platform.h"
#include "storage/items.h"
#include "storage/log_size.h"
#include "storage/shelf_db.h"

namespace {

using namespace stashwell;

struct Shelf {
    std::unique_ptr<FakePlatform> platform;
    std::unique_ptr<App> app;
    int64_t counter = 0;
};

// A running core (no watcher thread: cycles are run directly) on a shelf of
// `items` text items, rules without limits.
Shelf& shelf_of(int64_t items) {
    static std::map<int64_t, Shelf> shelves;
    Shelf& shelf = shelves[items];
    if (shelf.app) return shelf;
    const auto dir = std::filesystem::temp_directory_path() / ("stashwell-capture-bench-" + std::to_string(items));
    std::filesystem::remove_all(dir);
    auto opened = open_shelf_db(dir, 1'700'000'000);
    if (!opened) std::abort();
    auto& db = opened->writer;
    (void)db.exec("UPDATE settings SET max_items = NULL, max_mb = NULL, keep_secs = NULL");
    (void)db.exec("BEGIN");
    const std::string filler(1000, 'f');
    for (int64_t i = 0; i < items; ++i) {
        const std::string text = std::to_string(i) + filler;
        const std::span<const unsigned char> data(reinterpret_cast<const unsigned char*>(text.data()), text.size());
        CapturedRow row{"text", data, "filler", static_cast<int64_t>(text.size()), text_hash(text), 1'700'000'000};
        if (!insert_captured(db, row)) std::abort();
    }
    (void)db.exec("COMMIT");
    shelf.platform = std::make_unique<FakePlatform>(dir);
    shelf.app = std::make_unique<App>(*shelf.platform);
    shelf.app->state = std::make_unique<AppState>(std::move(opened->writer), std::move(opened->reader));
    return shelf;
}

std::string text_of_size(std::size_t bytes, int64_t n) {
    std::string text = std::to_string(n) + " ";
    text.resize(bytes, 'x');
    return text;
}

void put_text(Shelf& shelf, const std::string& text) {
    FakeClipboardContent content;
    content.text_units = FakeClipboardContent::units_of(text);
    shelf.platform->clipboard().replace_silently(std::move(content));
}

void BM_TextCycle(benchmark::State& state) {
    Shelf& shelf = shelf_of(state.range(1));
    for (auto _ : state) {
        state.PauseTiming();
        put_text(shelf, text_of_size(static_cast<std::size_t>(state.range(0)), ++shelf.counter));
        state.ResumeTiming();
        run_capture_cycle(*shelf.app);
    }
}

// The floor for a text cycle: inserting the same row with its
// de-duplication, limits and sweep.
void BM_TextInsertAlone(benchmark::State& state) {
    Shelf& shelf = shelf_of(state.range(1));
    for (auto _ : state) {
        state.PauseTiming();
        const std::string text = text_of_size(static_cast<std::size_t>(state.range(0)), ++shelf.counter);
        const Classified row = classify(ClipContent::of_text(text));
        const uint64_t hash = text_hash(text);
        state.ResumeTiming();
        auto writer = shelf.app->state->writer.lock();
        CapturedRow captured{row.category, row.data(), row.preview, static_cast<int64_t>(row.data().size()), hash,
                             shelf.app->now()};
        if (!insert_captured(*writer, captured)) state.SkipWithError("insert failed");
    }
}

std::vector<unsigned char> bitmap_numbered(int64_t n) {
    auto bitmap = bench::make_bitmap(32, false);
    bitmap[40] = static_cast<unsigned char>(n);
    bitmap[41] = static_cast<unsigned char>(n >> 8);
    return bitmap;
}

void BM_BitmapCycle(benchmark::State& state) {
    Shelf& shelf = shelf_of(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        FakeClipboardContent content;
        content.bitmap = bitmap_numbered(++shelf.counter);
        shelf.platform->clipboard().replace_silently(std::move(content));
        state.ResumeTiming();
        run_capture_cycle(*shelf.app);
    }
}

// The floor for a bitmap cycle: hashing the bytes and inserting them.
void BM_BitmapHashInsertAlone(benchmark::State& state) {
    Shelf& shelf = shelf_of(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        auto bitmap = bitmap_numbered(++shelf.counter);
        state.ResumeTiming();
        const uint64_t hash = image_hash(bitmap);
        auto writer = shelf.app->state->writer.lock();
        CapturedRow captured{"image", bitmap, "Image 3840 x 2160", static_cast<int64_t>(bitmap.size()), hash,
                             shelf.app->now()};
        if (!insert_captured(*writer, captured)) state.SkipWithError("insert failed");
    }
}

void BM_BitmapCyclePeakMemory(benchmark::State& state) {
    Shelf& shelf = shelf_of(0);
    long growth = -1;
    const double picture = static_cast<double>(bench::make_bitmap(32, false).size());
    for (auto _ : state) {
        // The clipboard's own block is not the cycle's: it is in place
        // before the measurement starts.
        FakeClipboardContent content;
        content.bitmap = bitmap_numbered(++shelf.counter);
        shelf.platform->clipboard().replace_silently(std::move(content));
        growth = bench::peak_growth([&] { run_capture_cycle(*shelf.app); });
    }
    state.counters["picture_MB"] = picture / 1e6;
    state.counters["cycle_peak_MB"] = static_cast<double>(growth) / 1e6;
    state.counters["cycle_x_picture"] = static_cast<double>(growth) / picture;
}

// A huge text copy (150 and 300 MB): the cycle's peak memory set against
// the copy's size, and the write-ahead log's size right after the write and
// once capture is idle (what the watcher does then).
void BM_HugeTextCycle(benchmark::State& state) {
    Shelf& shelf = shelf_of(0);
    const auto size = static_cast<std::size_t>(state.range(0)) << 20;
    const auto log = std::filesystem::temp_directory_path() / "stashwell-capture-bench-0" / "stashwell.db-wal";
    const auto log_mb = [&] {
        std::error_code ec;
        const auto bytes = std::filesystem::file_size(log, ec);
        return ec ? 0.0 : static_cast<double>(bytes) / 1e6;
    };
    long growth = -1;
    double after_write = 0;
    double after_idle = 0;
    for (auto _ : state) {
        put_text(shelf, text_of_size(size, ++shelf.counter));
        growth = bench::peak_growth([&] { run_capture_cycle(*shelf.app); });
        after_write = log_mb();
        auto writer = shelf.app->state->writer.lock();
        (void)shrink_large_log(*writer);
        after_idle = log_mb();
    }
    state.counters["copy_MB"] = static_cast<double>(size) / 1e6;
    state.counters["cycle_peak_MB"] = static_cast<double>(growth) / 1e6;
    state.counters["peak_x_copy"] = static_cast<double>(growth) / static_cast<double>(size);
    state.counters["log_after_write_MB"] = after_write;
    state.counters["log_when_idle_MB"] = after_idle;
}

}  // namespace

BENCHMARK(BM_HugeTextCycle)->Arg(150)->Arg(300)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TextCycle)->Args({1000, 0})->Args({1000, 100000})->Args({10'000'000, 0})->Args({10'000'000, 100000})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TextInsertAlone)->Args({1000, 0})->Args({1000, 100000})->Args({10'000'000, 0})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BitmapCycle)->Arg(0)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BitmapHashInsertAlone)->Arg(0)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BitmapCyclePeakMemory)->Iterations(1)->Unit(benchmark::kMillisecond);
