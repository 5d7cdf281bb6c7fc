#include "updater/updater.h"

#include <expected>
#include <string>

namespace stashwell {

CommandResult update_check(App&, const Json&) { return Json(nullptr); }

CommandResult update_install(App&, const Json&) { return std::unexpected(std::string(k_updated_by_store)); }

}  // namespace stashwell
