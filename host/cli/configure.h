// SPDX-License-Identifier: MIT
// configure.h - from the options to the machine's printers and adapter.
#pragma once

#include <string>

#include "host/cli/options.h"
#include "platform/pc.h"

namespace host::cli {

// Builds the machine configuration from the options: the printers behind
// LPT1-3 (or the detected local devices, or the demo printers) and the
// adapter. On failure returns false with one clear sentence in error.
[[nodiscard]] bool configure(const Options& options, pc::MachineConfig& config, std::string& error);

}  // namespace host::cli
