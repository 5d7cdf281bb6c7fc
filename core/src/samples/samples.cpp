/*
 * Puts five sample copies on the clipboard so that capture takes each one in turn. First it writes
 * a note file into the data folder, so that the file sample names a file that exists. The picture
 * sample comes from decoding the embedded PNG and converting it to 8-bit RGBA, then packing it
 * into a bare 32-bit bitmap composited over white. The clipboard writes and the pauses between
 * them run on the blocking pool, and `try_samples` reports either the pool's error or the first
 * refused write.
 */
#include "samples/samples.h"

#include <filesystem>
#include <system_error>
#include <thread>
#include <utility>

#include "app.h"
#include "assets.h"
#include "capture/clip_content.h"
#include "clipback/clipback.h"
#include "clipback/file_bytes.h"
#include "pictures/picture.h"

namespace stashwell {

namespace {

constexpr uint32_t k_sample_side = 512;

void put_u16(std::vector<unsigned char>& out, uint16_t v) {
    out.push_back(static_cast<unsigned char>(v));
    out.push_back(static_cast<unsigned char>(v >> 8));
}
void put_u32(std::vector<unsigned char>& out, uint32_t v) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<unsigned char>(v >> shift));
}

// Any decoded picture as 8-bit RGBA (a 16-bit sample keeps its high byte,
// grey spreads to all three colours, no alpha means opaque).
std::vector<unsigned char> to_rgba8(const pictures::Raster& raster) {
    // Each 16-bit sample takes two bytes, and `sample(k)` reads only the first byte of each.
    const std::size_t step = raster.bit_depth == 16 ? 2 : 1;
    const std::size_t channels = static_cast<std::size_t>(raster.channels);
    const std::size_t count = std::size_t{raster.width} * raster.height;
    // On a bad channel count or a size mismatch the result is empty, which `bitmap_over_white`
    // then rejects too.
    if (channels < 1 || channels > 4 || raster.pixels.size() != count * channels * step) return {};
    std::vector<unsigned char> out;
    out.reserve(count * 4);
    for (std::size_t i = 0; i < count; ++i) {
        const unsigned char* p = raster.pixels.data() + i * channels * step;
        auto sample = [&](std::size_t k) { return p[k * step]; };
        const bool colour = channels >= 3;
        const bool alpha = channels == 2 || channels == 4;
        out.push_back(sample(0));
        out.push_back(colour ? sample(1) : sample(0));
        out.push_back(colour ? sample(2) : sample(0));
        // Alpha is the last channel: index 1 for grey with alpha, 3 for RGBA.
        out.push_back(alpha ? sample(channels - 1) : 255);
    }
    return out;
}

}  // namespace

std::vector<unsigned char> bitmap_over_white(uint32_t width, uint32_t height, std::span<const unsigned char> rgba) {
    const std::size_t row_bytes = std::size_t{width} * 4;
    if (rgba.size() != row_bytes * height) return {};
    std::vector<unsigned char> out;
    out.reserve(40 + rgba.size());
    // The fields are the header size, width, height, one plane, 32 bits per pixel, compression 0
    // and the image byte count. Together they make 24 of the header's 40 bytes.
    put_u32(out, 40);
    put_u32(out, width);
    put_u32(out, height);  // positive: rows stored bottom-up
    put_u16(out, 1);
    put_u16(out, 32);
    put_u32(out, 0);
    put_u32(out, static_cast<uint32_t>(rgba.size()));
    // Zero-fills bytes 24 to 39.
    out.resize(40, 0);  // resolutions and colour counts
    auto over_white = [](unsigned c, unsigned a) {
        // Blends the colour toward 255 by the missing alpha, with +127 for rounding. With c = 0
        // and a = 128 it gives 32'512 / 255 = 127. With a = 0 it gives 255 (white), and with a =
        // 255 it gives c.
        return static_cast<unsigned char>(((255 - a) * 255 + a * c + 127) / 255);
    };
    // `row-- > 0` visits rows height-1 down to 0 without unsigned wrap, so the bottom row is
    // written first.
    for (uint32_t row = height; row-- > 0;) {
        const unsigned char* p = rgba.data() + row * row_bytes;
        for (uint32_t x = 0; x < width; ++x, p += 4) {
            // Bytes go out as blue, green, red, then an opaque 255.
            out.push_back(over_white(p[2], p[3]));
            out.push_back(over_white(p[1], p[3]));
            out.push_back(over_white(p[0], p[3]));
            out.push_back(255);
        }
    }
    return out;
}

std::vector<unsigned char> sample_bitmap() {
    auto raster = pictures::decode_picture(embedded_glyph_512());
    if (!raster) return {};
    // A PNG that is not 512 x 512 fails the size check here and yields an empty bitmap.
    return bitmap_over_white(k_sample_side, k_sample_side, to_rgba8(*raster));
}

CommandResult try_samples(App& app, const Json&) {
    auto data = app.platform.data_folder();
    if (!data) return std::unexpected(data.error());
    const std::filesystem::path folder = *data / "samples";
    std::error_code ec;
    // The error-code form does not throw, and a folder that already exists is not an error.
    std::filesystem::create_directories(folder, ec);
    if (ec) return std::unexpected(ec.message());
    std::filesystem::path note = folder / "Stashwell sample.txt";
    const auto note_bytes = std::span(reinterpret_cast<const unsigned char*>(k_sample_note.data()), k_sample_note.size());
    if (auto written = write_file_bytes(note, note_bytes); !written) return std::unexpected(written.error());
    // The file sample must name the file wherever it is opened from.
    if (auto absolute = std::filesystem::absolute(note, ec); !ec) note = std::move(absolute);
    const auto note_path = note.u8string();

    std::vector<ClipContent> samples;
    samples.push_back(ClipContent::of_text(std::string(k_sample_text)));
    samples.push_back(ClipContent::of_image(sample_bitmap()));
    samples.push_back(ClipContent::of_text(std::string(k_sample_link)));
    samples.push_back(ClipContent::of_files({std::string(note_path.begin(), note_path.end())}));
    samples.push_back(ClipContent::of_text(std::string(k_sample_card)));

    // These writes are meant to be captured, so no own-write mark is left.
    auto all_written = app.blocking_pool.run([&app, samples = std::move(samples)] {
        for (const auto& sample : samples) {
            // Stops at the first refused write, and the samples already written stay written.
            if (!write_clipboard(app, sample)) return false;
            std::this_thread::sleep_for(k_sample_pause);
        }
        return true;
    });
    // Here the pool itself failed to run the task; the next line covers a clipboard write that was
    // refused.
    if (!all_written) return std::unexpected(all_written.error());
    if (!*all_written) return std::unexpected(i18n_error("error.try.clipboard"));
    return Json(nullptr);
}

}  // namespace stashwell
