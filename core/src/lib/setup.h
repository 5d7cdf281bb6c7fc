// Start-up: the steps that turn a fresh process into a running application,
// in their fixed order, run once on the UI thread before any command is
// served. A failure of a fatal step is returned as its error text; the host
// then ends the process with "Failed to setup app:" and that text.
#pragma once

#include <expected>
#include <string>

#include "storage/shelf_db.h"

namespace stashwell {

struct App;

struct SetupOptions {
    ShelfDbOptions shelf;
};

std::expected<void, std::string> setup(App& app, const SetupOptions& options = {});

// The first diagnostic line of every start.
inline constexpr const char* k_build_line =
    "[build] dev=false (dev=true loads the dev server, not the embedded frontend)";

}  // namespace stashwell
