// The 64-bit content hash that identifies a copy: SipHash-1-3 with both keys
// zero over a tagged byte form of the content.
//
// The tagged forms keep the three kinds apart and make a file list
// unambiguous:
//   text:  0x00, the UTF-8 bytes, 0xFF
//   image: 0x01, the byte count as u64 little-endian, the bytes
//   files: 0x02, the path count as u64 little-endian, then each path's
//          UTF-8 bytes followed by 0xFF
// The hash is stored with every item and compared with the newest item of a
// category, so these values must never change. The tagged form is streamed
// into the hasher piece by piece and is never built in memory.
//
// All functions are pure and thread-safe; a hasher object is not shared.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "capture/clip_content.h"

namespace stashwell {

namespace detail {

// SipHash with C compression rounds per 8-byte block and D finalization
// rounds, 64-bit output, fed incrementally. Only the 1-3 and 2-4 variants are
// instantiated (2-4 exists so the shared code can be checked against the
// published 2-4 vectors).
template <int C, int D>
class SipHasher {
public:
    explicit SipHasher(std::uint64_t k0 = 0, std::uint64_t k1 = 0);

    // Appends bytes to the message. Any split of a message over several
    // calls gives the same hash as one call with all of it.
    void write(std::span<const unsigned char> bytes);

    // The hash of everything written so far; the hasher can keep going.
    std::uint64_t finish() const;

private:
    std::uint64_t v0_, v1_, v2_, v3_;
    std::uint64_t tail_ = 0;        // pending bytes, little-endian, low first
    std::size_t tail_len_ = 0;      // 0..7
    std::uint64_t total_len_ = 0;   // only the low byte enters the hash
};

extern template class SipHasher<1, 3>;
extern template class SipHasher<2, 4>;

}  // namespace detail

class SipHasher13 : public detail::SipHasher<1, 3> {
public:
    using detail::SipHasher<1, 3>::SipHasher;
};

// The hash of the content's tagged form, by its kind.
std::uint64_t content_hash(const ClipContent& content);

std::uint64_t text_hash(std::string_view utf8);
std::uint64_t image_hash(std::span<const unsigned char> bytes);
std::uint64_t files_hash(std::span<const std::string> paths);

}  // namespace stashwell
