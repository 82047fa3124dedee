// SPDX-License-Identifier: MIT
// configure.h - from the options to the machine's printers and adapter.
#pragma once

#include <string>
#include <string_view>

#include "host/cli/options.h"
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

// The notice for a detection that found no printer. denied_group: the group
// a device that exists refused us for ("" when none did).
std::string no_printer_notice(std::string_view denied_group);

}  // namespace host::cli
