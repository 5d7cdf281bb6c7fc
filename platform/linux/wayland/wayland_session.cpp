// The Wayland session: not built yet, so a Wayland desktop falls back to
// X11 through XWayland.
#include "session.h"

namespace stashwell::linux_desktop {

std::expected<std::unique_ptr<DesktopSession>, std::string> open_wayland_session(const std::string&, std::string&) {
    return std::unexpected("this build of Stashwell cannot talk Wayland");
}

}  // namespace stashwell::linux_desktop
