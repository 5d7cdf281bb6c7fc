/*
 * Keeps X protocol errors as per-thread state instead of letting Xlib's default handler end the
 * process, and turns a broken connection into a single call of the registered callback. on_error
 * stores each error's code and text in thread_local variables, which clear_x_error, take_x_error
 * and last_x_error_code read on the same thread, so callers clear, make requests, sync, and then
 * take.
 */
#include "x_errors.h"

#include <X11/Xlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

namespace stashwell::linux_desktop {

namespace {

thread_local int last_code = 0;
thread_local std::string last_text;

std::mutex lost_mutex;
std::function<void()> on_lost;
// Once set it is never reset, so later connection losses call nothing.
std::atomic<bool> lost_once{false};

int on_error(Display* dpy, XErrorEvent* error) {
    last_code = error->error_code;
    char text[256] = {};
    XGetErrorText(dpy, error->error_code, text, sizeof text);
    last_text = text;
    return 0;
}

int on_io_error(Display*) {
    // The exchange lets only the first thread to lose a connection run the callback; it copies the
    // callback under the lock and calls it outside.
    if (!lost_once.exchange(true)) {
        std::function<void()> lost;
        {
            std::lock_guard lock(lost_mutex);
            lost = on_lost;
        }
        if (lost) lost();
    }
    // Returning would let Xlib end the process at once; the orderly quit
    // that `display_lost` started does that instead.
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

}  // namespace

void install_x_error_handlers(std::function<void()> display_lost) {
    {
        std::lock_guard lock(lost_mutex);
        on_lost = std::move(display_lost);
    }
    XSetErrorHandler(on_error);
    XSetIOErrorHandler(on_io_error);
}

void clear_x_error() {
    last_code = 0;
    last_text.clear();
}

std::optional<std::string> take_x_error() {
    if (last_code == 0) return std::nullopt;
    std::string text = last_text;
    clear_x_error();
    return text;
}

int last_x_error_code() { return last_code; }

}  // namespace stashwell::linux_desktop
