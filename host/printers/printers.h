// SPDX-License-Identifier: MIT
// printers.h - the printers as the rest of the host sees them: a printer made
// from its SPEC, the wait for its last lines at the end of a run, and its
// latest Report. The backends each have a header of their own (backend.h,
// worker.h, sim.h, file.h, demo.h, device.h, ipp.h, snmp.h); the tests and
// the code that wires a backend in reach in there.
#pragma once

#include <array>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "host/common/status_byte.h"
#include "host/printers/report.h"
#include "platform/machine.h"

namespace host::printers {

using pc::MachineConfig;
using pc::PrinterPort;

// The bits and their meaning are the host's (host/common/status_byte.h).
using host::st_ack;
using host::st_io_error;
using host::st_not_busy;
using host::st_paper_out;
using host::st_ready;
using host::st_selected;
using host::st_timeout;

// Builds the printer behind a SPEC ("sim:DIR", "file:PATH", ...). On a bad
// SPEC returns null and sets error to one clear sentence.
std::shared_ptr<PrinterPort> make_printer(const std::string& spec, std::string& error);

// At the end of a run: waits for the lines the ports still have on their way
// (each port bounds its own wait), saying on messages what it waits for, then
// names there every line that did not reach its printer. True when every
// line did.
bool finish_printing(const std::array<std::shared_ptr<PrinterPort>, 3>& printers,
                     std::FILE* messages);

// A CUPS queue name is 1-127 printable characters other than space, /, \, ",
// ', ? and #.
bool valid_cups_queue_name(std::string_view name);

// The port's latest Report. A port that is not one of the backends (a
// test's own) is asked through the emulated PC's interface instead.
std::shared_ptr<const Report> report_of(pc::PrinterPort& port);

// Why a call failed, from its errno.
std::string errno_text(int error);

}  // namespace host::printers
