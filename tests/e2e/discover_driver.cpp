// SPDX-License-Identifier: MIT
// discover_driver - what --discover will print, until the option is wired
// in: discover_driver [--json] [MILLISECONDS]. The printers file (or JSON)
// on standard output, each warning on standard error.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "host/discover/discover.h"

int main(int argc, char** argv) {
    bool json = false;
    std::chrono::milliseconds time = host::discover::default_time;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--json")
            json = true;
        else
            time = std::chrono::milliseconds(std::strtol(arg.c_str(), nullptr, 10));
    }
    const host::discover::Result result =
        host::discover::discover(time, host::discover::system_sources());
    const auto now = std::chrono::system_clock::now();
    const std::string out =
        json ? host::discover::json_document(result, "discover_driver", now)
             : host::discover::printers_file_text(result, "discover_driver", now);
    std::fwrite(out.data(), 1, out.size(), stdout);
    for (const auto& w : result.warnings) std::fprintf(stderr, "discover_driver: %s\n", w.c_str());
    std::fflush(stdout);
    // The threads abandoned at the deadline may still be waiting: do not run
    // the exit handlers under them.
    std::_Exit(0);
}
