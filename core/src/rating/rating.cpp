#include "rating/rating.h"

#include <exception>
#include <expected>
#include <iostream>
#include <string>

#include "app.h"
#include "lib/shell_commands.h"
#include "rating/rating_record.h"
#include "storage/rules.h"

#ifndef STASHWELL_STORE_PRODUCT_ID
#error "STASHWELL_STORE_PRODUCT_ID (the program's Store product identifier) is set by the build"
#endif

namespace stashwell {

namespace {

constexpr const char* k_review_link = "ms-windows-store://review/?ProductId=" STASHWELL_STORE_PRODUCT_ID;

bool store_install(Platform& platform) { return platform.package_kind() == PackageKind::store; }

std::expected<rating::StoredRecord, std::string> load_record(sql::Db& db) {
    rating::StoredRecord stored;
    const std::pair<const char*, std::optional<std::string>*> slots[] = {
        {rating::k_put_backs_pref, &stored.put_backs}, {rating::k_days_pref, &stored.days},
        {rating::k_last_day_pref, &stored.last_day},   {rating::k_asked_pref, &stored.asked},
        {rating::k_version_pref, &stored.version}};
    for (auto [key, slot] : slots) {
        auto value = read_pref(db, key);
        if (!value) return std::unexpected(value.error());
        *slot = std::move(*value);
    }
    return stored;
}

// All five preferences or none: a record half written would, for instance,
// keep an ask that never happened without the version that allows the next.
std::expected<void, std::string> store_record(sql::Db& db, const rating::Record& record) {
    const std::pair<const char*, std::string> values[] = {
        {rating::k_put_backs_pref, std::to_string(record.put_backs)},
        {rating::k_days_pref, std::to_string(record.days)},
        {rating::k_last_day_pref, std::to_string(record.last_day)},
        {rating::k_asked_pref, rating::asked_text(record.asked)},
        {rating::k_version_pref, record.version}};
    if (auto begun = db.exec("BEGIN"); !begun) return begun;
    auto written = [&]() -> std::expected<void, std::string> {
        for (const auto& [key, value] : values)
            if (auto ok = write_pref(db, key, value); !ok) return ok;
        return db.exec("COMMIT");
    }();
    if (!written) (void)db.exec("ROLLBACK");
    return written;
}

// One line on standard error, written in one piece so that lines of other
// threads do not cut into it.
void log_line(const std::string& text) { std::cerr << (text + "\n") << std::flush; }

}  // namespace

void record_give_back(App& app) {
    try {
        auto writer = app.state->writer.lock();
        if (writer.marked()) return;
        auto stored = load_record(*writer);
        if (!stored) return;  // counting over an unreadable record would reset it
        rating::Record record = rating::from_stored(*stored);
        rating::count_give_back(record, app.now());
        (void)store_record(*writer, record);
    } catch (...) {
        // Counting is a by-product of the copy: it never fails the copy.
    }
}

CommandResult rating_moment(App& app, const Json&) {
    {
        auto writer = app.state->writer.lock_or_fail();
        if (!writer) return std::unexpected(writer.error());
        auto stored = load_record(**writer);
        if (!stored) return std::unexpected(stored.error());
        rating::Record record = rating::from_stored(*stored);
        const int64_t now = app.now();
        if (!rating::may_ask(record, now, store_install(app.platform), k_app_version)) return Json(false);
        // Stored before asking: a second moment in this version finds the
        // new version text and does not ask again, even while this box is
        // still open.
        rating::note_ask(record, now, k_app_version);
        if (auto stored_ok = store_record(**writer, record); !stored_ok) return std::unexpected(stored_ok.error());
    }
    // The Store's box stays open as long as the user likes: it waits on a
    // blocking worker, never under the lock.
    auto asked = app.blocking_pool.run([&app] { return app.platform.request_store_rating(); });
    if (asked && *asked)
        log_line("rating ask: " + **asked);
    else
        log_line("rating ask failed: " + (asked ? asked->error() : asked.error()));
    return Json(true);
}

CommandResult open_store_review(App& app, const Json&) {
    if (!store_install(app.platform)) return std::unexpected(i18n_error("error.rate.notStore"));
    auto opened = app.platform.open_link(k_review_link);
    if (!opened) return std::unexpected(i18n_error("error.rate.wouldNotOpen", {{"error", opened.error()}}));
    return Json(nullptr);
}

}  // namespace stashwell
