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

int run_check(const pc::MachineConfig& config, std::chrono::steady_clock::time_point deadline) {
    return print_check(check_result(read_ports(config, deadline)));
}

}  // namespace host::cli
