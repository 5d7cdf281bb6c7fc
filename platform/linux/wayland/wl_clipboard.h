// The Wayland clipboard through the data-control protocols, which let a
// clipboard manager see and set the selection without a focused window:
// ext-data-control-v1 where offered, else zwlr-data-control-unstable-v1
// (version 2 or later: the one that tells the primary selection apart, which
// is ignored).
//
// Every new selection is announced; a reader asks the selection's source for
// one MIME type at a time through a pipe, each read with a time limit, so a
// source that never sends its data costs a bounded wait. Our own selection is
// served from memory by the connection thread's writers, for as long as we
// hold it.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform.h"

struct wl_seat;

namespace stashwell {
struct ClipContent;
}

namespace stashwell::linux_desktop::wayland {

class Connection;

class Clipboard {
public:
    virtual ~Clipboard() = default;
    // Connection thread: the protocol in use, for the session's line.
    virtual const char* protocol() const = 0;
    // `on_change` runs on the connection thread at every new selection
    // from now on (not for one already there at start). Once.
    virtual void listen(std::function<void()> on_change) = 0;
    virtual std::unique_ptr<ClipboardReader> open_reader() = 0;
    // The application id recorded with the current selection; nothing for
    // ours or unknown.
    virtual std::optional<std::string> owner() = 0;
    virtual ClipboardWrite write(const ClipContent& content) = 0;
};

// Before the connection starts: binds the better data-control manager and
// makes its device for `seat`. `active_app` (run on the connection thread)
// names the application whose window is active when a selection arrives.
// Nothing when the compositor offers neither protocol.
std::unique_ptr<Clipboard> open_clipboard(Connection& connection, wl_seat* seat,
                                          std::function<std::optional<std::string>()> active_app);

// What copy back offers for `content`: MIME types and their bytes, the same
// forms as on X11. Empty when the content cannot be offered (a picture that
// does not decode).
std::vector<std::pair<std::string, std::shared_ptr<const std::vector<unsigned char>>>> offer_for(
    const ClipContent& content);

// Text bytes offered as plain text in an unknown encoding: UTF-8 when they
// are valid UTF-8, else Latin-1 turned into UTF-8.
std::string text_of_plain(std::string_view bytes);

}  // namespace stashwell::linux_desktop::wayland
