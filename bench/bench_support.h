// Helpers shared by the benchmarks: a screenshot-sized test bitmap and a
// peak-memory probe.
//
// The memory figures come from a child process per measurement: it hands the
// heap's free pages back (so earlier benchmarks' leftovers cannot hide
// growth), resets the kernel's peak-RSS mark (/proc/self/clear_refs), does
// the work, and reports VmHWM minus the RSS it started from.
#pragma once

#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace stashwell::bench {

inline constexpr int k_width = 3840;
inline constexpr int k_height = 2160;

// A screenshot-like 32-bit (or 24-bit) bitmap: smooth gradients with a
// little noise, spare byte zero as most programs leave it, or real alpha.
inline std::vector<unsigned char> make_bitmap(int bits, bool alpha) {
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

inline long status_kb(const char* field) {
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

}  // namespace stashwell::bench
