// Retention: the count and size limits of a category and the keep-for sweep.
//
// Only unpinned items are ever removed, oldest (smallest id) first. The
// caller holds the writer lock for every call. The sweeper thread runs one
// sweep a minute for the life of the application and announces `expired`.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "storage/sqlite.h"

namespace stashwell {

struct App;

// Removes the oldest unpinned items of `category` until its rule's count
// limit, then its size limit, holds (or only pinned items are left). A
// category without a rule row is an error.
std::expected<void, std::string> apply_limits(sql::Db& db, std::string_view category);

// Removes every unpinned item older than its category's keep-for age at
// `now`; answers how many.
std::expected<int64_t, std::string> sweep_kept_for(sql::Db& db, int64_t now);

// The mebibyte limit in bytes, saturating instead of wrapping for limits too
// large to express in bytes.
int64_t mebibytes_to_bytes(int64_t mebibytes);

// One round of the sweeper: sweep under the writer lock (skipped when the
// lock is marked; errors count as nothing removed) and emit `expired` with
// the number removed, when there was any.
void sweeper_round(App& app);

}  // namespace stashwell
