/*
 * Answers the host's desktop test commands by reading or changing the fake platform's Desktop
 * state, each access made through with_desktop. Summon and the tray commands copy the callback out
 * inside with_desktop and call it only after that call returns. Setters go through set_if, which
 * overwrites a field only when its key is present. Answers are null or a JSON snapshot of the
 * state the command touched. An unrecognised name yields nothing.
 */
#include "host_desktop.h"

#include <algorithm>

#include "pictures/picture.h"
#include "storage/rules.h"
#include "window/summon.h"

namespace stashwell {

namespace {

using Desktop = FakePlatform::Desktop;

// Gives null when there is no tray; otherwise maps each menu item's id to its text and adds the
// icon's state. An image whose highest alpha is 102 reports dimmed, while a single opaque pixel
// makes dimmed false. Without an image, dimmed is false and max_alpha is 0.
Json tray_json(const Desktop& d) {
    if (!d.tray_exists) return Json(nullptr);
    Json out = Json::object();
    for (const auto& item : d.tray_items) out[item.id] = item.text;
    // The glyphs are drawn fully opaque somewhere; the paused look caps
    // every pixel at two fifths of its opacity.
    int max_alpha = 0;
    // Starting at index 3 and stepping by 4 visits the alpha byte of each RGBA pixel.
    if (d.tray_image)
        for (std::size_t i = 3; i < d.tray_image->pixels.size(); i += 4) max_alpha = std::max<int>(max_alpha, d.tray_image->pixels[i]);
    out["dimmed"] = d.tray_image.has_value() && max_alpha < 255;
    out["max_alpha"] = max_alpha;
    out["tooltip"] = d.tray_tooltip;
    if (d.tray_image) {
        out["image"] = Json{{"width", d.tray_image->width}, {"height", d.tray_image->height},
                            {"rgba", pictures::base64_encode(d.tray_image->pixels)}};
    } else {
        out["image"] = nullptr;
    }
    return out;
}

// One array per batch the core sent, each stroke written as [K, "down"] or [K, "up"], with the
// batches kept in their recorded order.
Json keystrokes_json(const Desktop& d) {
    Json batches = Json::array();
    for (const auto& batch : d.keystrokes) {
        Json strokes = Json::array();
        for (const auto& k : batch) strokes.push_back(Json::array({k.virtual_key, k.up ? "up" : "down"}));
        batches.push_back(strokes);
    }
    return batches;
}

// Maps a package word to its kind; an unknown word gives nothing, and host.install turns that into
// its error.
std::optional<PackageKind> package_of(const std::string& word) {
    if (word == "none") return PackageKind::none;
    if (word == "sideloaded") return PackageKind::sideloaded;
    if (word == "store") return PackageKind::store;
    return std::nullopt;
}

// Leaves the slot untouched when the arguments are not an object or lack the key, so a command
// changes only the fields the request names.
template <class T>
void set_if(const Json& args, const char* key, T& slot) {
    if (args.is_object() && args.contains(key)) slot = args[key].get<T>();
}

}  // namespace

std::optional<CommandResult> desktop_command(FakePlatform& platform, App& app, std::string_view name,
                                             const Json& args) {
    if (name == "host.summon") {
        // An empty callback means no summon shortcut was registered. Otherwise it runs after
        // with_desktop has returned.
        auto press = platform.with_desktop([](Desktop& d) { return d.on_summon; });
        if (!press) return std::unexpected(std::string("no summon shortcut is registered"));
        press();
        return Json(nullptr);
    }
    if (name == "host.take_shortcut") {
        const std::string spec = args.value("spec", "");
        // A missing spec is read as an empty string, which is then reported as not a shortcut.
        auto keys = parse_shortcut(spec);
        if (!keys) return std::unexpected("host.take_shortcut: not a shortcut: " + spec);
        // Appended as given; a shortcut taken twice appears twice in the list.
        platform.with_desktop([&](Desktop& d) { d.held_elsewhere.push_back(*keys); });
        return Json(nullptr);
    }
    if (name == "host.registered_shortcut") {
        return platform.with_desktop([](Desktop& d) -> Json {
            // Null when no shortcut is registered; otherwise each modifier flag plus the key code.
            if (!d.registered) return nullptr;
            const auto& k = *d.registered;
            return Json{{"control", k.control}, {"alt", k.alt}, {"shift", k.shift}, {"super", k.super}, {"code", k.code}};
        });
    }
    if (name == "host.window") {
        // The optional refuse_minimize setting is applied before the snapshot. Foreground is true
        // only while the fake's foreground is the app's own window handle.
        if (args.is_object() && args.contains("refuse_minimize"))
            platform.with_desktop([&](Desktop& d) { d.refuse_minimize = args["refuse_minimize"].get<bool>(); });
        return platform.with_desktop([](Desktop& d) {
            return Json{{"visible", d.visible},
                        {"minimized", d.minimized},
                        {"foreground", d.foreground == FakePlatform::k_window_handle}};
        });
    }
    if (name == "host.foreground") {
        // Another application takes the foreground, so a later host.window reports foreground
        // false.
        platform.with_desktop([](Desktop& d) { d.foreground = FakePlatform::k_other_app; });
        return Json(nullptr);
    }
    if (name == "host.tray") return platform.with_desktop([](Desktop& d) { return tray_json(d); });
    if (name == "host.tray_click") {
        // An "item" key wins over "icon" when both are given, and "left" is the only icon click
        // accepted.
        if (args.is_object() && args.contains("item")) {
            auto on_item = platform.with_desktop([](Desktop& d) { return d.on_tray_item; });
            if (!on_item) return std::unexpected(std::string("there is no tray menu"));
            on_item(args["item"].get<std::string>());
            return Json(nullptr);
        }
        if (args.is_object() && args.value("icon", "") == "left") {
            auto on_click = platform.with_desktop([](Desktop& d) { return d.on_tray_click; });
            if (!on_click) return std::unexpected(std::string("there is no tray icon"));
            on_click();
            return Json(nullptr);
        }
        return std::unexpected(std::string("host.tray_click takes {\"item\": ID} or {\"icon\": \"left\"}"));
    }
    if (name == "host.theme") {
        // The theme changes only when the request includes "light".
        platform.with_desktop([&](Desktop& d) { set_if(args, "light", d.light_theme); });
        return Json(nullptr);
    }
    if (name == "host.desktop_limits") {
        // {"names_owner": B, "user_binds_shortcut": B, "types_keys": B}: a desktop session that allows less.
        platform.with_desktop([&](Desktop& d) {
            set_if(args, "names_owner", d.limits.names_owner);
            set_if(args, "user_binds_shortcut", d.limits.user_binds_shortcut);
            set_if(args, "types_keys", d.limits.types_keys);
        });
        return Json(nullptr);
    }
    if (name == "host.keystrokes") return platform.with_desktop([](Desktop& d) { return keystrokes_json(d); });
    if (name == "host.drags") {
        // A string in "fail" sets the error for later drags, null clears it, and a missing key
        // leaves it as it was. The answer lists every recorded drag with its image in Base64.
        if (args.is_object() && args.contains("fail")) {
            platform.with_desktop([&](Desktop& d) {
                if (args["fail"].is_null())
                    d.drag_error.reset();
                else
                    d.drag_error = args["fail"].get<std::string>();
            });
        }
        return platform.with_desktop([](Desktop& d) {
            Json drags = Json::array();
            for (const auto& drag : d.drags)
                drags.push_back(Json{{"paths", drag.paths}, {"image_bytes", drag.image_bytes},
                                     {"image", pictures::base64_encode(drag.image)}});
            return drags;
        });
    }
    if (name == "host.clipboard_refuses") {
        platform.with_desktop([&](Desktop& d) { set_if(args, "on", d.clipboard_refuses); });
        return Json(nullptr);
    }
    if (name == "host.install") {
        // {"platform": "windows"|"linux", "package": "none"|"sideloaded"|"store", "task": 0..4,
        //  "task_fails": {"read","enable","disable"},
        //  "sign_in": bool, "sign_in_fails": bool, "rating_fails": bool, "links_fail": bool}
        std::optional<std::string> error;
        // All recognised fields are applied in one with_desktop call even after an unknown word.
        // Only the last error survives: a bad package overwrites a bad platform's message.
        platform.with_desktop([&](Desktop& d) {
            if (args.contains("platform")) {
                const auto word = args["platform"].get<std::string>();
                if (word == "windows" || word == "linux")
                    d.platform = word;
                else
                    error = "unknown platform";
            }
            if (args.contains("package")) {
                if (auto kind = package_of(args["package"].get<std::string>()))
                    d.package = *kind;
                else
                    error = "unknown package kind";
            }
            if (args.contains("task")) d.task_state = static_cast<StartupTaskState>(args["task"].get<int>());
            if (args.contains("task_fails")) {
                const auto& f = args["task_fails"];
                // Each flag missing from task_fails becomes false, so the object sets all three
                // failure flags at once.
                d.task_fails_read = f.value("read", false);
                d.task_fails_enable = f.value("enable", false);
                d.task_fails_disable = f.value("disable", false);
            }
            set_if(args, "sign_in", d.sign_in_enabled);
            set_if(args, "sign_in_fails", d.sign_in_fails);
            set_if(args, "rating_fails", d.store_rating_fails);
            set_if(args, "links_fail", d.links_fail);
        });
        // Any other changes in the request are already in place when the error is returned.
        if (error) return std::unexpected(*error);
        // The answer reads the state back after the changes: the task state as a number, the
        // sign-in setting, how many times a rating was asked for, and the links opened.
        return platform.with_desktop([](Desktop& d) {
            return Json{{"task", static_cast<int>(d.task_state)},
                        {"sign_in", d.sign_in_enabled},
                        {"rating_asks", d.store_rating_asks},
                        {"links", d.opened_links}};
        });
    }
    if (name == "host.set_pref") {
        // {"key": TEXT, "value": TEXT}: writes one preference under the
        // writer lock, as a feature of the program would.
        if (!args.is_object() || !args.contains("key") || !args["key"].is_string() || !args.contains("value") ||
            !args["value"].is_string())
            return std::unexpected(std::string("host.set_pref takes {\"key\": TEXT, \"value\": TEXT}"));
        // If the writer lock cannot be taken, its error becomes the command's error. The
        // preference is written only while the lock is held.
        auto writer = app.state->writer.lock_or_fail();
        if (!writer) return std::unexpected(writer.error());
        if (auto ok = write_pref(**writer, args["key"].get<std::string>(), args["value"].get<std::string>()); !ok)
            return std::unexpected(ok.error());
        return Json(nullptr);
    }
    if (name == "host.minimize") {
        // The user minimizes the window with its title bar button.
        if (auto done = platform.minimize_window(); !done) return std::unexpected(done.error());
        return Json(nullptr);
    }
    // Nothing for names this function does not handle, so the caller can report them as unknown.
    return std::nullopt;
}

}  // namespace stashwell
