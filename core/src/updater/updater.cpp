/*
 * Answers both update commands without contacting anything: checking always gives null, and
 * installing always fails with the store or package-manager message.
 */
#include "updater/updater.h"

#include <expected>
#include <string>

#include "app.h"

namespace stashwell {

CommandResult update_check(App&, const Json&) { return Json(nullptr); }

CommandResult update_install(App& app, const Json&) {
    const bool linux_desktop = app.platform.host_platform() == "linux";
    return std::unexpected(std::string(linux_desktop ? k_updated_by_package_manager : k_updated_by_store));
}

}  // namespace stashwell
