// Which session the background program talks to, and the one line that
// says so.
#include <cstdlib>
#include <iostream>
#include <string_view>

#include "session.h"

namespace stashwell::linux_desktop {

namespace {

// Returns an empty string for an unset variable, so callers test emptiness only and cannot tell
// unset from set-but-empty.
std::string env_or_empty(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// Checks whether a colon-separated desktop list has an entry exactly equal to name, case included.
// For "ubuntu:GNOME" the first piece "ubuntu" fails, the prefix through ':' is dropped, and
// "GNOME" matches. An empty list gives false.
bool names_desktop(std::string_view list, std::string_view name) {
    while (!list.empty()) {
        const auto cut = list.find(':');
        if (list.substr(0, cut) == name) return true;
        if (cut == std::string_view::npos) break;
        list.remove_prefix(cut + 1);
    }
    return false;
}

constexpr const char* k_xwayland_only =
    "Stashwell sees only copies made in X11 applications (through XWayland), and its shortcut works only while an "
    "X11 window is in front";

}  // namespace

SessionEnvironment session_environment() {
    return {env_or_empty("DISPLAY"), env_or_empty("WAYLAND_DISPLAY"), env_or_empty("XDG_CURRENT_DESKTOP")};
}

// Wayland wins whenever WAYLAND_DISPLAY is set, and GNOME is split out only by that exact list
// entry; with neither display set there is no kind.
std::optional<SessionKind> choose_session_kind(const SessionEnvironment& env) {
    if (!env.wayland_display.empty())
        return names_desktop(env.current_desktop, "GNOME") ? SessionKind::gnome : SessionKind::wayland;
    if (!env.display.empty()) return SessionKind::x11;
    return std::nullopt;
}

std::expected<std::unique_ptr<DesktopSession>, std::string> open_session(const SessionEnvironment& env) {
    const auto kind = choose_session_kind(env);
    if (!kind)
        return std::unexpected(
            "no display (neither WAYLAND_DISPLAY nor DISPLAY is set); run it inside a desktop session");
    // Stays empty for the X11 kind and is filled when a GNOME or Wayland open fails; its emptiness
    // picks the log line written at the end.
    std::string wayland_error;
    switch (*kind) {
        case SessionKind::gnome: {
            // GNOME Shell gives clipboard managers nothing over Wayland: all
            // of it goes through Stashwell's extension, which the session
            // looks for (and waits for) itself.
            auto session = open_gnome_session();
            if (session) {
                std::cerr << "stashwell: GNOME Shell session (" << env.wayland_display
                          << "), through Stashwell's GNOME Shell extension" << std::endl;
                return session;
            }
            wayland_error = session.error();
            break;
        }
        case SessionKind::wayland: {
            std::string note;
            auto session = open_wayland_session(env.wayland_display, note);
            if (session) {
                std::cerr << "stashwell: Wayland session (" << env.wayland_display << ")"
                          << (note.empty() ? "" : "; ") << note << std::endl;
                return session;
            }
            wayland_error = session.error();
            break;
        }
        case SessionKind::x11: break;
    }
    // Falling back to X11 needs DISPLAY; without it the Wayland failure is the answer.
    if (env.display.empty())
        return std::unexpected("cannot use the Wayland display " + env.wayland_display + ": " + wayland_error);
    auto session = open_x11_session(env.display);
    // An X11 failure is returned as it is, without the earlier Wayland error.
    if (!session) return session;
    if (wayland_error.empty())
        std::cerr << "stashwell: X11 session (" << env.display << ")" << std::endl;
    else
        std::cerr << "stashwell: Wayland session, but " << wayland_error << "; using X11 (" << env.display
                  << "): " << k_xwayland_only << std::endl;
    return session;
}

}  // namespace stashwell::linux_desktop
