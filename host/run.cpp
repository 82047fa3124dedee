// SPDX-License-Identifier: MIT
#include "host/run.h"

#include <cstdio>
#include <string>

#include "host/cli/check.h"
#include "host/cli/configure.h"
#include "host/cli/options.h"
#include "host/cli/status.h"
#include "host/cli/watch.h"
#include "host/terminal/front_end.h"

namespace host {

int run(int argc, char** argv, void (*program)()) {
    cli::ParseResult parsed = cli::parse_options(argc, argv);
    if (!parsed.error.empty()) {
        // A monitoring host reads stdout and the exit status only.
        if (cli::check_requested(argc, argv))
            return cli::print_check(cli::check_unknown(parsed.error));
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
        if (options.check) return cli::print_check(cli::check_unknown(error));
        std::fprintf(stderr, "vardelux: %s\n", error.c_str());
        return 2;
    }
    if (options.status) return cli::print_status(options, config);
    if (options.check) return cli::run_check(config);
    if (options.watch) return cli::run_watch(options, config);
    term::TerminalSettings settings;
    settings.sound = options.sound == cli::Options::Sound::bell;
    return term::run_in_terminal(settings, std::move(config), program);
}

}  // namespace host
