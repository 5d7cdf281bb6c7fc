// stashwell-host --data DIR [--no-reader] [--tray-fails] [--hold-shortcut TEXT]... [--max-line BYTES]
//
// Runs the application's setup over the in-memory desktop with DIR as the
// data folder, then serves requests from standard input (see host_loop.h).
// The options set the desktop up before the start: --no-reader makes the
// read-only connection fail, --tray-fails makes the notification area refuse
// the tray icon, and --hold-shortcut lets another application hold a key
// combination (given as a summon shortcut text). --max-line lowers the
// longest request line read whole, so tests can send over-long lines cheaply.
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string_view>

#include "host_loop.h"

namespace {
constexpr const char* k_usage =
    "usage: stashwell-host --data DIR [--no-reader] [--tray-fails] [--hold-shortcut TEXT]... [--max-line BYTES]\n";
}  // namespace

int main(int argc, char** argv) {
    stashwell::HostOptions options;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg == "--data" && i + 1 < argc) {
            options.data_folder = argv[++i];
        } else if (arg == "--no-reader") {
            options.refuse_reader = true;
        } else if (arg == "--tray-fails") {
            options.tray_fails = true;
        } else if (arg == "--hold-shortcut" && i + 1 < argc) {
            options.held_shortcuts.emplace_back(argv[++i]);
        } else if (arg == "--max-line" && i + 1 < argc) {
            options.max_line_bytes = std::strtoull(argv[++i], nullptr, 10);
            if (options.max_line_bytes == 0) {
                std::cerr << k_usage;
                return 2;
            }
        } else {
            std::cerr << k_usage;
            return 2;
        }
    }
    if (options.data_folder.empty()) {
        std::cerr << k_usage;
        return 2;
    }
    return stashwell::run_host(options);
}
