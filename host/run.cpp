// SPDX-License-Identifier: MIT
#include "host/run.h"

#include <csignal>
#include <cstdio>
#include <string>

#include "host/cli/configure.h"
#include "host/cli/options.h"
#include "host/cli/status.h"
#include "host/printers/printers.h"
#include "host/terminal/front_end.h"

namespace host {

int run(int argc, char** argv, void (*program)()) {
    // A reader that leaves a FIFO printer fails the line (EPIPE), not the program.
    std::signal(SIGPIPE, SIG_IGN);
    cli::ParseResult parsed = cli::parse_options(argc, argv);
    if (!parsed.error.empty()) {
        std::fprintf(stderr, "vardelux: %s\nTry 'vardelux --help' for more information.\n",
                     parsed.error.c_str());
        return 2;
    }
    const cli::Options& options = parsed.options;
    if (options.help) {
        std::fputs(cli::usage_text().c_str(), stdout);
        return 0;
    }
    if (options.version) {
        std::printf("vardelux %.*s\n", static_cast<int>(cli::version_text().size()),
                    cli::version_text().data());
        return 0;
    }
    pc::MachineConfig config;
    std::string error;
    if (!cli::configure(options, config, error)) {
        std::fprintf(stderr, "vardelux: %s\n", error.c_str());
        return 2;
    }
    if (options.status) return cli::print_status(options, config);
    term::TerminalSettings settings;
    settings.sound = options.sound == cli::Options::Sound::bell;
    // Kept past the machine, so that the lines its ports accepted can still
    // be waited for once the terminal is given back.
    const auto printers = config.printers;
    const int code = term::run_in_terminal(settings, std::move(config), program);
    const bool all_printed = printers::finish_printing(printers, stderr);
    return code == 0 && !all_printed ? 3 : code;
}

}  // namespace host
