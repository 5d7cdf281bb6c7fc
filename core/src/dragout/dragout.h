// Drag out: pictures and file lists leave the window as real files through
// the system's file drag. Pictures are first written to BMP files in a cache
// folder, which every start empties.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "lib/commands.h"

namespace stashwell {

struct App;

// Empties the drag cache of plain files (start-up); every error is ignored.
void clean_drag_cache(App& app);

CommandResult drag_out(App& app, const Json& args);

}  // namespace stashwell
