// Whole-file reads and writes for the giving-back features (drag-out
// pictures, the sample note). Errors are the file system's own text.
//
// Thread safety: plain functions over the file system; callers keep two
// threads off the same file.
#pragma once

#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace stashwell {

// Creates or truncates `path` and writes `bytes` to it.
std::expected<void, std::string> write_file_bytes(const std::filesystem::path& path,
                                                  std::span<const unsigned char> bytes);

// The whole content of `path`.
std::expected<std::vector<unsigned char>, std::string> read_file_bytes(const std::filesystem::path& path);

}  // namespace stashwell
