// The commands of the shelf and its rules: bodies for the command table.
// Each takes the writer lock (or, for pictures, the reader lock) only for
// its statements; measuring files and decoding pictures happen outside it.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "command_types.h"
#include "storage/items.h"

namespace stashwell {

// Reads one item under the writer lock (released before returning): the
// lock failure text, the database's error text, or "no such item".
std::expected<StoredItem, std::string> fetch_stored_item(App& app, int64_t id);

CommandResult list_items(App& app, const Json& args);
CommandResult search_items(App& app, const Json& args);
CommandResult counts(App& app, const Json& args);
CommandResult get_text(App& app, const Json& args);
CommandResult get_image(App& app, const Json& args);
CommandResult delete_item(App& app, const Json& args);
CommandResult set_pinned(App& app, const Json& args);
CommandResult clear_category(App& app, const Json& args);
CommandResult get_settings(App& app, const Json& args);
CommandResult set_settings(App& app, const Json& args);
// The notice of a shelf recovered at start: `{"items", "kept"}` until the
// user dismisses it, then null.
CommandResult get_shelf_recovery(App& app, const Json& args);
CommandResult dismiss_shelf_recovery(App& app, const Json& args);

}  // namespace stashwell
