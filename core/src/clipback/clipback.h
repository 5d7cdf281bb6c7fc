// Giving a stored item back through the clipboard: copy back, and paste into
// the application the user was working in before the window came up.
//
// Copy back puts the item on the clipboard in the one format that fits its
// category. Because the clipboard watcher hears the core's own writes too,
// copy back first leaves the hash of what it is about to write in
// `own_write_hash`, and capture drops the next content whose hash matches.
//
// Thread safety: `write_clipboard`, `copy_back` and `parse_file_list` may be
// called from any thread; they hold the writer lock only while reading the
// item (and the rating count takes it again afterwards), never while the
// clipboard is open. `copy_item` and `paste_item` are UI-thread commands.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "capture/clip_content.h"
#include "command_types.h"

namespace stashwell {

struct App;

// How long a busy clipboard is waited for: this many attempts, each failed
// one followed by the pause (about a quarter of a second in all).
inline constexpr int k_clipboard_attempts = 10;
inline constexpr std::chrono::milliseconds k_clipboard_retry_pause{25};

// Puts `content` on the clipboard as its only format. True when the
// clipboard now holds it; false when it stayed busy through every attempt or
// refused the data. An image without any bytes is refused without touching
// the clipboard, as no system accepts an empty bitmap block.
bool write_clipboard(App& app, const ClipContent& content);

// A `file` item's data: a JSON array of path strings. The error is the JSON
// reader's message (with line and column for text that does not parse).
std::expected<std::vector<std::string>, std::string> parse_file_list(std::span<const unsigned char> data);

// Puts item `id` back on the clipboard and counts one give-back. Errors:
// the lock failure text, the database's text, "no such item", "unknown
// category", a UTF-8 or JSON error text, or the catalogue error
// `error.copy.clipboard` when the clipboard would not take it.
std::expected<void, std::string> copy_back(App& app, int64_t id);

// After the clipboard's owner went away: puts the newest item of `category`
// back, the way copy back serves it, when its hash is `hash` (the copy the
// owner held) and the clipboard is still empty. Counts no give-back and, as
// an own write, stores nothing new. True when the clipboard holds it again.
bool refill_clipboard(App& app, std::string_view category, uint64_t hash);

// Waiting for the window to leave the foreground before typing Ctrl+V:
// polled this often, for at most this long, then this pause before typing.
inline constexpr std::chrono::milliseconds k_paste_poll{15};
inline constexpr std::chrono::milliseconds k_paste_deadline{800};
inline constexpr std::chrono::milliseconds k_paste_settle{60};

// The typing thread's routine: waits while `window` (0: none) is the
// foreground window; if it still is at the deadline, types nothing;
// otherwise types Ctrl+V once. A raised stop token ends it without typing.
void type_paste(App& app, uint64_t window, std::stop_token stop);

CommandResult copy_item(App& app, const Json& args);
CommandResult paste_item(App& app, const Json& args);

}  // namespace stashwell
