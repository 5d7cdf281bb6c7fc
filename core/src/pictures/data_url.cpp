// The list's picture previews: any stored picture becomes a PNG data URL
// that fits the 480 x 168 box, and whatever cannot be decoded is sent as
// it is stored, with the MIME type of its kind, for the window to try.
#include "pictures/picture_internal.h"

#include <string_view>

namespace stashwell::pictures {

namespace {

using detail::Bytes;
using detail::Size;

constexpr std::string_view png_url_prefix = "data:image/png;base64,";

// The file bytes as a data URL. A bitmap gets its BMP file header in front
// without the stored bytes ever being copied.
std::string stored_url(PictureKind kind, Bytes bytes) {
    const std::string_view mime = mime_type(kind);
    const bool bitmap = kind == PictureKind::bitmap;
    const std::size_t file_size = bytes.size() + (bitmap ? 14 : 0);
    std::string out;
    out.reserve(5 + mime.size() + 8 + detail::Base64Writer::encoded_size(file_size));
    out.append("data:").append(mime).append(";base64,");
    detail::Base64Writer writer(out);
    if (bitmap) writer.write(detail::bmp_file_header(bytes));
    writer.write(bytes);
    writer.finish();
    return out;
}

// The picture decoded and fitted to the preview box; nothing when it
// should be sent as stored instead (a PNG that already fits, or a failure).
// Each decoder reduces while it reads, so the memory a preview takes grows
// with the picture's width and the box, never with its pixel count.
std::optional<Raster> fitted(PictureKind kind, Bytes bytes) {
    std::expected<Raster, std::string> raster = std::unexpected(std::string());
    switch (kind) {
    case PictureKind::bitmap:
        raster = detail::decode_bmp_preview(bytes);
        break;
    case PictureKind::png: {
        const auto size = detail::png_size(bytes);
        if (!size || size->width == 0 || size->height == 0 ||
            (size->width <= detail::box_width && size->height <= detail::box_height))
            return std::nullopt;
        raster = detail::decode_png_reduced(bytes, detail::preview_size(*size));
        break;
    }
    case PictureKind::jpeg:
        raster = detail::decode_jpeg_preview(bytes);
        break;
    case PictureKind::tiff:
        raster = detail::decode_tiff_preview(bytes);
        break;
    case PictureKind::unreadable:
        return std::nullopt;
    }
    if (!raster) return std::nullopt;
    return std::move(*raster);
}

}  // namespace

std::optional<std::string> image_data_url(std::span<const unsigned char> bytes) {
    try {
        const PictureKind kind = sniff_picture(bytes);
        if (kind == PictureKind::unreadable) return std::nullopt;
        // The bitmap would not even wrap as a BMP file.
        if (kind == PictureKind::bitmap && bytes.size() < 40) return std::nullopt;

        if (const auto picture = fitted(kind, bytes)) {
            const auto png = encode_png(picture->width, picture->height, picture->channels, picture->bit_depth,
                                        picture->pixels);
            if (png) {
                std::string out;
                out.reserve(png_url_prefix.size() + detail::Base64Writer::encoded_size(png->size()));
                out.append(png_url_prefix);
                detail::Base64Writer writer(out);
                writer.write(*png);
                writer.finish();
                return out;
            }
        }
        return stored_url(kind, bytes);
    } catch (...) {
        // Only memory exhaustion gets here; the window shows "unreadable".
        return std::nullopt;
    }
}

std::expected<Raster, std::string> decode_picture(std::span<const unsigned char> bytes) {
    try {
        switch (sniff_picture(bytes)) {
        case PictureKind::png: return detail::decode_png(bytes);
        case PictureKind::jpeg: return detail::decode_jpeg(bytes);
        case PictureKind::tiff: return detail::decode_tiff(bytes);
        case PictureKind::bitmap: return detail::decode_bmp(bytes);
        case PictureKind::unreadable: break;
        }
        return std::unexpected("not a picture this program reads");
    } catch (...) {
        return std::unexpected("out of memory");
    }
}

}  // namespace stashwell::pictures
