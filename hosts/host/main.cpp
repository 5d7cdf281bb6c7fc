// stashwell-host --data DIR [--no-reader]
//
// Runs the application's setup over the in-memory desktop with DIR as the
// data folder, then serves requests from standard input (see host_loop.h).
#include <cstring>
#include <iostream>
#include <string_view>

#include "host_loop.h"

int main(int argc, char** argv) {
    stashwell::HostOptions options;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg == "--data" && i + 1 < argc) {
            options.data_folder = argv[++i];
        } else if (arg == "--no-reader") {
            options.refuse_reader = true;
        } else {
            std::cerr << "usage: stashwell-host --data DIR [--no-reader]\n";
            return 2;
        }
    }
    if (options.data_folder.empty()) {
        std::cerr << "usage: stashwell-host --data DIR [--no-reader]\n";
        return 2;
    }
    return stashwell::run_host(options);
}
