// The background program's whole run: opens the display, starts the core
// with the Linux desktop, shows the window, runs the GLib main loop until a
// quit, and ends everything in order. Answers the process exit status.
#pragma once

#include <chrono>

namespace stashwell::linux_desktop {

int run_desktop_app(int argc, char** argv);

// Ends the process with `status` if an orderly end takes longer than
// `limit` (a thread stuck on a lost display cannot be joined).
void end_anyway_after(std::chrono::seconds limit, int status);

}  // namespace stashwell::linux_desktop
