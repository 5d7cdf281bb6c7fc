// The summon over the session bus: the running program owns the name
// com.quillmoorworks.stashwell and answers org.freedesktop.Application
// there, so `stashwell --toggle` (bound to a key in the compositor, where no
// program may grab keys itself) shows or hides the window.
//
// The caller's XDG_ACTIVATION_TOKEN travels in the platform data as
// "activation-token", so the compositor lets the window take the focus.
//
// UI thread only: the bus calls arrive on the GLib main loop.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace stashwell::linux_desktop {

class SummonService {
public:
    // `on_toggle` runs at each toggle, with the caller's activation token.
    static std::expected<std::unique_ptr<SummonService>, std::string> create(
        std::function<void(std::optional<std::string> token)> on_toggle);
    ~SummonService();

    struct Impl;

private:
    explicit SummonService(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// `stashwell --toggle`: asks the copy running in this session to toggle its
// window. Answers the exit status: 0, or 1 with one line on stderr.
int run_toggle_command();

}  // namespace stashwell::linux_desktop
