// SPDX-License-Identifier: MIT
// check.cpp - --check in the monitoring-plugin convention.
#include "host/cli/check.h"

#include <cstdio>

#include "host/cli/options.h"
#include "host/cli/verdict.h"

namespace host::cli {

namespace {

// Indexed by CheckState's numeric value, so the order must follow the enum.
constexpr std::string_view state_names[] = {"OK", "WARNING", "CRITICAL", "UNKNOWN"};

// Both check_result and check_summary convert readings here, so they judge a port from the same
// fields.
PrinterState printer_state(const PortReading& r) {
    PrinterState p;
    p.port = r.port;
    p.status = r.status;
    p.answered = r.answered;
    p.fault = r.fault;
    p.gives_words = r.gives_words;
    p.words = r.states;
    p.supplies = r.supplies;
    return p;
}

}  // namespace

std::string_view state_name(CheckState s) { return state_names[static_cast<int>(s)]; }

std::string plugin_text(std::string_view s) {
    std::string out;
    for (const char c : s) {
        const auto u = static_cast<unsigned char>(c);
        // The unsigned copy matters: where char is signed, bytes from 0x80 up would compare below
        // 0x20 and UTF-8 text would turn to blanks. "a|b" followed by a newline becomes "a/b" and
        // a blank.
        out += c == '|' ? '/' : (u < 0x20 || u == 0x7F) ? ' ' : c;
    }
    return out;
}

CheckResult check_result(const std::vector<PortReading>& readings, const VerdictOptions& options) {
    std::vector<PrinterVerdict> verdicts;
    for (const PortReading& r : readings)
        verdicts.push_back(printer_verdict(printer_state(r), options));
    return combine_verdicts(verdicts);
}

CheckResult check_summary(const std::vector<PortReading>& readings, bool per_printer,
                          const VerdictOptions& options) {
    // With no readings, worst would stay ok and the line would report 0 of 0 as OK.
    if (readings.empty()) return check_unknown("no printer to check");
    CheckState worst = CheckState::ok;
    std::size_t counts[4] = {0, 0, 0, 0};
    std::size_t not_ok = 0;
    std::string text, perf;
    for (const PortReading& r : readings) {
        const PrinterVerdict v = printer_verdict(printer_state(r), options);
        // Compares the enum's numbers, so UNKNOWN (3) outranks CRITICAL (2): one printer of each
        // makes the whole check UNKNOWN.
        worst = std::max(worst, v.state);
        ++counts[static_cast<int>(v.state)];
        // Done before the skips below, so OK printers and those past the naming limit still give
        // their data.
        if (per_printer)
            for (const std::string& item : v.perfdata) perf += " " + item;
        if (v.state == CheckState::ok) continue;
        // Counting goes on past the limit: with 12 printers not OK, ten are named and " and 2
        // more" follows.
        if (++not_ok > check_named) continue;
        if (!text.empty()) text += ", ";
        text += v.text;
    }
    if (not_ok > check_named) text += " and " + std::to_string(not_ok - check_named) + " more";
    if (!text.empty()) text += "; ";
    text += std::to_string(counts[0]) + " of " + std::to_string(readings.size()) + " OK";
    // Each value is followed by empty warning and critical thresholds and a minimum of 0.
    if (!per_printer)
        perf = " printers=" + std::to_string(readings.size()) +
               ";;;0 ok=" + std::to_string(counts[0]) +
               ";;;0 warning=" + std::to_string(counts[1]) +
               ";;;0 critical=" + std::to_string(counts[2]) + ";;;0";
    return {worst, "VARDELUX " + std::string(state_name(worst)) + " - " + text + " |" + perf};
}

CheckResult check_unknown(std::string_view why) {
    return {CheckState::unknown, "VARDELUX UNKNOWN - " + plugin_text(why)};
}

bool check_requested(int argc, const char* const* argv) {
    // Starts at 1 to pass over the program name. An exact match anywhere counts, even where it
    // stands as another option's value.
    for (int i = 1; i < argc; ++i)
        if (std::string_view(argv[i]) == "--check") return true;
    return false;
}

int print_check(const CheckResult& result) {
    std::fputs((result.line + "\n").c_str(), stdout);
    // stdout may be buffered, so a failed write can first show here; the exit code is then UNKNOWN
    // whatever the verdict.
    if (std::fflush(stdout) != 0) return static_cast<int>(CheckState::unknown);
    return static_cast<int>(result.state);
}

int run_check(const Options& options, const Site& site,
              std::chrono::steady_clock::time_point deadline) {
    const std::vector<PortReading> readings = read_ports(site, deadline);
    // Without a printers file the line covers each port; with one, --only switches the performance
    // data from counts to single printers.
    if (options.printers_file.empty()) return print_check(check_result(readings, options.verdict));
    return print_check(check_summary(readings, !options.only.empty(), options.verdict));
}

}  // namespace host::cli
