// SPDX-License-Identifier: MIT
// check.cpp - --check in the monitoring-plugin convention.
#include "host/cli/check.h"

#include <algorithm>
#include <cstdio>

#include "host/cli/status.h"
#include "host/common/status_byte.h"
#include "host/printers/printers.h"

namespace host::cli {

using namespace host::printers;

namespace {

constexpr std::string_view state_names[] = {"OK", "WARNING", "CRITICAL", "UNKNOWN"};

std::string_view state_name(CheckState s) { return state_names[static_cast<int>(s)]; }

// Text that stays on the line and out of the performance data: a monitoring
// host cuts the output at the first newline and the data at the first '|'.
std::string plugin_text(std::string_view s) {
    std::string out;
    for (const char c : s) {
        const auto u = static_cast<unsigned char>(c);
        out += c == '|' ? '/' : (u < 0x20 || u == 0x7F) ? ' ' : c;
    }
    return out;
}

}  // namespace

PortVerdict port_verdict(const PortReading& r) {
    // A backend that has lost its printer (or its folder) says why, in the
    // fault; the status byte it shows meanwhile is its own making.
    if (!r.answered) return {CheckState::critical, "no answer"};
    if (!r.up()) return {CheckState::critical, "fault"};
    if (r.ready) return {CheckState::ok, ready_words};
    for (const StatusFault& f : status_faults)
        if (r.status & f.mask) return {CheckState::critical, f.words};
    if (!(r.status & st_selected)) return {CheckState::warning, off_line_words};
    // Selected and without fault, only busy: at work on a job.
    return {CheckState::ok, busy_words};
}

CheckResult check_result(const std::vector<PortReading>& readings) {
    if (readings.empty())
        return check_unknown("no printer ports are configured, and no printer devices were found");
    CheckState worst = CheckState::ok;
    std::string text, perf;
    for (const PortReading& r : readings) {
        const PortVerdict v = port_verdict(r);
        worst = std::max(worst, v.state);
        if (!text.empty()) text += ", ";
        text += r.port + " " + std::string(v.what);
        if (!r.fault.empty()) text += " (" + plugin_text(r.fault) + ")";
        perf += " " + r.port + "=" + std::to_string(r.status) + ";;;0;255";
    }
    return {worst, "VARDELUX " + std::string(state_name(worst)) + " - " + text + " |" + perf};
}

CheckResult check_summary(const std::vector<PortReading>& readings, bool per_printer) {
    if (readings.empty()) return check_unknown("no printer to check");
    CheckState worst = CheckState::ok;
    std::size_t counts[3] = {0, 0, 0};
    std::size_t not_ok = 0;
    std::string text, perf;
    for (const PortReading& r : readings) {
        const PortVerdict v = port_verdict(r);
        worst = std::max(worst, v.state);
        ++counts[static_cast<int>(v.state)];
        if (per_printer) perf += " " + r.port + "=" + std::to_string(r.status) + ";;;0;255";
        if (v.state == CheckState::ok) continue;
        if (++not_ok > check_named) continue;
        if (!text.empty()) text += ", ";
        text += r.port + " " + std::string(v.what);
        if (!r.fault.empty()) text += " (" + plugin_text(r.fault) + ")";
    }
    if (not_ok > check_named) text += " and " + std::to_string(not_ok - check_named) + " more";
    if (!text.empty()) text += "; ";
    text += std::to_string(counts[0]) + " of " + std::to_string(readings.size()) + " OK";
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
    for (int i = 1; i < argc; ++i)
        if (std::string_view(argv[i]) == "--check") return true;
    return false;
}

int print_check(const CheckResult& result) {
    std::fputs((result.line + "\n").c_str(), stdout);
    if (std::fflush(stdout) != 0) return static_cast<int>(CheckState::unknown);
    return static_cast<int>(result.state);
}

int run_check(const Options& options, const Site& site,
              std::chrono::steady_clock::time_point deadline) {
    const std::vector<PortReading> readings = read_ports(site, deadline);
    if (options.printers_file.empty()) return print_check(check_result(readings));
    return print_check(check_summary(readings, !options.only.empty()));
}

}  // namespace host::cli
