// Stashwell's half of the side-by-side search benchmark
// (bench/copyq_search.sh): puts the texts of a file, one per line, on a
// fresh shelf and times a search of every category for a needle that is in
// none of them, which reads every row. Prints the best and the median of
// the runs in milliseconds, as elapsed time and as this thread's CPU time
// (which a busy machine disturbs less).
//
//   search_side_by_side TEXTS [RUNS]
#include <algorithm>
#include <cstdlib>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "storage/items.h"
#include "storage/shelf_db.h"

int main(int argc, char** argv) {
    using namespace stashwell;
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s TEXTS [RUNS]\n", argv[0]);
        return 2;
    }
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 21;
    const auto dir = std::filesystem::temp_directory_path() / ("stashwell-side-by-side-" + std::to_string(getpid()));
    std::filesystem::remove_all(dir);
    auto shelf = open_shelf_db(dir, 1'700'000'000);
    if (!shelf) {
        std::fprintf(stderr, "%s\n", shelf.error().c_str());
        return 1;
    }
    auto& db = shelf->writer;
    (void)db.exec("UPDATE settings SET max_items = NULL, max_mb = NULL, keep_secs = NULL");
    (void)db.exec("BEGIN");
    std::ifstream in(argv[1]);
    std::string line;
    int64_t n = 0;
    while (std::getline(in, line)) {
        const std::span<const unsigned char> data(reinterpret_cast<const unsigned char*>(line.data()), line.size());
        CapturedRow row{"text", data, std::string_view(line).substr(0, 200), static_cast<int64_t>(line.size()),
                        static_cast<uint64_t>(n) * 2654435761u + 1, 1'700'000'000 + n};
        if (!insert_captured(db, row)) return 1;
        ++n;
    }
    (void)db.exec("COMMIT");
    (void)db.exec("PRAGMA wal_checkpoint(TRUNCATE)");

    const auto cpu_ms = [] {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
    };
    std::vector<double> ms;
    std::vector<double> cpu;
    for (int r = 0; r < runs; ++r) {
        const auto start = std::chrono::steady_clock::now();
        const double cpu_start = cpu_ms();
        auto found = search_shelf(db, std::nullopt, "zzzz-not-anywhere", 100);
        cpu.push_back(cpu_ms() - cpu_start);
        const auto end = std::chrono::steady_clock::now();
        if (!found || !found->empty()) return 1;
        ms.push_back(std::chrono::duration<double, std::milli>(end - start).count());
    }
    std::sort(ms.begin(), ms.end());
    std::sort(cpu.begin(), cpu.end());
    std::printf("stashwell: %lld items, search best %.2f ms, median %.2f ms (CPU best %.2f ms, median %.2f ms)\n",
                static_cast<long long>(n), ms.front(), ms[ms.size() / 2], cpu.front(), cpu[cpu.size() / 2]);
    std::filesystem::remove_all(dir);
    return 0;
}
