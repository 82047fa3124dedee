// SPDX-License-Identifier: MIT
// check.h - --check: the ports' state in the monitoring-plugin convention,
// one line of text and performance data and an exit status of 0 (OK),
// 1 (WARNING), 2 (CRITICAL) or 3 (UNKNOWN).
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "host/cli/reading.h"
#include "platform/machine.h"

namespace host::cli {

struct Options;  // options.h, which needs the verdict and so this header

enum class CheckState { ok = 0, warning = 1, critical = 2, unknown = 3 };

// "OK", "WARNING", "CRITICAL", "UNKNOWN".
std::string_view state_name(CheckState state);

// Text that stays on the line and out of the performance data: a monitoring
// host cuts the output at the first newline and the data at the first '|'.
std::string plugin_text(std::string_view text);

struct CheckResult {
    CheckState state;
    std::string line;  // without its newline
};

struct VerdictOptions;  // verdict.h

// Each port judged by printer_verdict, and the line over them all:
// "VARDELUX OK - LPT1 ready, LPT2 ready | LPT1=144;;;0;255 LPT2=144;;;0;255".
CheckResult check_result(const std::vector<PortReading>& readings, const VerdictOptions& options);

// The line for a site of any size (--printers): the printers not OK with
// their words, the first check_named of them and then "and N more", and the
// count of those OK: "VARDELUX CRITICAL - hall out of paper; 199 of 200 OK".
// Performance data per printer (NAME=144;;;0;255) when per_printer, else the
// counts of each state.
inline constexpr std::size_t check_named = 10;
CheckResult check_summary(const std::vector<PortReading>& readings, bool per_printer,
                          const VerdictOptions& options);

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
