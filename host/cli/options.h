// SPDX-License-Identifier: MIT
// options.h - the command line. Only syntax is checked here; whether a SPEC
// names a printer that can be used is configure()'s question.
#pragma once

#include <array>
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "host/cli/verdict.h"
#include "platform/machine.h"

namespace host::cli {

// The options that configure the emulated PC (the program itself reads none).
struct Options {
    // SPECs, or with --printers a printer's NAME in the file; "" = not given.
    std::array<std::string, 3> lpt{};
    std::string printers_file;      // --printers FILE
    std::vector<std::string> only;  // --only NAME[,NAME...]: valid names, none twice
    pc::Adapter adapter = pc::Adapter::vga;
    enum class Sound { bell, off } sound = Sound::bell;
    bool demo = false;
    bool status = false;  // --status: print the ports and exit
    bool json = false;    // --json, or --format json
    bool help = false;
    bool version = false;

    // For monitoring: the report's form, the one-line check, the watcher.
    enum class Format { text, json, prometheus } format = Format::text;  // --format
    bool check = false;  // --check: one monitoring-plugin line, exit 0-3
    bool watch = false;  // --watch: a line a change, or a metrics file
    std::string output;  // --output FILE: with --watch --format prometheus
    std::string listen;  // --listen ADDR:PORT: with --watch, /metrics over HTTP

    // --discover[=SECONDS]: print a printers file of what can be reached.
    bool discover = false;
    std::chrono::milliseconds discover_time{3000};
    // --interval SECONDS: how often network printers (IPP, CUPS, SNMP) are
    // polled, 0.5 s to an hour; device printers keep their own pace.
    std::chrono::milliseconds interval{1000};
    // --supply-warning, --supply-critical and --ignore: with --check.
    VerdictOptions verdict;
};

struct ParseResult {
    Options options;
    // Non-empty: print "vardelux: " error and the hint to --help on stderr,
    // and exit 2. User-given text in it is quoted and escaped.
    std::string error;
};
// getopt_long's conventions: -h and -V beside --help and --version,
// unambiguous prefixes of long options, "--" ends the options. No operands.
// Options with a value refuse an empty one and a second one; flags may
// repeat. Parsing stops at the first --help or --version, or the first
// error. Reads argv only (the array is copied for getopt).
ParseResult parse_options(int argc, const char* const* argv);
std::string usage_text();
// What --version prints: the version line, copyright and licence, each with
// its newline.
std::string_view version_text();

}  // namespace host::cli
