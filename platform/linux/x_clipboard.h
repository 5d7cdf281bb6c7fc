// The X11 CLIPBOARD selection: watching its owner change, reading what the
// owner offers, naming the owner's program, and owning it to give copies back.
// While running it is also the desktop's clipboard manager (CLIPBOARD_MANAGER):
// a program that quits first hands its copy over to be read (SAVE_TARGETS).
//
// One serving thread with its own X connection hears owner changes (XFixes)
// and answers other programs' requests for what we own, so our copies stay
// available whatever the window does. Reads go through a second connection,
// used by one reader at a time; every transfer has a time limit, so a stuck
// owner cannot hang capture. No X header leaks out of here.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform.h"

namespace stashwell {

struct ClipContent;

namespace linux_desktop {

class XClipboard {
public:
    // Opens both connections to `display` and starts the serving thread.
    static std::expected<std::unique_ptr<XClipboard>, std::string> open(const std::string& display);
    ~XClipboard();  // ends the serving thread (after finishing transfers in progress, briefly)

    // `on_change` runs on the serving thread at every owner change. Once.
    void listen(std::function<void()> on_change);
    // Runs (on the serving thread) when its connection to the display is lost.
    void on_connection_lost(std::function<void()> lost);
    // Runs (on the serving thread) when the owner's window or connection went
    // away, leaving the clipboard empty.
    void on_owner_gone(std::function<void()> gone);

    std::unique_ptr<ClipboardReader> open_reader();
    // The owner's executable path; nothing for no owner, ourselves, or not found.
    std::optional<std::string> owner_path();
    // `empty`: only while nobody owns the clipboard (filling it after its
    // owner left, never over a newer copy).
    enum class WriteWhen { always, empty };
    ClipboardWrite write(const ClipContent& content, WriteWhen when = WriteWhen::always);

    struct Impl;

private:
    explicit XClipboard(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// What a URI list names as local files: absolute paths, percent-decoded;
// comments and non-file URIs left out.
std::vector<std::string> paths_from_uri_list(std::string_view list);
// A `file://` URI for an absolute path, with reserved bytes percent-encoded.
std::string file_uri(std::string_view path);
// A picture file of any kind we decode as the 32-bit bitmap (40-byte header,
// bottom-up rows) the shelf stores; nothing when it does not decode.
std::optional<std::vector<unsigned char>> bitmap_from_picture(const std::vector<unsigned char>& file);

}  // namespace linux_desktop
}  // namespace stashwell
