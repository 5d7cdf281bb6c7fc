// The background program's whole run: opens the display, starts the core
// with the Linux desktop, shows the window, runs the GLib main loop until a
// quit, and ends everything in order. Answers the process exit status.
#pragma once

namespace stashwell::linux_desktop {

int run_desktop_app(int argc, char** argv);

}  // namespace stashwell::linux_desktop
