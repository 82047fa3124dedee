// SPDX-License-Identifier: MIT
// ipp.h - network printers (ipp://, ipps://) and CUPS queues (cups:QUEUE):
// what a printer's state means, where a request goes, and libcups, loaded
// at run time. Nothing here includes libcups: it stays in ipp.cpp.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/printers/credentials.h"
#include "host/printers/printers.h"

namespace host::printers {

// What a Get-Printer-Attributes answer says about the printer.
struct IppPrinterState {
    int printer_state = 3;             // 3 idle, 4 processing, 5 stopped
    std::vector<std::string> reasons;  // printer-state-reasons as sent
    bool accepting_jobs = true;
};

// The BIOS byte for an IPP printer's state (the table in the man page).
std::uint8_t ipp_bios_status(const IppPrinterState& state);

// Where an IPP request goes.
struct IppTarget {
    std::string host;  // name, address or (CUPS) a local socket path
    int port = 631;
    std::string resource;     // "/ipp/print", "/printers/Office"
    std::string printer_uri;  // printer-uri for the requests: never with a login
    bool encrypted = false;   // ipps
    std::string description;  // what the port shows: the URI or cups:QUEUE
    UriLogin login;           // answers a printer that asks for one
};

// The libcups functions the IPP backend calls. The program does not link
// libcups; it is loaded when the first network printer or CUPS queue is
// configured.
struct CupsLibrary;
// Loads libcups from soname (for the program "libcups.so.2", once) and binds
// its functions; it stays loaded for the rest of the process. Null, with the
// reason in error (no full stop), when the library cannot be loaded or lacks
// a function.
const CupsLibrary* load_cups_library(const char* soname, std::string& error);

// Parses an ipp:// or ipps:// URI; false with one sentence in error (also
// when libcups cannot be loaded).
bool ipp_target_from_uri(const std::string& uri, IppTarget& target, std::string& error);

// What a status poll asks a printer for (Get-Printer-Attributes'
// requested-attributes): its state and words, its supplies (a CUPS queue's
// as marker-* attributes), model, queued jobs and pages.
inline constexpr const char* status_attributes[] = {"printer-is-accepting-jobs",
                                                    "printer-state",
                                                    "printer-state-reasons",
                                                    "printer-state-message",
                                                    "printer-supply",
                                                    "printer-supply-description",
                                                    "marker-names",
                                                    "marker-levels",
                                                    "marker-low-levels",
                                                    "marker-high-levels",
                                                    "marker-types",
                                                    "marker-colors",
                                                    "marker-change-time",
                                                    "queued-job-count",
                                                    "printer-make-and-model",
                                                    "printer-impressions-completed"};

// How often an IPP printer is asked and how long each request may take
// (tests shorten them); no poll_interval: the run's --interval.
struct IppTimes {
    std::chrono::milliseconds poll_interval{0};
    std::chrono::milliseconds request_timeout = std::chrono::seconds(4);
};
// make_printer's IPP and CUPS forms (started); null with a sentence in error,
// which names the SPEC when libcups cannot be loaded.
std::shared_ptr<PrinterPort> make_ipp_printer(const std::string& uri, std::string& error,
                                              const IppTimes& times = {});
std::shared_ptr<PrinterPort> make_cups_printer(const std::string& queue, std::string& error);

}  // namespace host::printers
