#include "capture/watcher.h"

#include <chrono>

#include "app.h"
#include "capture/classify.h"
#include "capture/content_hash.h"
#include "capture/gates.h"
#include "capture/reading.h"
#include "clipback/clipback.h"
#include "guard/guard.h"
#include "storage/items.h"
#include "storage/log_size.h"

namespace stashwell {

namespace {

constexpr auto k_settle_delay = std::chrono::milliseconds(80);
constexpr int k_open_attempts = 10;
constexpr auto k_open_retry_delay = std::chrono::milliseconds(25);

std::unique_ptr<ClipboardReader> open_with_retries(Platform& platform) {
    for (int attempt = 0; attempt < k_open_attempts; ++attempt) {
        if (auto clipboard = platform.open_clipboard()) return clipboard;
        std::this_thread::sleep_for(k_open_retry_delay);
    }
    return nullptr;
}

// Stores a classified copy under the writer lock and announces it when a
// row was really inserted. A marked lock or a database error drops it.
// True when the shelf holds the copy as its category's newest item.
bool store_captured(App& app, const Classified& row, uint64_t hash) {
    std::optional<int64_t> id;
    {
        auto writer = app.state->writer.lock();
        if (writer.marked()) return false;
        CapturedRow captured{row.category, row.data(), row.preview, static_cast<int64_t>(row.data().size()), hash,
                             app.now()};
        auto inserted = insert_captured(*writer, captured);
        if (!inserted) return false;
        id = *inserted;
    }
    if (id) app.emit("new-item", row.category);
    return true;
}

// The part of a cycle that ends without storing anything: announces new
// privacy skips, if the cycle counted any.
std::nullopt_t end_without_content(App& app, uint32_t skips_before) {
    const uint32_t total = app.values.privacy_skip_total.load();
    if (total != skips_before) app.emit("privacy-skip", total);
    return std::nullopt;
}

void shrink_log_when_idle(App& app) {
    auto writer = app.state->writer.lock();
    if (writer.marked()) return;
    (void)shrink_large_log(*writer);
}

}  // namespace

std::optional<CapturedCopy> run_capture_cycle(App& app) {
    if (is_paused(app)) return std::nullopt;
    const uint32_t skips_before = app.values.privacy_skip_total.load();

    std::optional<ClipContent> content;
    {
        auto clipboard = open_with_retries(app.platform);
        if (!clipboard) return end_without_content(app, skips_before);
        if (privacy_marked(*clipboard)) {
            // Named while the clipboard is still open, then left unread.
            record_privacy_skip(app, source_application(app.platform));
            clipboard.reset();
            return end_without_content(app, skips_before);
        }
        content = read_content(*clipboard);
    }  // closed here: hashing, gates and storing happen with the clipboard free
    if (!content) return end_without_content(app, skips_before);

    const uint64_t hash = content_hash(*content);
    if (own_write(app.values, hash)) return std::nullopt;

    const auto source = source_application(app.platform);
    const CaptureGate gate = read_capture_gate(app, source);
    if (gate.dropped) return std::nullopt;

    if (content->kind == ClipContent::Kind::text) {
        if (auto kind = guard_test(content->text, gate.iban_on); kind && guard_refuse(app, source, *kind))
            return std::nullopt;
    }
    auto row = classify(std::move(*content));
    if (!store_captured(app, row, hash)) return std::nullopt;
    return CapturedCopy{row.category, hash};
}

CaptureWatcher::CaptureWatcher(App& app) : app_(app) {
    worker_ = std::jthread([this](std::stop_token stop) { run(stop); });
}

CaptureWatcher::~CaptureWatcher() {
    worker_.request_stop();
    if (worker_.joinable()) worker_.join();
}

std::expected<void, std::string> CaptureWatcher::listen() {
    app_.platform.watch_clipboard_owner([this] { owner_gone(); });
    return app_.platform.start_clipboard_listener([this] { notify(); });
}

void CaptureWatcher::notify() {
    {
        std::lock_guard lock(mutex_);
        ++sent_;
    }
    changed_.notify_one();
}

void CaptureWatcher::owner_gone() {
    {
        std::lock_guard lock(mutex_);
        ++gone_;
    }
    changed_.notify_one();
}

void CaptureWatcher::wait_settled() {
    std::unique_lock lock(mutex_);
    const uint64_t target = sent_, gone = gone_;
    settled_.wait(lock, [&] { return completed_ >= target && gone_done_ >= gone; });
}

void CaptureWatcher::run(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    std::optional<CapturedCopy> last;  // what the clipboard holds, when captured
    for (;;) {
        changed_.wait(lock, stop, [this] { return sent_ > taken_ || gone_ > gone_taken_; });
        if (stop.stop_requested()) return;
        if (sent_ == taken_) {
            // The owner left with no change waiting: the last cycle read the
            // copy it held, if any cycle captured it at all.
            const uint64_t taken = gone_taken_ = gone_;
            lock.unlock();
            if (last) refill_clipboard(app_, last->category, last->hash);
            last.reset();
            lock.lock();
            gone_done_ = taken;
            settled_.notify_all();
            continue;
        }
        // Let a burst of notifications arrive, then take them all as one.
        changed_.wait_for(lock, stop, k_settle_delay, [] { return false; });
        if (stop.stop_requested()) return;
        const uint64_t drained = sent_;
        taken_ = drained;
        lock.unlock();
        last = run_capture_cycle(app_);
        lock.lock();
        if (sent_ == drained) {
            // Capture is idle: a large copy's log is emptied now rather than
            // kept at its size until SQLite next starts the log over.
            lock.unlock();
            shrink_log_when_idle(app_);
            lock.lock();
        }
        completed_ = drained;
        settled_.notify_all();
    }
}

}  // namespace stashwell
