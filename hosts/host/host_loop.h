// The headless host's request loop: JSON requests on standard input, one per
// line; answers and events on standard output, one JSON object per line,
// flushed after each. The calling thread is the UI thread: it runs setup,
// every "ui" command in arrival order and every task posted to it.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace stashwell {

struct HostOptions {
    std::filesystem::path data_folder;
    bool refuse_reader = false;  // start as if the read-only connection failed
    bool tray_fails = false;     // the notification area refuses the tray icon
    // Shortcuts another application holds before the start (summon texts).
    std::vector<std::string> held_shortcuts;
    // The longest request line read whole (tests lower it to exercise the cap).
    std::size_t max_line_bytes = 0;  // 0: the protocol's own limit
};

// Runs until standard input ends; answers the process exit status.
int run_host(const HostOptions& options);

}  // namespace stashwell
