#include "clipback/clipback.h"

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "app.h"
#include "json_text.h"
#include "capture/content_hash.h"
#include "rating/rating.h"
#include "storage/items.h"
#include "storage/shelf_commands.h"
#include "text/unicode.h"

namespace stashwell {

namespace {

// Sleeps for `duration` unless a stop is requested first; false when it was.
bool sleep_unless_stopped(std::stop_token stop, std::chrono::milliseconds duration) {
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    return !wake.wait_for(lock, stop, duration, [] { return false; }) && !stop.stop_requested();
}

// The content that gives a stored item back, leaving the hash that marks it
// as the core's own write. The mark goes in first, before anything can fail:
// when the strict decoding or the write then fails, the mark simply waits
// for capture's next read to take it, which is harmless.
std::expected<ClipContent, std::string> content_for(App& app, const StoredItem& item) {
    if (item.category == "text" || item.category == "link") {
        std::string text = text::decode_lossy(item.data);
        app.values.own_write_hash.exchange(text_hash(text));
        if (auto strict = text::validate_utf8(item.data); !strict) return std::unexpected(strict.error());
        return ClipContent::of_text(std::move(text));
    }
    if (item.category == "file") {
        auto paths = parse_file_list(item.data);
        if (!paths) return std::unexpected(paths.error());
        app.values.own_write_hash.exchange(files_hash(*paths));
        return ClipContent::of_files(std::move(*paths));
    }
    if (item.category == "image") {
        app.values.own_write_hash.exchange(image_hash(item.data));
        return ClipContent::of_image(item.data);
    }
    return std::unexpected(std::string("unknown category"));
}

}  // namespace

bool write_clipboard(App& app, const ClipContent& content) {
    if (content.kind == ClipContent::Kind::image && content.image.empty()) return false;
    for (int attempt = 0; attempt < k_clipboard_attempts; ++attempt) {
        switch (app.platform.write_clipboard_once(content)) {
            case ClipboardWrite::written: return true;
            case ClipboardWrite::refused: return false;
            case ClipboardWrite::busy: std::this_thread::sleep_for(k_clipboard_retry_pause); break;
        }
    }
    return false;
}

std::expected<std::vector<std::string>, std::string> parse_file_list(std::span<const unsigned char> data) {
    auto parsed = parse_json(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
    if (!parsed) return std::unexpected("stored file list: " + parsed.error());
    try {
        return parsed->get<std::vector<std::string>>();
    } catch (const Json::exception& e) {
        return std::unexpected(std::string(e.what()));
    }
}

std::expected<void, std::string> copy_back(App& app, int64_t id) {
    auto item = fetch_stored_item(app, id);
    if (!item) return std::unexpected(item.error());

    auto content = content_for(app, *item);
    if (!content) return std::unexpected(content.error());
    if (!write_clipboard(app, *content)) return std::unexpected(i18n_error("error.copy.clipboard"));
    record_give_back(app);
    return {};
}

bool refill_clipboard(App& app, std::string_view category, uint64_t hash) {
    StoredItem item;
    {
        auto writer = app.state->writer.lock();
        if (writer.marked()) return false;
        auto newest = newest_item(*writer, category);
        // Deleted from the shelf, or no longer the newest: it stays gone.
        if (!newest || !*newest || (*newest)->hash != hash) return false;
        auto found = fetch_item(*writer, (*newest)->id);
        if (!found || !*found) return false;
        item = std::move(**found);
    }
    auto content = content_for(app, item);
    if (!content) return false;
    if (content->kind == ClipContent::Kind::image && content->image.empty()) return false;
    for (int attempt = 0; attempt < k_clipboard_attempts; ++attempt) {
        switch (app.platform.refill_clipboard_once(*content)) {
            case ClipboardWrite::written: return true;
            case ClipboardWrite::refused: return false;
            case ClipboardWrite::busy: std::this_thread::sleep_for(k_clipboard_retry_pause); break;
        }
    }
    return false;
}

void type_paste(App& app, uint64_t window, std::stop_token stop) {
    const auto deadline = std::chrono::steady_clock::now() + k_paste_deadline;
    while (app.platform.foreground_window() == window) {
        if (std::chrono::steady_clock::now() >= deadline) return;  // still in front: type nothing
        if (!sleep_unless_stopped(stop, k_paste_poll)) return;
    }
    if (!sleep_unless_stopped(stop, k_paste_settle)) return;
    constexpr uint16_t control = 0x11;
    constexpr uint16_t key_v = 0x56;
    (void)app.platform.send_keys({{control, false}, {key_v, false}, {key_v, true}, {control, true}});
}

CommandResult copy_item(App& app, const Json& args) {
    if (auto ok = copy_back(app, args["id"].get<int64_t>()); !ok) return std::unexpected(ok.error());
    return Json(nullptr);
}

CommandResult paste_item(App& app, const Json& args) {
    if (auto ok = copy_back(app, args["id"].get<int64_t>()); !ok) return std::unexpected(ok.error());

    // Getting the window out of the way gives the foreground back to the
    // application the user was in; a window that will not minimise simply
    // stays, and the typing thread then sees it still in front and types
    // nothing.
    uint64_t window = 0;
    if (app.platform.has_window()) {
        window = app.platform.window_handle().value_or(0);
        (void)app.platform.minimize_window();
    }
    app.typing.start([&app, window](std::stop_token stop) { type_paste(app, window, stop); });
    return Json(nullptr);
}

}  // namespace stashwell
