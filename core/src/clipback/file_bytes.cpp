#include "clipback/file_bytes.h"

#include <cerrno>
#include <fstream>
#include <iterator>
#include <system_error>

namespace stashwell {

namespace {

// The streams report failure without a reason; the C library underneath
// leaves it in errno, which is the text the user would want to see.
std::string failure_text() {
    const int code = errno ? errno : EIO;
    return std::error_code(code, std::generic_category()).message();
}

}  // namespace

std::expected<void, std::string> write_file_bytes(const std::filesystem::path& path,
                                                  std::span<const unsigned char> bytes) {
    errno = 0;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) return std::unexpected(failure_text());
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Closing flushes; a full disk may only show up here.
    out.close();
    if (!out) return std::unexpected(failure_text());
    return {};
}

std::expected<std::vector<unsigned char>, std::string> read_file_bytes(const std::filesystem::path& path) {
    errno = 0;
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::unexpected(failure_text());
    std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::unexpected(failure_text());
    return bytes;
}

}  // namespace stashwell
