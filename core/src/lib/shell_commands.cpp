#include "lib/shell_commands.h"

#include "app.h"

namespace stashwell {

// The document picks the forms of its texts that name the system from this answer.
CommandResult host_platform(App& app, const Json&) { return Json(std::string(app.platform.host_platform())); }

CommandResult app_version(App&, const Json&) { return Json(k_app_version); }

CommandResult desktop_limits(App& app, const Json&) {
    const DesktopLimits limits = app.platform.desktop_limits();
    return Json{{"names_owner", limits.names_owner},
                {"user_binds_shortcut", limits.user_binds_shortcut},
                {"types_keys", limits.types_keys}};
}

}  // namespace stashwell
