// Shared test helpers: a scratch folder that is removed afterwards.
#pragma once

#include <filesystem>
#include <string>

namespace stashwell::testing {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace stashwell::testing
