// SPDX-License-Identifier: MIT
// reading.h - one port as the monitoring forms (--check, --watch, the
// Prometheus metrics) see it at one moment: its status byte, whether the
// backend answered, and whether the monitor would send its test line.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/cli/printers_file.h"
#include "host/printers/printer_words.h"
#include "platform/machine.h"

namespace host::cli {

struct PortReading {
    std::string port;     // "LPT1", or the printer's NAME in the printers file
    std::string printer;  // what stands behind it, as describe() gives it
    std::uint8_t status = 0;
    std::string fault;     // why the backend, not the printer, reads so; "" none
    bool answered = true;  // the printer has answered at least once
    bool ready = false;    // the monitor would send its test line now
    std::chrono::system_clock::time_point read_at{};
    std::vector<PrinterLabel> labels;  // the printers file's, in its order
    // What the printer says beyond the byte, where its backend knows it
    // (gives_words: the backend has words at all; see Report).
    bool gives_words = false;
    printers::StateWords states;
    printers::Supplies supplies;
    std::optional<std::chrono::system_clock::time_point> supplies_changed_at;
    std::optional<std::string> message, model;
    std::optional<std::uint64_t> queued_jobs, pages;

    // The backend speaks to its printer: it has answered and reports no
    // fault of its own.
    bool up() const { return answered && fault.empty(); }
};

// One printer the forms report, under the name they give it.
struct Monitored {
    std::string name;  // "LPT1", or the NAME of the printers file
    std::shared_ptr<pc::PrinterPort> printer;
    std::vector<PrinterLabel> labels;
    // The SPEC as given, to tell on a reload whether it changed; never shown
    // (it may hold a password).
    std::string spec;
};
// What the forms report, in order: the --lptN ports, then the printers of the
// file not behind one of them, as --only narrows them.
using Site = std::vector<Monitored>;

// The ports the BIOS counts: from LPT1 up to the first one missing.
std::size_t configured_ports(const pc::MachineConfig& config);
// Those ports as the forms name them, LPT1 up.
Site site_of(const pc::MachineConfig& config);

// Reads port number index (0 = LPT1) now, without waiting.
PortReading read_port(pc::PrinterPort& printer, std::size_t index);
PortReading read_port(const Monitored& printer);

// Reads every printer, first giving the backends that poll in the background
// until deadline for their first answers (all at once).
std::vector<PortReading> read_ports(const Site& site,
                                    std::chrono::steady_clock::time_point deadline);
std::vector<PortReading> read_ports(const pc::MachineConfig& config,
                                    std::chrono::steady_clock::time_point deadline);

}  // namespace host::cli
