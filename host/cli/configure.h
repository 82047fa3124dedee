// SPDX-License-Identifier: MIT
// configure.h - from the options to the machine's printers and adapter.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/cli/options.h"
#include "host/discover/discover.h"
#include "platform/pc.h"

namespace host::cli {

// Builds the machine configuration from the options: the printers behind
// LPT1-3 (or the detected local devices, or the demo printers) and the
// adapter. On failure returns false with one clear message in error, its
// user-given text escaped, without a final full stop. Notice, when given, is
// set to the line to print on stderr after the run when detection found no
// printer, and to "" otherwise.
[[nodiscard]] bool configure(const Options& options, pc::MachineConfig& config, std::string& error,
                             std::string* notice = nullptr);

// How long the default waits for the CUPS server's list of queues: with the
// queues made after it, start to title stays within 50 ms of a run without
// them when a server answers, and a server that hangs is left behind.
constexpr std::chrono::milliseconds default_cups_wait{30};

// The queues for the ports the devices left free (free_ports of them): the
// default destination first, then the others as the server lists them, only
// names the program takes. Empty when source does not answer within time.
std::vector<std::string> default_cups_queues(std::shared_ptr<discover::CupsSource> source,
                                             std::size_t free_ports,
                                             std::chrono::milliseconds time);

// The notice for a detection that found no printer. denied_group: the group
// a device that exists refused us for ("" when none did).
std::string no_printer_notice(std::string_view denied_group);

}  // namespace host::cli
