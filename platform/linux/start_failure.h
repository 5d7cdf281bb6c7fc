// Tells a desktop user that Stashwell cannot start: a desktop notification
// over the session bus (org.freedesktop.Notifications), since a program
// started from a menu or at sign-in has nobody reading its standard error.
//
// No GLib header is visible here.
#pragma once

#include <string>

namespace stashwell::linux_desktop {

// Sends the notification and waits up to a few seconds for the
// notification server to take it. Answers false when there is no session
// bus or no server took it (the caller has already written the text to
// standard error).
bool notify_start_failure(const std::string& text);

}  // namespace stashwell::linux_desktop
