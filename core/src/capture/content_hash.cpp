/*
 * Implements incremental SipHash and the tagged byte streams behind the content hashes. write
 * holds up to seven leftover bytes in `tail_` between calls and absorbs each full eight-byte block
 * with C rounds. finish works on a copy of the state, so it can be called at any point while
 * writing goes on. text_hash, image_hash and files_hash each stream their tag, counts or
 * terminators and the content into one zero-keyed hasher, and content_hash picks one of them by
 * kind.
 */
#include "capture/content_hash.h"

#include <array>
#include <bit>

namespace stashwell {

namespace detail {

namespace {

// Reads from byte 7 down, so p[0] ends up in the lowest eight bits.
std::uint64_t load_le64(const unsigned char* p) {
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

struct SipState {
    std::uint64_t v0, v1, v2, v3;

    void round() {
        v0 += v1;
        v1 = std::rotl(v1, 13);
        v1 ^= v0;
        v0 = std::rotl(v0, 32);
        v2 += v3;
        v3 = std::rotl(v3, 16);
        v3 ^= v2;
        v0 += v3;
        v3 = std::rotl(v3, 21);
        v3 ^= v0;
        v2 += v1;
        v1 = std::rotl(v1, 17);
        v1 ^= v2;
        v2 = std::rotl(v2, 32);
    }

    template <int Rounds>
    void absorb(std::uint64_t m) {
        // Each message word is mixed into v3 before the rounds and into v0 after them.
        v3 ^= m;
        for (int i = 0; i < Rounds; ++i) round();
        v0 ^= m;
    }
};

}  // namespace

// The key halves are combined with the fixed initialization constants of the SipHash definition.
template <int C, int D>
SipHasher<C, D>::SipHasher(std::uint64_t k0, std::uint64_t k1)
    : v0_(k0 ^ 0x736f6d6570736575ULL),
      v1_(k1 ^ 0x646f72616e646f6dULL),
      v2_(k0 ^ 0x6c7967656e657261ULL),
      v3_(k1 ^ 0x7465646279746573ULL) {}

template <int C, int D>
void SipHasher<C, D>::write(std::span<const unsigned char> bytes) {
    total_len_ += bytes.size();
    SipState s{v0_, v1_, v2_, v3_};
    std::size_t i = 0;
    // Complete a block left over from an earlier call first.
    if (tail_len_ > 0) {
        // Tops up the pending block: with five bytes pending and two new ones, `tail_len_` becomes
        // 7 and the call returns below.
        while (tail_len_ < 8 && i < bytes.size())
            tail_ |= std::uint64_t{bytes[i++]} << (8 * tail_len_++);
        // `total_len_` was already counted above, so returning here loses nothing.
        if (tail_len_ < 8) return;  // state untouched, nothing to store back
        s.template absorb<C>(tail_);
        tail_ = 0;
        tail_len_ = 0;
    }
    // `i` never exceeds the size, so this subtraction cannot wrap.
    for (; bytes.size() - i >= 8; i += 8) s.template absorb<C>(load_le64(bytes.data() + i));
    while (i < bytes.size()) tail_ |= std::uint64_t{bytes[i++]} << (8 * tail_len_++);
    // The working copy is stored back only after every full block has been absorbed.
    v0_ = s.v0;
    v1_ = s.v1;
    v2_ = s.v2;
    v3_ = s.v3;
}

template <int C, int D>
std::uint64_t SipHasher<C, D>::finish() const {
    SipState s{v0_, v1_, v2_, v3_};
    // The last block holds the pending bytes plus the length's low byte in its top byte: 10 bytes
    // written leaves 2 pending and puts 0x0A on top.
    s.template absorb<C>(tail_ | (total_len_ << 56));
    // This is the finalization marker that SipHash applies before its D rounds.
    s.v2 ^= 0xff;
    for (int i = 0; i < D; ++i) s.round();
    return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

// These instantiations match the extern declarations in the header, because the member definitions
// exist only in this file.
template class SipHasher<1, 3>;
template class SipHasher<2, 4>;

}  // namespace detail

namespace {

constexpr unsigned char k_tag_text = 0x00;
constexpr unsigned char k_tag_image = 0x01;
constexpr unsigned char k_tag_files = 0x02;
constexpr unsigned char k_end = 0xFF;

void write_byte(SipHasher13& h, unsigned char b) { h.write(std::span(&b, 1)); }

// The length is written as eight little-endian bytes, so the hash does not depend on the
// platform's byte order.
void write_u64_le(SipHasher13& h, std::uint64_t v) {
    std::array<unsigned char, 8> bytes{};
    for (auto& b : bytes) {
        b = static_cast<unsigned char>(v);
        v >>= 8;
    }
    h.write(bytes);
}

void write_utf8(SipHasher13& h, std::string_view s) {
    h.write({reinterpret_cast<const unsigned char*>(s.data()), s.size()});
}

}  // namespace

std::uint64_t text_hash(std::string_view utf8) {
    SipHasher13 h;
    write_byte(h, k_tag_text);
    write_utf8(h, utf8);
    write_byte(h, k_end);
    return h.finish();
}

std::uint64_t image_hash(std::span<const unsigned char> bytes) {
    SipHasher13 h;
    write_byte(h, k_tag_image);
    write_u64_le(h, bytes.size());
    h.write(bytes);
    return h.finish();
}

std::uint64_t files_hash(std::span<const std::string> paths) {
    SipHasher13 h;
    write_byte(h, k_tag_files);
    write_u64_le(h, paths.size());
    for (const auto& path : paths) {
        write_utf8(h, path);
        write_byte(h, k_end);
    }
    return h.finish();
}

std::uint64_t content_hash(const ClipContent& content) {
    switch (content.kind) {
        case ClipContent::Kind::text: return text_hash(content.text);
        case ClipContent::Kind::image: return image_hash(content.image);
        case ClipContent::Kind::files: return files_hash(content.files);
    }
    return 0;  // not reached: every kind is handled above
}

}  // namespace stashwell
