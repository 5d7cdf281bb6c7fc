#include "lib/shell_commands.h"

namespace stashwell {

// The document picks the Windows forms of its texts from this answer: the
// product's texts are written for the Windows desktop on every backend.
CommandResult host_platform(App&, const Json&) { return Json("windows"); }

CommandResult app_version(App&, const Json&) { return Json(k_app_version); }

}  // namespace stashwell
