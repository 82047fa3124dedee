// SPDX-License-Identifier: MIT
// The command line parser on any arguments: the input split at NUL bytes,
// one argument a piece, after argv[0]. A parse that succeeds must give
// options that hold together (no port without the ports before it, --json
// only with --status, --demo without --lpt1) and that a canonical command
// line built from them parses back to.
#include <getopt.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/cli/options.h"

namespace {

using host::cli::Options;

host::cli::ParseResult parse(const std::vector<std::string>& args) {
    std::vector<const char*> argv;
    for (const std::string& a : args) argv.push_back(a.c_str());
    argv.push_back(nullptr);
    // glibc's getopt starts afresh, its hidden state included, only at 0.
    optind = 0;
    return host::cli::parse_options(static_cast<int>(args.size()), argv.data());
}

[[noreturn]] void fail(const char* what, const std::vector<std::string>& args) {
    std::fprintf(stderr, "options: %s; arguments:", what);
    for (std::size_t i = 1; i < args.size(); ++i) std::fprintf(stderr, " [%s]", args[i].c_str());
    std::fprintf(stderr, "\n");
    std::abort();
}

bool same(const Options& a, const Options& b) {
    return a.lpt == b.lpt && a.adapter == b.adapter && a.sound == b.sound && a.demo == b.demo &&
           a.status == b.status && a.json == b.json && a.help == b.help && a.version == b.version;
}

// The options again as one long option with an attached value each.
std::vector<std::string> canonical(const Options& o) {
    std::vector<std::string> args{"vardelux"};
    for (std::size_t n = 0; n < o.lpt.size(); ++n)
        if (!o.lpt[n].empty()) args.push_back("--lpt" + std::to_string(n + 1) + "=" + o.lpt[n]);
    args.push_back("--adapter=" + std::string(pc::adapter_name(o.adapter)));
    args.push_back(o.sound == Options::Sound::off ? "--sound=off" : "--sound=bell");
    if (o.demo) args.push_back("--demo");
    if (o.status) args.push_back("--status");
    if (o.json) args.push_back("--json");
    if (o.help) args.push_back("--help");
    if (o.version) args.push_back("--version");
    return args;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> args{"vardelux"};
    if (size > 0) {
        args.emplace_back();
        for (std::size_t i = 0; i < size; ++i) {
            if (data[i] == 0)
                args.emplace_back();
            else
                args.back().push_back(static_cast<char>(data[i]));
        }
    }

    const host::cli::ParseResult r = parse(args);
    if (!r.error.empty()) return 0;
    const Options& o = r.options;
    // "" stands for a port not given, so a port given as "" would leave a gap.
    for (std::size_t n = 1; n < o.lpt.size(); ++n)
        if (!o.lpt[n].empty() && o.lpt[n - 1].empty())
            fail("a port is set while the one before it is not", args);
    if (o.demo && !o.lpt[0].empty()) fail("--demo together with --lpt1", args);
    if (o.json && !o.status) fail("--json without --status", args);

    const std::vector<std::string> again = canonical(o);
    const host::cli::ParseResult r2 = parse(again);
    if (!r2.error.empty()) fail(("the canonical form is refused: " + r2.error).c_str(), args);
    if (!same(o, r2.options)) fail("the canonical form parses to other options", args);
    return 0;
}
