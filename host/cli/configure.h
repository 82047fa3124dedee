// SPDX-License-Identifier: MIT
// configure.h - from the options to the machine's printers and adapter, and
// to the printers the monitoring forms report.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/cli/options.h"
#include "host/cli/printers_file.h"
#include "host/cli/reading.h"
#include "host/discover/discover.h"
#include "platform/machine.h"

namespace host::cli {

// The largest printers file read: a site of thousands of printers fits.
inline constexpr std::size_t max_printers_file_bytes = 4u << 20;

// What configure sets up beside the machine.
struct Configured {
    Site ports;  // the --lptN ports, LPT1 up (not narrowed by --only)
    Site site;   // what the forms report: the ports, then the file's, by --only
    // For stderr before anything runs ("" none): a printers file others may
    // read that holds a password, descriptors short of what the printers
    // may need; two are joined by a newline and "vardelux: ".
    std::string warning;
};

// Builds the machine configuration from the options: the printers behind
// LPT1-3 (or the detected local devices, the demo printers, or the first
// three of the printers file) and the adapter. On failure returns false with
// one clear message in error, its user-given text escaped, without a final
// full stop. Notice, when given, is set to the line to print on stderr after
// the run when detection found no printer, and to "" otherwise.
[[nodiscard]] bool configure(const Options& options, pc::MachineConfig& config, std::string& error,
                             std::string* notice = nullptr, Configured* configured = nullptr);

// The printers file at path, read through one descriptor (a regular file of
// at most max_printers_file_bytes, never a FIFO or device that could hang
// the read) and parsed. The warning is password_file_warning's.
struct LoadedFile {
    std::vector<PrinterEntry> printers;
    std::string error;  // empty when good
    std::string warning;
};
LoadedFile load_printers_file(const std::string& path);

// The site after the printers file was read again (SIGHUP in --watch): the
// ports as they are, then the file's printers not behind one of them, by
// --only (a name it gives that is gone is no error now). A printer of current
// whose NAME and SPEC stay is kept as it is, its state with it; the others
// are made. False with the reason in error, and next untouched.
[[nodiscard]] bool reload_site(const Options& options, const Site& ports, const Site& current,
                               const std::vector<PrinterEntry>& entries, Site& next,
                               std::string& error);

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
