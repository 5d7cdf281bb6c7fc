#include "dragout/dragout.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <exception>
#include <future>
#include <memory>
#include <system_error>
#include <utility>

#include "app.h"
#include "assets.h"
#include "clipback/clipback.h"
#include "clipback/file_bytes.h"
#include "pictures/picture.h"
#include "storage/items.h"
#include "storage/shelf_commands.h"

namespace stashwell {

namespace {

constexpr uint64_t k_thumbnail_side = 256;

uint32_t u32_at(std::span<const unsigned char> b, std::size_t at) {
    return uint32_t{b[at]} | uint32_t{b[at + 1]} << 8 | uint32_t{b[at + 2]} << 16 | uint32_t{b[at + 3]} << 24;
}
uint16_t u16_at(std::span<const unsigned char> b, std::size_t at) {
    return static_cast<uint16_t>(b[at] | b[at + 1] << 8);
}
void put_u16(std::vector<unsigned char>& out, uint16_t v) {
    out.push_back(static_cast<unsigned char>(v));
    out.push_back(static_cast<unsigned char>(v >> 8));
}
void put_u32(std::vector<unsigned char>& out, uint32_t v) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<unsigned char>(v >> shift));
}

std::string utf8_path(const std::filesystem::path& path) {
    const auto text = path.u8string();
    return std::string(text.begin(), text.end());
}

using DragOutcome = std::expected<void, std::string>;

// Starts the drag on the UI thread and waits for the one answer its end
// callback gives. The promise belongs to the callback alone, so a backend
// that drops the callback without calling it closes the channel instead of
// leaving this task waiting for ever.
DragOutcome run_drag(App& app, const std::vector<std::string>& paths, const std::vector<unsigned char>& image) {
    auto answer = std::make_shared<std::promise<DragOutcome>>();
    auto outcome = answer->get_future();
    DragOutcome started = std::unexpected(std::string("the drag was not started"));
    app.platform.run_on_ui_thread([&, answer = std::move(answer)]() mutable {
        try {
            started = app.platform.start_file_drag(paths, image, [answer = std::move(answer)](DragOutcome end) {
                try {
                    answer->set_value(std::move(end));
                } catch (const std::future_error&) {
                    // A second end report: the first one stands.
                }
            });
        } catch (const std::exception& e) {
            started = std::unexpected(std::string(e.what()));
        } catch (...) {
            started = std::unexpected(std::string("the drag could not be started"));
        }
    });
    if (!started) return started;
    try {
        return outcome.get();
    } catch (const std::future_error&) {
        return std::unexpected(std::string("receiving on a closed channel"));
    }
}

}  // namespace

std::expected<std::filesystem::path, std::string> drag_cache_dir(App& app) {
    auto base = app.platform.package_kind() != PackageKind::none ? app.platform.package_local_folder()
                                                                  : app.platform.data_folder();
    if (!base) return std::unexpected(base.error());
    std::filesystem::path dir = *base / "drag-cache";
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return std::unexpected(ec.message());
    return dir;
}

void clean_drag_cache(App& app) {
    auto dir = drag_cache_dir(app);
    if (!dir) return;
    std::error_code ec;
    std::filesystem::directory_iterator it(*dir, ec);
    if (ec) return;
    for (const auto end = std::filesystem::directory_iterator(); it != end; it.increment(ec)) {
        if (ec) return;
        std::error_code entry_ec;
        if (it->symlink_status(entry_ec).type() != std::filesystem::file_type::regular || entry_ec) continue;
        std::filesystem::remove(it->path(), entry_ec);
    }
}

