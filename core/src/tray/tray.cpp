#include "tray/tray.h"

#include <memory>
#include <vector>

#include "app.h"
#include "assets.h"
#include "capture/gates.h"
#include "language/language.h"
#include "pictures/picture.h"
#include "window/summon.h"

namespace stashwell {

namespace {

// Any decoded raster as 8-bit RGBA: grey is spread over the three colours,
// a missing alpha is opaque, and 16-bit samples keep their high byte.
std::optional<RgbaImage> to_rgba8(const pictures::Raster& raster) {
    if (raster.channels < 1 || raster.channels > 4 || (raster.bit_depth != 8 && raster.bit_depth != 16))
        return std::nullopt;
    const std::size_t sample_bytes = static_cast<std::size_t>(raster.bit_depth / 8);
    const std::size_t channels = static_cast<std::size_t>(raster.channels);
    const std::size_t count = static_cast<std::size_t>(raster.width) * raster.height;
    if (raster.pixels.size() != count * channels * sample_bytes) return std::nullopt;

    RgbaImage image;
    image.width = raster.width;
    image.height = raster.height;
    image.pixels.resize(count * 4);
    for (std::size_t i = 0; i < count; ++i) {
        auto sample = [&](std::size_t c) { return raster.pixels[(i * channels + c) * sample_bytes]; };
        unsigned char* out = &image.pixels[i * 4];
        const bool grey = channels <= 2;
        out[0] = sample(0);
        out[1] = grey ? sample(0) : sample(1);
        out[2] = grey ? sample(0) : sample(2);
        out[3] = channels == 2 ? sample(1) : channels == 4 ? sample(3) : 255;
    }
    return image;
}

// The pause item's text and the icon's look, as the pause is now. UI thread.
void refresh_now(App& app, TrayMenu& tray) {
    const bool paused = is_paused(app);
    {
        auto labels = tray.labels.lock();
        if (!labels.marked())
            (void)app.platform.set_tray_item_text(TrayMenu::pause_item, paused ? labels->second : labels->first);
    }
    if (!app.platform.has_tray()) return;
    auto image = tray_icon_image(app);
    if (!image) return;  // the icon keeps the image it has
    if (paused) dim_for_pause(*image);
    (void)app.platform.set_tray_image(*image);
}

// What a chosen menu item does. Runs as a platform callback, so nothing may
// escape it; a failing action simply does not happen.
void on_menu_item(App& app, const std::string& id) {
    try {
        if (id == TrayMenu::show_item) {
            // The menu has just taken the foreground, so this brings the
            // window up rather than putting it away.
            toggle_window(app);
        } else if (id == TrayMenu::pause_item) {
            (void)set_pause_minutes(app, is_paused(app) ? 0 : -1);
        } else if (id == TrayMenu::quit_item) {
            app.platform.request_quit(0);
        }
    } catch (...) {
    }
}

void on_left_click(App& app) {
    try {
        toggle_window(app);
    } catch (...) {
    }
}

}  // namespace

std::expected<void, std::string> create_tray(App& app) {
    auto tray = std::make_shared<TrayMenu>();
    tray->ui_thread = std::this_thread::get_id();
    const std::vector<TrayItem> items{
        {TrayMenu::show_item, english_text("tray.show")},
        {TrayMenu::pause_item, english_text("tray.pause")},
        {TrayMenu::quit_item, english_text("tray.quit")},
    };
    *tray->labels.lock() = {english_text("tray.pause"), english_text("pause.resume")};
    app.tray = tray;

    // Capture is never paused at start, so the glyph goes up undimmed. When
    // it does not decode, the platform shows the application's own icon.
    auto created = app.platform.create_tray(
        k_tray_tooltip, items, tray_icon_image(app),
        [&app](const std::string& id) { on_menu_item(app, id); }, [&app] { on_left_click(app); });
    if (!created) {
        app.tray.reset();
        return std::unexpected(created.error());
    }
    return {};
}

std::optional<RgbaImage> tray_icon_image(App& app) {
    // Dark glyphs read better on a light taskbar, and light ones on a dark.
    const auto png = app.platform.light_theme() ? embedded_tray_dark() : embedded_tray_light();
    auto raster = pictures::decode_picture(png);
    if (!raster) return std::nullopt;
    return to_rgba8(*raster);
}

void dim_for_pause(RgbaImage& image) {
    for (std::size_t i = 3; i < image.pixels.size(); i += 4)
        image.pixels[i] = static_cast<unsigned char>(image.pixels[i] * 2 / 5);
}

void refresh_tray(App& app) {
    std::shared_ptr<TrayMenu> tray = app.tray;
    if (!tray) return;
    if (std::this_thread::get_id() == tray->ui_thread) {
        refresh_now(app, *tray);
        return;
    }
    // Another thread (the end of a timed pause): queue the change without
    // waiting for it, since the UI thread may be busy joining this very
    // thread. The task holds the tray only weakly: the tray lives exactly as
    // long as the App, and both the task and the App's end happen on the UI
    // thread, so a tray still there when the task runs means the App is too.
    std::weak_ptr<TrayMenu> weak = tray;
    tray.reset();
    app.platform.post_to_ui_thread([&app, weak] {
        auto alive = weak.lock();
        if (!alive) return;
        try {
            refresh_now(app, *alive);
        } catch (...) {
            // Best effort, like every refresh: the next one tries again.
        }
    });
}

CommandResult set_tray_labels(App& app, const Json& args) {
    const std::string show = args.at("show").get<std::string>();
    const std::string quit = args.at("quit").get<std::string>();
    std::string pause = args.at("pause").get<std::string>();
    std::string resume = args.at("resume").get<std::string>();

    if (auto done = app.platform.set_tray_item_text(TrayMenu::show_item, show); !done)
        return std::unexpected(done.error());
    if (auto done = app.platform.set_tray_item_text(TrayMenu::quit_item, quit); !done)
        return std::unexpected(done.error());
    if (app.tray) {
        // A marked lock keeps the labels it has; the menu still gets the two
        // texts above, which are not kept anywhere else.
        auto labels = app.tray->labels.lock();
        if (!labels.marked()) *labels = {std::move(pause), std::move(resume)};
    }
    // The pause item shows the new words at once, also while paused.
    refresh_tray(app);
    return Json(nullptr);
}

}  // namespace stashwell
