// Which application's window is active, for naming the program a copy came
// from: the compositor does not say who set a selection, so the owner is
// taken to be the application whose window was active when it arrived.
// Through zwlr-foreign-toplevel-management-v1 (wlroots compositors), else
// KDE's org_kde_plasma_window_management (which KWin grants to programs
// whose desktop file asks for it).
#pragma once

#include <memory>
#include <optional>
#include <string>

namespace stashwell::linux_desktop::wayland {

class Connection;

class Toplevels {
public:
    virtual ~Toplevels() = default;
    virtual const char* protocol() const = 0;
    // Connection thread: the app id of the active window; nothing when none
    // is active or it has no app id.
    virtual std::optional<std::string> active_app() const = 0;
};

// Before the connection starts; nothing when the compositor offers no such
// protocol.
std::unique_ptr<Toplevels> open_toplevels(Connection& connection);

}  // namespace stashwell::linux_desktop::wayland
