// SPDX-License-Identifier: MIT
// reading.h - one port as the monitoring forms (--check, --watch, the
// Prometheus metrics) see it at one moment: its status byte, whether the
// backend answered, and whether the monitor would send its test line.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/printers/printer_words.h"
#include "platform/pc.h"

namespace host::cli {

struct PortReading {
    std::string port;     // "LPT1"
    std::string printer;  // what stands behind it, as describe() gives it
    std::uint8_t status = 0;
    std::string fault;     // why the backend, not the printer, reads so; "" none
    bool answered = true;  // the printer has answered at least once
    bool ready = false;    // the monitor would send its test line now
    std::chrono::system_clock::time_point read_at{};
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

// The ports the BIOS counts: from LPT1 up to the first one missing.
std::size_t configured_ports(const pc::MachineConfig& config);

// Reads port number index (0 = LPT1) now, without waiting.
PortReading read_port(pc::PrinterPort& printer, std::size_t index);

// Reads every configured port, first giving the backends that poll in the
// background until deadline for their first answers (all at once).
std::vector<PortReading> read_ports(const pc::MachineConfig& config,
                                    std::chrono::steady_clock::time_point deadline);

}  // namespace host::cli
