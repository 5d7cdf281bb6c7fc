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

#include "command_types.h"

namespace stashwell {

struct App;

// The folder the drag pictures are written to, created with its parents:
// "drag-cache" in the package's own local folder for an installed package,
// else in the data folder. The error is the file system's text.
std::expected<std::filesystem::path, std::string> drag_cache_dir(App& app);

// Empties the drag cache of plain files (start-up); every error is ignored.
// Folders and symbolic links someone put there are left alone.
void clean_drag_cache(App& app);

// The picture shown under the cursor while a bitmap is dragged: a 24-bit
// bottom-up BMP file, the bitmap reduced by block averages so that its
// longer side is at most 256 pixels (never enlarged). Only uncompressed
// 24- and 32-bit bitmaps (and 32-bit bit fields in the usual BGR order) are
// reduced; for anything else, or a bitmap shorter than it claims, nothing.
// Pure and thread-safe.
std::optional<std::vector<unsigned char>> drag_thumbnail(std::span<const unsigned char> dib);

// The `drag_out` command (asynchronous): writes an image item to a BMP file
// in the cache, or keeps a file item's paths that still exist, starts the
// system's file drag on the UI thread and answers when the drag has ended.
CommandResult drag_out(App& app, const Json& args);

}  // namespace stashwell
