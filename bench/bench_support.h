// Helpers shared by the benchmarks: a screenshot-sized test bitmap, and the
// peak-memory probe the tests use too (peak_memory.h, which says how it
// measures).
#pragma once

#include <cstdint>
#include <vector>

#include "peak_memory.h"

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

using testing::peak_growth;
using testing::status_kb;

}  // namespace stashwell::bench
