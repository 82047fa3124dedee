// SPDX-License-Identifier: MIT
// The vardelux executable: the options configure the emulated PC, then the
// monitor runs on it in the terminal.
#include <cstdio>
#include <string>

#include "app/monitor.h"
#include "platform/pc.h"

int main(int argc, char** argv) {
    pc::ParseResult parsed = pc::parse_options(argc, argv);
    if (!parsed.error.empty()) {
        std::fprintf(stderr, "vardelux: %s\nTry 'vardelux --help' for more information.\n",
                     parsed.error.c_str());
        return 2;
    }
    const pc::Options& options = parsed.options;
    if (options.help) {
        std::fputs(pc::usage_text().c_str(), stdout);
        return 0;
    }
    if (options.version) {
        std::printf("vardelux %.*s\n", static_cast<int>(pc::version_text().size()),
                    pc::version_text().data());
        return 0;
    }
    pc::MachineConfig config;
    std::string error;
    if (!pc::configure(options, config, error)) {
        std::fprintf(stderr, "vardelux: %s\n", error.c_str());
        return 2;
    }
    if (options.status) return pc::print_status(options, config);
    return pc::run_in_terminal(options, std::move(config), &app::main);
}
