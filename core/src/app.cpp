/*
 * Defines App's constructor and destructor where CaptureWatcher is a complete type.
 */
#include "app.h"

#include "capture/watcher.h"

namespace stashwell {

App::App(Platform& desktop) : platform(desktop) {}
App::~App() = default;

}  // namespace stashwell
