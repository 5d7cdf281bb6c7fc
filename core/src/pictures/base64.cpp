// Standard Base64, written so that input in several pieces (a BMP file
// header followed by the stored bitmap) encodes without joining them first.
#include "pictures/picture_internal.h"

namespace stashwell::pictures {

namespace detail {

namespace {
constexpr char k_alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
}

void Base64Writer::emit(unsigned char a, unsigned char b, unsigned char c) {
    const char quad[4] = {k_alphabet[a >> 2], k_alphabet[(a & 0x03) << 4 | b >> 4],
                          k_alphabet[(b & 0x0F) << 2 | c >> 6], k_alphabet[c & 0x3F]};
    out_.append(quad, 4);
}

void Base64Writer::write(Bytes bytes) {
    std::size_t i = 0;
    // Complete a group begun by an earlier piece.
    while (carried_ > 0 && carried_ < 3 && i < bytes.size()) {
        if (carried_ == 2) {
            emit(carry_[0], carry_[1], bytes[i++]);
            carried_ = 0;
            break;
        }
        carry_[carried_++] = bytes[i++];
    }
    const std::size_t groups = (bytes.size() - i) / 3;
    if (groups > 0) {
        const std::size_t start = out_.size();
        const unsigned char* in = bytes.data() + i;
        out_.resize_and_overwrite(start + groups * 4, [&](char* p, std::size_t n) {
            char* o = p + start;
            for (std::size_t g = 0; g < groups; ++g, in += 3, o += 4) {
                const unsigned a = in[0], b = in[1], c = in[2];
                o[0] = k_alphabet[a >> 2];
                o[1] = k_alphabet[(a & 0x03) << 4 | b >> 4];
                o[2] = k_alphabet[(b & 0x0F) << 2 | c >> 6];
                o[3] = k_alphabet[c & 0x3F];
            }
            return n;
        });
        i += groups * 3;
    }
    while (i < bytes.size()) carry_[carried_++] = bytes[i++];
}

void Base64Writer::finish() {
    if (carried_ == 0) return;
    const unsigned char a = carry_[0];
    const unsigned char b = carried_ == 2 ? carry_[1] : 0;
    const char quad[4] = {k_alphabet[a >> 2], k_alphabet[(a & 0x03) << 4 | b >> 4],
                          carried_ == 2 ? k_alphabet[(b & 0x0F) << 2] : '=', '='};
    out_.append(quad, 4);
    carried_ = 0;
}

}  // namespace detail

std::string base64_encode(std::span<const unsigned char> bytes) {
    try {
        std::string out;
        out.reserve(detail::Base64Writer::encoded_size(bytes.size()));
        detail::Base64Writer writer(out);
        writer.write(bytes);
        writer.finish();
        return out;
    } catch (...) {
        // Only running out of memory gets here; the header promises no throw.
        return {};
    }
}

}  // namespace stashwell::pictures
