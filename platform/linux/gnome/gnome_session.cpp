// GNOME Shell on Wayland: the session's clipboard, shortcut and keys all go
// through Stashwell's GNOME Shell extension (shell_extension.h). Without it
// the program keeps running (tray, window, shelf) and says, on stderr and
// once in the window, the one command that turns it on; it picks up by
// itself once the extension appears.
#include <iostream>

#include "capture/clip_content.h"
#include "command_types.h"
#include "session.h"
#include "shell_extension.h"

namespace stashwell::linux_desktop {

namespace {

class GnomeSession final : public DesktopSession {
public:
    std::expected<void, std::string> start(std::function<void()>) override {
        auto extension = ShellExtension::start([this](bool connected) { presence_changed(connected); });
        if (!extension) return std::unexpected(extension.error());
        extension_ = std::move(*extension);
        if (extension_->connected())
            say_connected();
        else
            say_missing();
        return {};
    }

    SessionTraits traits() const override {
        return {.names_owner = true, .shortcut = ShortcutWay::desktop_service, .types_keys = true, .minimizes = true};
    }

    std::expected<void, std::string> listen(std::function<void()> on_change) override {
        extension_->listen(std::move(on_change));
        return {};
    }
    std::unique_ptr<ClipboardReader> open_reader() override { return extension_->open_reader(); }
    std::optional<std::string> owner_name() override { return extension_->owner_app(); }
    ClipboardWrite write(const ClipContent& content) override { return extension_->write(content); }

    std::expected<void, std::string> register_shortcut(const KeyCombination& keys,
                                                       std::function<void()> on_press) override {
        return extension_->grab(keys, std::move(on_press));
    }
    void unregister_shortcuts() override { extension_->ungrab(); }

    std::expected<void, std::string> send_keys(const std::vector<KeyStroke>& strokes) override {
        return extension_->send_keys(strokes);
    }

    // Wayland names no windows to clients: the window program's own report
    // of its focus tells whether it is in front.
    std::optional<uint64_t> active_window() override { return std::nullopt; }

    void on_notice(std::function<void(std::string)> show) override {
        show_notice_ = std::move(show);
        if (missing_) show_notice_(notice_text());
    }

    // GNOME keeps its choice in a setting, which the platform reads.
    bool light_theme() override { return true; }

private:
    static std::string notice_text() {
        // Isolated left to right, so a right-to-left text lays the command out whole.
        return i18n_error("error.gnome.extension",
                          {{"command", "\u2066" + extension_enable_command() + "\u2069"}});
    }

    void say_missing() {
        missing_ = true;
        std::cerr << "stashwell: GNOME Shell's Stashwell extension is not enabled, so nothing is captured and the "
                     "shortcut and paste do not work; turn it on with: "
                  << extension_enable_command() << std::endl;
        if (show_notice_) show_notice_(notice_text());
    }

    void say_connected() {
        missing_ = false;
        std::cerr << "stashwell: connected to GNOME Shell's Stashwell extension" << std::endl;
    }

    void presence_changed(bool connected) {
        if (connected)
            say_connected();
        else
            say_missing();
    }

    std::unique_ptr<ShellExtension> extension_;
    std::function<void(std::string)> show_notice_;
    bool missing_ = false;
};

}  // namespace

std::expected<std::unique_ptr<DesktopSession>, std::string> open_gnome_session() {
    return std::make_unique<GnomeSession>();
}

}  // namespace stashwell::linux_desktop
