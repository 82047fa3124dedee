// SPDX-License-Identifier: MIT
// check.h - --check: the ports' state in the monitoring-plugin convention,
// one line of text and performance data and an exit status of 0 (OK),
// 1 (WARNING), 2 (CRITICAL) or 3 (UNKNOWN).
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "host/cli/options.h"
#include "host/cli/reading.h"
#include "platform/pc.h"

namespace host::cli {

enum class CheckState { ok = 0, warning = 1, critical = 2, unknown = 3 };

// One port's state and the words that say why: OK "ready" or "busy
// printing", WARNING "off line" (not selected, no error), CRITICAL "no
// answer", "timed out", "out of paper" or "I/O error".
struct PortVerdict {
    CheckState state;
    std::string_view what;
};
PortVerdict port_verdict(const PortReading& reading);

struct CheckResult {
    CheckState state;
    std::string line;  // without its newline
};
// The worst port's state, and the line: "VARDELUX OK - LPT1 ready, LPT2
// ready | LPT1=144;;;0;255 LPT2=144;;;0;255". No port is UNKNOWN.
CheckResult check_result(const std::vector<PortReading>& readings);

// The line for a site of any size (--printers): the printers not OK with
// their words, the first check_named of them and then "and N more", and the
// count of those OK: "VARDELUX CRITICAL - hall out of paper; 199 of 200 OK".
// Performance data per printer (NAME=144;;;0;255) when per_printer, else the
// counts of each state.
inline constexpr std::size_t check_named = 10;
CheckResult check_summary(const std::vector<PortReading>& readings, bool per_printer);

// The UNKNOWN line for a check that could not look at the printers.
CheckResult check_unknown(std::string_view why);

// Whether the command line asks for --check, read before and regardless of
// whether it parses, so that even a bad one answers in the plugin form.
bool check_requested(int argc, const char* const* argv);

// Prints the result's line on stdout. Returns the exit code.
int print_check(const CheckResult& result);

// Reads the printers (waiting for first answers until deadline, as --status
// does) and prints the check: check_summary's line with a printers file
// (per printer with --only), check_result's without. Returns the exit code.
int run_check(const Options& options, const Site& site,
              std::chrono::steady_clock::time_point deadline);

}  // namespace host::cli
