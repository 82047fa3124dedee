// SPDX-License-Identifier: MIT
// reading.cpp - one port as the monitoring forms see it at one moment.
#include "host/cli/reading.h"

#include <algorithm>

#include "host/common/status_byte.h"
#include "host/printers/printers.h"

namespace host::cli {

// Turns printer ports into PortReading values, the snapshot that the reporting code formats. A
// machine configuration is first made into a Site, which names the ports LPT1 upward and stops at
// the first empty slot, so a printer behind a gap is left out. Reading a site has two passes: wait
// for first answers against one shared deadline, then copy each printer's current report.
std::size_t configured_ports(const pc::MachineConfig& config) {
    std::size_t count = 0;
    while (count < config.printers.size() && config.printers[count]) ++count;
    return count;
}

// Labels and spec stay empty here, since a configuration's ports carry neither.
Site site_of(const pc::MachineConfig& config) {
    Site site;
    for (std::size_t i = 0; i < configured_ports(config); ++i)
        site.push_back({"LPT" + std::to_string(i + 1), config.printers[i], {}, {}});
    return site;
}

// The no-op deleter lets a borrowed reference pass as a shared_ptr: the temporary Monitored must
// not destroy the caller's printer when this call ends.
PortReading read_port(pc::PrinterPort& printer, std::size_t index) {
    return read_port(Monitored{"LPT" + std::to_string(index + 1),
                               std::shared_ptr<pc::PrinterPort>(&printer, [](pc::PrinterPort*) {}),
                               {},
                               {}});
}

PortReading read_port(const Monitored& m) {
    pc::PrinterPort& printer = *m.printer;
    PortReading r;
    r.port = m.name;
    r.labels = m.labels;
    r.printer = printer.describe();
    r.read_at = std::chrono::system_clock::now();
    // Holding this one report while copying keeps the fields consistent with each other, even if
    // the printer's state moves on meanwhile.
    const std::shared_ptr<const printers::Report> report = printers::report_of(printer);
    r.status = report->status;
    r.fault = report->fault;
    r.answered = report->answered;
    r.gives_words = report->gives_words;
    r.states = report->states;
    r.supplies = report->supplies;
    r.supplies_changed_at = report->supplies_changed_at;
    r.message = report->message;
    r.model = report->model;
    r.queued_jobs = report->queued_jobs;
    r.pages = report->pages;
    // The one place the monitoring forms ask the rule.
    r.ready = ready_for_test(r.status);
    return r;
}

std::vector<PortReading> read_ports(const Site& site,
                                    std::chrono::steady_clock::time_point deadline) {
    // The backends poll in parallel: one wait for each against the same
    // deadline costs no more than the slowest.
    for (const Monitored& m : site) {
        // With 4500 ms left and a first printer taking 3000, the second gets at most 1500. Past
        // the deadline the value is negative and is raised to 0.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        (void)m.printer->wait_for_first_answer(std::max<std::int64_t>(left.count(), 0));
    }
    std::vector<PortReading> readings;
    for (const Monitored& m : site) readings.push_back(read_port(m));
    return readings;
}

std::vector<PortReading> read_ports(const pc::MachineConfig& config,
                                    std::chrono::steady_clock::time_point deadline) {
    return read_ports(site_of(config), deadline);
}

}  // namespace host::cli
