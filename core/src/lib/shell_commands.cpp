#include "lib/shell_commands.h"

#include "app.h"

namespace stashwell {

// The document picks the forms of its texts that name the system from this answer.
CommandResult host_platform(App& app, const Json&) { return Json(std::string(app.platform.host_platform())); }

CommandResult app_version(App&, const Json&) { return Json(k_app_version); }

}  // namespace stashwell
