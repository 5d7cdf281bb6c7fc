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
#include "session.h"
#include "start_failure.h"
#include "summon_service.h"

namespace stashwell::linux_desktop {

namespace {

// Where the window program lives: beside this program as it was started (a
// build tree, or a test's folder of programs), otherwise in the installed
// layout's folder for it, relative to this program's real location
// (/usr/bin/stashwell finds /usr/libexec/stashwell/stashwell-window).
std::filesystem::path window_program(const char* argv0) {
    std::error_code error;
    const auto real_self = std::filesystem::read_symlink("/proc/self/exe", error);
    std::filesystem::path self = argv0 ? argv0 : "";
    if (self.string().find('/') == std::string::npos) self = real_self;
    const auto beside = self.parent_path() / "stashwell-window";
    if (std::filesystem::exists(beside, error) || real_self.empty()) return beside;
    const auto installed = (real_self.parent_path() / STASHWELL_WINDOW_FROM_BIN / "stashwell-window").lexically_normal();
    return std::filesystem::exists(installed, error) ? installed : beside;
}

}  // namespace

void end_anyway_after(std::chrono::seconds limit, int status) {
    std::thread([limit, status] {
        std::this_thread::sleep_for(limit);
        std::cerr << "quit: still ending after " << limit.count() << " s; leaving now" << std::endl;
        _exit(status);
    }).detach();
}

int run_desktop_app(int argc, char** argv) {
    // A picture copy passes through buffers of tens of megabytes. With a
    // fixed mmap threshold they go back to the system when freed, instead of
    // raising glibc's threshold and staying in the heap for the rest of the
    // run; a background program should be small at rest.
    mallopt(M_MMAP_THRESHOLD, 256 * 1024);
    mallopt(M_ARENA_MAX, 2);
    if (argc == 2 && std::string_view(argv[1]) == "--toggle") return run_toggle_command();
    if (argc > 1) {
        std::cerr << "usage: stashwell [--toggle]" << std::endl;
        return 2;
    }
    auto session = open_session(session_environment());
    if (!session) {
        std::cerr << "stashwell: " << session.error() << std::endl;
        return 1;
    }
    LinuxOptions options{window_program(argv[0])};
    auto platform = LinuxPlatform::open(options, std::move(*session));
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
