// The tray icon and its menu (show, pause or resume, quit).
//
// Thread safety: `refresh_tray` is called from the UI thread (the pause
// command and the tray's own pause item) and from the thread that announces
// the end of a timed pause.
#pragma once

namespace stashwell {

struct App;

// Brings the tray in line with the pause as it is now: the pause item reads
// "pause" or "resume", and the icon shows the paused look while capture is
// paused. A failure to change the tray is ignored.
void refresh_tray(App& app);

}  // namespace stashwell
