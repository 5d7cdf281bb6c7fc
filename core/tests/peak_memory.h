// Peak-memory probe shared by the tests and the benchmarks. Each measurement
// runs in a child process: it hands the heap's free pages back (so earlier
// work's leftovers cannot hide growth), resets the kernel's peak-RSS mark
// (/proc/self/clear_refs), does the work, and reports VmHWM minus the RSS it
// started from.
#pragma once

#if !defined(_WIN32)
#include <sys/wait.h>
#include <unistd.h>
#endif
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <cstdio>
#include <fstream>
#include <string>

namespace stashwell::testing {

// A field of /proc/self/status in kB ("VmRSS", "VmHWM"), -1 when absent.
inline long status_kb(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::string key = std::string(field) + ":";
    while (std::getline(in, line))
        if (line.rfind(key, 0) == 0) return std::stol(line.substr(key.size()));
    return -1;
}

// Peak resident growth of `work` run in a child process, in bytes; -1 when
// it cannot be measured here (no fork, or no peak mark to reset).
template <class Work>
long peak_growth(Work work) {
#if defined(_WIN32)
    (void)work;
    return -1;
#else
    int fds[2];
    if (pipe(fds) != 0) return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
#if defined(__GLIBC__)
        malloc_trim(0);
#endif
        long growth = -1;
        if (std::FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
            const bool reset = std::fputs("5", f) >= 0;
            std::fclose(f);
            const long before = status_kb("VmRSS");
            work();
            if (reset) growth = (status_kb("VmHWM") - before) * 1024;
        }
        [[maybe_unused]] auto n = write(fds[1], &growth, sizeof growth);
        _exit(0);
    }
    close(fds[1]);
    long growth = -1;
    if (read(fds[0], &growth, sizeof growth) != static_cast<ssize_t>(sizeof growth)) growth = -1;
    close(fds[0]);
    waitpid(pid, nullptr, 0);
    return growth;
#endif
}

}  // namespace stashwell::testing
