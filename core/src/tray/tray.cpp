#include "tray/tray.h"

namespace stashwell {

// FIXME: the tray module fills this in (relabel the pause item, switch the
// icon). It runs on the pause-expiry thread too, so it must hand its work
// to the UI thread without waiting for it: the application joins that
// thread from the UI thread when it ends.
void refresh_tray(App&) {}

}  // namespace stashwell
