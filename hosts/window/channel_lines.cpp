/*
 * Splits incoming bytes into lines, carrying an unfinished line in the buffer from one call to the
 * next and dropping any line whose bytes go over the cap.
 */
#include "channel_lines.h"

namespace stashwell::window {

std::vector<std::string> take_lines(LineBuffer& buffer, std::string_view bytes) {
    std::vector<std::string> lines;
    while (!bytes.empty()) {
        std::size_t end = bytes.find('\n');
        std::string_view piece = bytes.substr(0, end);
        if (!buffer.skipping) {
            // The cap counts the line's bytes before its '\n', a trailing '\r' included: with
            // max_line 4, "abcd\r\n" is dropped.
            if (buffer.partial.size() + piece.size() > buffer.max_line) {
                buffer.partial.clear();
                buffer.partial.shrink_to_fit();
                buffer.skipping = true;
                ++buffer.dropped;
            } else {
                buffer.partial.append(piece);
            }
        }
        if (end == std::string_view::npos) break;
        bytes.remove_prefix(end + 1);
        if (!buffer.skipping) {
            if (!buffer.partial.empty() && buffer.partial.back() == '\r') buffer.partial.pop_back();
            if (!buffer.partial.empty()) lines.push_back(std::move(buffer.partial));
        }
        // A '\n' always ends skipping, so the bytes after it start a fresh line.
        buffer.partial.clear();
        buffer.skipping = false;
    }
    return lines;
}

}  // namespace stashwell::window
