// Splitting the channel's byte stream into lines. Reads arrive in arbitrary
// pieces; a line is complete at its '\n'. A line longer than the cap is
// dropped whole (counted, never half-delivered), so a runaway peer cannot
// make the window program grow without bound.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace stashwell::window {

// 256 MiB: far above the largest message (a drag image of a big bitmap).
inline constexpr std::size_t k_max_line_bytes = std::size_t{256} << 20;

struct LineBuffer {
    std::size_t max_line = k_max_line_bytes;
    std::string partial;       // bytes of the line not yet ended
    bool skipping = false;     // inside a line that went over the cap
    std::size_t dropped = 0;   // lines dropped for their length
};

// Appends `bytes` and answers the lines they completed, without their '\n'
// (and without a '\r' before it). Empty lines are left out.
std::vector<std::string> take_lines(LineBuffer& buffer, std::string_view bytes);

}  // namespace stashwell::window
