#include "test_support.h"

#include <random>
#include <stdexcept>
#include <string>

namespace stashwell::testing {

// A fresh folder under the system's temporary folder. Made with
// create_directory (which fails when the name exists) rather than mkdtemp,
// which not every system's C library has.
TempDir::TempDir() {
    std::random_device seed;
    std::mt19937_64 generator(seed());
    const auto base = std::filesystem::temp_directory_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        auto candidate = base / ("stashwell-test-" + std::to_string(generator() % 1000000000000ULL));
        std::error_code ec;
        if (std::filesystem::create_directory(candidate, ec)) {
            path_ = candidate;
            return;
        }
    }
    throw std::runtime_error("no fresh temporary folder could be made");
}

TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

}  // namespace stashwell::testing
