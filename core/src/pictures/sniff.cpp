// Recognising a picture's kind, and wrapping a bare bitmap as a BMP file.
#include "pictures/picture_internal.h"

#include <algorithm>

namespace stashwell::pictures {

namespace {

std::uint32_t le32(detail::Bytes b, std::size_t at) {
    return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
           static_cast<std::uint32_t>(b[at + 2]) << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

std::uint16_t le16(detail::Bytes b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}

void put_le32(unsigned char* out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out[i] = static_cast<unsigned char>(v >> (8 * i));
}

bool starts_with(detail::Bytes bytes, std::initializer_list<unsigned char> prefix) {
    return bytes.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), bytes.begin());
}

}  // namespace

PictureKind sniff_picture(std::span<const unsigned char> bytes) {
    if (bytes.size() < 8) return PictureKind::unreadable;
    if (starts_with(bytes, {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A})) return PictureKind::png;
    if (starts_with(bytes, {0x49, 0x49, 0x2A, 0x00}) || starts_with(bytes, {0x4D, 0x4D, 0x00, 0x2A}))
        return PictureKind::tiff;
    if (starts_with(bytes, {0xFF, 0xD8, 0xFF})) return PictureKind::jpeg;
    switch (le32(bytes, 0)) {
    case 40: case 52: case 56: case 108: case 124: return PictureKind::bitmap;
    default: return PictureKind::unreadable;
    }
}

const char* mime_type(PictureKind kind) {
    switch (kind) {
    case PictureKind::png: return "image/png";
    case PictureKind::jpeg: return "image/jpeg";
    case PictureKind::tiff: return "image/tiff";
    case PictureKind::bitmap: return "image/bmp";
    case PictureKind::unreadable: break;
    }
    return "";
}

namespace detail {

std::array<unsigned char, 14> bmp_file_header(Bytes dib) {
    const std::uint64_t header_size = le32(dib, 0);
    const unsigned bit_count = le16(dib, 14);
    const std::uint32_t compression = le32(dib, 16);
    const std::uint32_t colours_used = le32(dib, 32);

    // Entries of 4 bytes between the header and the pixels: the three
    // colour masks that only follow a 40-byte header, or the colour table
    // (all 2^bits colours unless the header says how many are used).
    std::uint64_t entries = 0;
    if (bit_count > 8)
        entries = (compression == 3 && header_size == 40) ? 3 : 0;
    else
        entries = colours_used != 0 ? colours_used : std::uint64_t{1} << bit_count;

    std::array<unsigned char, 14> out{};
    out[0] = 'B';
    out[1] = 'M';
    // Both fields are 32 bits wide in the file format; absurd inputs wrap.
    put_le32(&out[2], static_cast<std::uint32_t>(dib.size() + 14));
    put_le32(&out[10], static_cast<std::uint32_t>(header_size + 4 * entries + 14));
    return out;
}

}  // namespace detail

std::optional<std::vector<unsigned char>> wrap_bmp(std::span<const unsigned char> dib) {
    if (dib.size() < 40) return std::nullopt;
    try {
        const auto header = detail::bmp_file_header(dib);
        std::vector<unsigned char> out;
        out.reserve(dib.size() + header.size());
        out.insert(out.end(), header.begin(), header.end());
        out.insert(out.end(), dib.begin(), dib.end());
        return out;
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace stashwell::pictures
