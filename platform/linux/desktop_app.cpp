#include "desktop_app.h"

#include <malloc.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <thread>

#include "app.h"
#include "lib/setup.h"
#include "linux_platform.h"
#include "start_failure.h"
#include "x_errors.h"

namespace stashwell::linux_desktop {

namespace {

// Where the window program lives: beside this program as it was started.
std::filesystem::path window_program(const char* argv0) {
    std::filesystem::path self = argv0 ? argv0 : "";
    if (self.string().find('/') == std::string::npos) {
        std::error_code error;
        self = std::filesystem::read_symlink("/proc/self/exe", error);
    }
    return self.parent_path() / "stashwell-window";
}

// Ends the process with `status` if an orderly end takes too long (a thread
// stuck on a lost display cannot be joined).
void end_anyway_after(std::chrono::seconds limit, int status) {
    std::thread([limit, status] {
        std::this_thread::sleep_for(limit);
        std::cerr << "quit: still ending after " << limit.count() << " s; leaving now" << std::endl;
        _exit(status);
    }).detach();
}

}  // namespace

int run_desktop_app(int argc, char** argv) {
    // A picture copy passes through buffers of tens of megabytes. With a
    // fixed mmap threshold they go back to the system when freed, instead of
    // raising glibc's threshold and staying in the heap for the rest of the
    // run; a background program should be small at rest.
    mallopt(M_MMAP_THRESHOLD, 256 * 1024);
    mallopt(M_ARENA_MAX, 2);
    if (argc > 1) {
        std::cerr << "usage: stashwell (no options)" << std::endl;
        return 2;
    }
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) {
        std::cerr << "stashwell: no X display (DISPLAY is not set); run it inside an X11 or XWayland session"
                  << std::endl;
        return 1;
    }
    if (const char* wayland = std::getenv("WAYLAND_DISPLAY"); wayland && *wayland)
        std::cerr << "stashwell: this is a Wayland session; Stashwell sees only copies made in X11 applications "
                     "(through XWayland), and its shortcut works only while an X11 window is in front"
                  << std::endl;

    install_x_error_handlers([] {
        std::cerr << "X display connection lost; quitting" << std::endl;
        end_anyway_after(std::chrono::seconds(3), 0);
    });
    LinuxOptions options{display, window_program(argv[0])};
    auto platform = LinuxPlatform::open(options);
    if (!platform) {
        std::cerr << "stashwell: " << platform.error() << std::endl;
        (void)notify_start_failure("stashwell: " + platform.error());
        return 1;
    }
    int status = 0;
    {
        App app(**platform);
        (*platform)->attach(app);
        // The window is created visible and begins loading while setup runs;
        // its requests wait on the loop until setup has returned.
        if (auto started = (*platform)->start_window(); !started) std::cerr << started.error() << std::endl;
        if (auto ok = setup(app); !ok) {
            const std::string report = "Failed to setup app: " + ok.error();
            std::cerr << report << std::endl;
            (*platform)->shut_down_window();
            (*platform)->show_start_failure(report);
            return 1;
        }
        status = (*platform)->run();
        (*platform)->shut_down_window();
        end_anyway_after(std::chrono::seconds(10), status);
        // Leaving this block destroys the application: its threads stop and
        // the database connections close.
    }
    (*platform)->close_desktop();
    platform->reset();
    return status;
}

}  // namespace stashwell::linux_desktop