std::optional<std::vector<unsigned char>> drag_thumbnail(std::span<const unsigned char> dib) {
    const uint64_t n = dib.size();
    if (n < 20) return std::nullopt;
    const uint64_t header = u32_at(dib, 0);
    const int64_t width = static_cast<int32_t>(u32_at(dib, 4));
    const int64_t signed_height = static_cast<int32_t>(u32_at(dib, 8));
    const uint16_t bits = u16_at(dib, 14);
    const uint32_t compression = u32_at(dib, 16);
    if (header < 40 || width < 1 || signed_height == 0) return std::nullopt;

    uint64_t pixels_at = header;
    if (compression == 3) {
        if (bits != 32 || n < 52) return std::nullopt;
        if (u32_at(dib, 40) != 0x00FF0000 || u32_at(dib, 44) != 0x0000FF00 || u32_at(dib, 48) != 0x000000FF)
            return std::nullopt;
        if (header == 40) pixels_at += 12;  // the masks follow the short header
    } else if (compression != 0 || (bits != 24 && bits != 32)) {
        return std::nullopt;
    }

    const uint64_t height = static_cast<uint64_t>(signed_height < 0 ? -signed_height : signed_height);
    const uint64_t cols = static_cast<uint64_t>(width);
    const uint64_t pixel_bytes = bits / 8;
    const uint64_t stride = (cols * pixel_bytes + 3) / 4 * 4;
    // Compared by division: the product of a huge claimed size could wrap.
    if (n < pixels_at || (n - pixels_at) / stride < height) return std::nullopt;

    const double scale = std::min(1.0, static_cast<double>(k_thumbnail_side) / static_cast<double>(std::max(cols, height)));
    const uint64_t out_w = std::max<uint64_t>(1, static_cast<uint64_t>(std::llround(static_cast<double>(cols) * scale)));
    const uint64_t out_h = std::max<uint64_t>(1, static_cast<uint64_t>(std::llround(static_cast<double>(height) * scale)));
    const uint64_t out_stride = (3 * out_w + 3) / 4 * 4;
    const uint64_t file_size = 54 + out_stride * out_h;

    std::vector<unsigned char> out;
    out.reserve(file_size);
    out.push_back('B');
    out.push_back('M');
    put_u32(out, static_cast<uint32_t>(file_size));
    put_u32(out, 0);
    put_u32(out, 54);
    put_u32(out, 40);
    put_u32(out, static_cast<uint32_t>(out_w));
    put_u32(out, static_cast<uint32_t>(out_h));
    put_u16(out, 1);
    put_u16(out, 24);
    out.resize(out.size() + 4 + 20, 0);  // compression 0, then sizes, resolutions, colour counts
    out.resize(file_size, 0);

    const bool bottom_up = signed_height > 0;
    for (uint64_t y = 0; y < out_h; ++y) {
        const uint64_t row_from = height * y / out_h;
        const uint64_t row_to = std::max(height * (y + 1) / out_h, row_from + 1);
        unsigned char* out_row = out.data() + 54 + (out_h - 1 - y) * out_stride;
        for (uint64_t x = 0; x < out_w; ++x) {
            const uint64_t col_from = cols * x / out_w;
            const uint64_t col_to = std::max(cols * (x + 1) / out_w, col_from + 1);
            uint64_t sum[3] = {0, 0, 0};
            for (uint64_t r = row_from; r < row_to; ++r) {
                const uint64_t stored_row = bottom_up ? height - 1 - r : r;
                const unsigned char* p = dib.data() + pixels_at + stored_row * stride + col_from * pixel_bytes;
                for (uint64_t c = col_from; c < col_to; ++c, p += pixel_bytes) {
                    sum[0] += p[0];
                    sum[1] += p[1];
                    sum[2] += p[2];
                }
            }
            const uint64_t count = (row_to - row_from) * (col_to - col_from);
            for (int channel = 0; channel < 3; ++channel)
                out_row[x * 3 + channel] = static_cast<unsigned char>(sum[channel] / count);
        }
    }
    return out;
}

CommandResult drag_out(App& app, const Json& args) {
    const auto id = args["id"].get<int64_t>();
    auto item = fetch_stored_item(app, id);
    if (!item) return std::unexpected(item.error());

    std::vector<std::string> paths;
    std::vector<unsigned char> image;
    if (item->category == "image") {
        auto dir = drag_cache_dir(app);
        if (!dir) return std::unexpected(dir.error());
        auto file = pictures::wrap_bmp(item->data);
        if (!file) return std::unexpected(std::string("unreadable image"));
        const auto path = *dir / ("stashwell-" + std::to_string(id) + ".bmp");
        if (auto written = write_file_bytes(path, *file); !written) return std::unexpected(written.error());
        if (auto thumbnail = drag_thumbnail(item->data)) {
            image = std::move(*thumbnail);
        } else {
            auto bytes = read_file_bytes(path);
            if (!bytes) return std::unexpected(bytes.error());
            image = std::move(*bytes);
        }
        paths.push_back(utf8_path(path));
    } else if (item->category == "file") {
        auto listed = parse_file_list(item->data);
        if (!listed) return std::unexpected(listed.error());
        for (auto& entry : *listed) {
            std::error_code ec;
            const auto status = std::filesystem::status(std::filesystem::path(std::u8string(entry.begin(), entry.end())), ec);
            if (!ec && std::filesystem::exists(status)) paths.push_back(std::move(entry));
        }
        if (paths.empty()) return std::unexpected(i18n_error("error.drag.missing"));
        const auto glyph = embedded_glyph_512();
        image.assign(glyph.begin(), glyph.end());
    } else {
        // The window drags text and links itself, as plain text.
        return std::unexpected(i18n_error("error.drag.windowOnly"));
    }

    if (auto ended = run_drag(app, paths, image); !ended) return std::unexpected(ended.error());
    return Json(nullptr);
}

}  // namespace stashwell
