// SPDX-License-Identifier: MIT
// The command line parser (getopt_long) on any arguments: the input split
// at NUL bytes, one argument a piece, after argv[0]. Checked:
//   - the caller's arguments are left as they were;
//   - every error is one line of printable UTF-8: no control byte, C1
//     control or broken sequence of the user's reaches the terminal;
//   - options that parse hold together (no port without the ports before
//     it, --demo without --lpt1, one of --status, --check and --watch,
//     --json and --format with --status, --watch or --discover, --output
//     only with --watch --format prometheus and needed there unless
//     --listen serves the metrics, --listen only with --watch, an
//     --interval from 0.5 to 3600 s and not with --discover);
//   - a canonical command line built from them, each value attached with
//     '=' or given as the next argument, parses back to the same options.
#include <getopt.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/cli/options.h"
#include "printable.h"

namespace {

using host::cli::Options;

host::cli::ParseResult parse(const std::vector<std::string>& args) {
    std::vector<const char*> argv;
    for (const std::string& a : args) argv.push_back(a.c_str());
    argv.push_back(nullptr);
    const std::vector<const char*> before = argv;
    // glibc's getopt starts afresh, its hidden state included, only at 0.
    optind = 0;
    host::cli::ParseResult r = host::cli::parse_options(static_cast<int>(args.size()), argv.data());
    if (argv != before) {
        std::fprintf(stderr, "options: the arguments were reordered\n");
        std::abort();
    }
    return r;
}

[[noreturn]] void fail(const std::string& what, const std::vector<std::string>& args) {
    std::fprintf(stderr, "options: %s; arguments:", what.c_str());
    for (std::size_t i = 1; i < args.size(); ++i) {
        std::fprintf(stderr, " [");
        for (const char c : args[i]) std::fprintf(stderr, "%02X", static_cast<unsigned char>(c));
        std::fprintf(stderr, "]");
    }
    std::fprintf(stderr, "\n");
    std::abort();
}

bool same(const Options& a, const Options& b) {
    return a.lpt == b.lpt && a.adapter == b.adapter && a.sound == b.sound && a.demo == b.demo &&
           a.status == b.status && a.json == b.json && a.help == b.help && a.version == b.version &&
           a.format == b.format && a.check == b.check && a.watch == b.watch &&
           a.output == b.output && a.listen == b.listen && a.printers_file == b.printers_file &&
           a.only == b.only && a.discover == b.discover && a.discover_time == b.discover_time &&
           a.interval == b.interval &&
           a.verdict.supply_warning_percent == b.verdict.supply_warning_percent &&
           a.verdict.supply_critical_percent == b.verdict.supply_critical_percent &&
           a.verdict.ignore == b.verdict.ignore;
}

const char* format_name(Options::Format f) {
    switch (f) {
    case Options::Format::text: return "text";
    case Options::Format::json: return "json";
    case Options::Format::prometheus: return "prometheus";
    }
    return "";
}

// The options again: each long option once, its value attached with '=' or
// as the next argument.
std::vector<std::string> canonical(const Options& o, bool attached) {
    std::vector<std::string> args{"vardelux"};
    const auto with_value = [&](const std::string& name, const std::string& value) {
        if (attached) {
            args.push_back(name + "=" + value);
        } else {
            args.push_back(name);
            args.push_back(value);
        }
    };
    for (std::size_t n = 0; n < o.lpt.size(); ++n)
        if (!o.lpt[n].empty()) with_value("--lpt" + std::to_string(n + 1), o.lpt[n]);
    with_value("--adapter", std::string(pc::adapter_name(o.adapter)));
    with_value("--sound", o.sound == Options::Sound::off ? "off" : "bell");
    if (o.demo) args.push_back("--demo");
    if (o.status) args.push_back("--status");
    if (o.check) args.push_back("--check");
    if (o.watch) args.push_back("--watch");
    if (o.status || o.watch || o.discover) with_value("--format", format_name(o.format));
    if (!o.output.empty()) with_value("--output", o.output);
    if (!o.listen.empty()) with_value("--listen", o.listen);
    if (!o.printers_file.empty()) with_value("--printers", o.printers_file);
    if (!o.only.empty()) {
        std::string list;
        for (const std::string& name : o.only) list += (list.empty() ? "" : ",") + name;
        with_value("--only", list);
    }
    // Its value only ever attached, as an optional one is.
    if (o.discover) {
        const auto ms = o.discover_time.count();
        std::string fraction = std::to_string(ms % 1000);
        fraction.insert(0, 3 - fraction.size(), '0');
        args.push_back("--discover=" + std::to_string(ms / 1000) + "." + fraction);
    }
    // Given or not, the default reads the same.
    if (o.interval != std::chrono::seconds(1)) {
        const auto ms = o.interval.count();
        std::string fraction = std::to_string(ms % 1000);
        fraction.insert(0, 3 - fraction.size(), '0');
        with_value("--interval", std::to_string(ms / 1000) + "." + fraction);
    }
    if (o.check) {
        const host::cli::VerdictOptions& v = o.verdict;
        if (v.supply_warning_percent)
            with_value("--supply-warning", std::to_string(*v.supply_warning_percent));
        with_value("--supply-critical", std::to_string(v.supply_critical_percent));
        std::string ignored;
        for (const auto& [on, word] :
             {std::pair{v.ignore.offline, "offline"}, std::pair{v.ignore.paper, "paper"},
              std::pair{v.ignore.supplies, "supplies"},
              std::pair{v.ignore.unreachable, "unreachable"}})
            if (on) ignored += (ignored.empty() ? "" : ",") + std::string(word);
        if (!ignored.empty()) with_value("--ignore", ignored);
    }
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
    if (!r.error.empty()) {
        if (!printable_utf8(r.error)) fail("an error that is not printable: " + r.error, args);
        return 0;
    }
    const Options& o = r.options;
    // Parsing stops at the first --help or --version.
    if (o.help || o.version) return 0;
    for (std::size_t n = 1; n < o.lpt.size(); ++n)
        if (!o.lpt[n].empty() && o.lpt[n - 1].empty())
            fail("a port is set while the one before it is not", args);
    if (o.demo && !o.lpt[0].empty()) fail("--demo together with --lpt1", args);
    if (int(o.status) + int(o.check) + int(o.watch) > 1)
        fail("more than one of --status, --check and --watch", args);
    if (o.json != (o.format == Options::Format::json)) fail("--json is not --format json", args);
    if (o.format != Options::Format::text && !o.status && !o.watch && !o.discover)
        fail("a format without --status, --watch or --discover", args);
    if (o.discover && o.format == Options::Format::prometheus)
        fail("--discover in the Prometheus form", args);
    // With --listen the metrics are served, so a file beside them is optional.
    const bool metrics_watch = o.watch && o.format == Options::Format::prometheus;
    if (!o.output.empty() && !metrics_watch)
        fail("--output without --watch --format prometheus", args);
    if (metrics_watch && o.output.empty() && o.listen.empty())
        fail("--watch --format prometheus with neither --output nor --listen", args);
    if (!o.listen.empty() && !o.watch) fail("--listen without --watch", args);
    if (o.interval < std::chrono::milliseconds(500) || o.interval > std::chrono::hours(1))
        fail("an --interval out of its range", args);
    if (o.discover && o.interval != std::chrono::seconds(1))
        fail("--interval together with --discover", args);

    for (const bool attached : {true, false}) {
        const std::vector<std::string> again = canonical(o, attached);
        const host::cli::ParseResult r2 = parse(again);
        if (!r2.error.empty()) fail("the canonical form is refused: " + r2.error, args);
        if (!same(o, r2.options)) fail("the canonical form parses to other options", args);
    }
    return 0;
}
