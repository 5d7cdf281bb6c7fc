#include "lib/shell_commands.h"

#include "app.h"

namespace stashwell {

// The document picks the Windows forms of its texts from this answer: the
// product's texts are written for the Windows desktop on every backend.
CommandResult host_platform(App&, const Json&) { return Json("windows"); }

CommandResult app_version(App&, const Json&) { return Json(k_app_version); }

CommandResult desktop_limits(App& app, const Json&) {
    const DesktopLimits limits = app.platform.desktop_limits();
    return Json{{"names_owner", limits.names_owner},
                {"user_binds_shortcut", limits.user_binds_shortcut},
                {"types_keys", limits.types_keys}};
}

}  // namespace stashwell
