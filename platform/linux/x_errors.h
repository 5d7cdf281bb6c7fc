// X protocol errors, caught instead of ending the process.
//
// Xlib reports an error through one process-wide handler, on the thread that
// reads the reply; every connection here is used by one thread at a time,
// so the last error is kept per thread. Only for files that include Xlib.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace stashwell::linux_desktop {

// Installs the handlers. `display_lost` runs once, on whichever thread first
// finds a connection to the display broken; that thread then never returns
// to its caller (Xlib would end the process if it did).
void install_x_error_handlers(std::function<void()> display_lost);

// Forgets this thread's last error.
void clear_x_error();
// This thread's error since the last clear (its text), forgetting it.
std::optional<std::string> take_x_error();
// The numeric code of this thread's last error since the last clear (0: none).
int last_x_error_code();

}  // namespace stashwell::linux_desktop
