// SPDX-License-Identifier: MIT
// status.h - --status: the ports' status bytes for scripts, one line a port
// or one JSON document, without taking the terminal.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "host/cli/options.h"
#include "host/cli/reading.h"
#include "platform/machine.h"

namespace host::cli {

// How long --status waits for the background backends' first answers.
inline constexpr auto status_wait = std::chrono::seconds(5);
// --status and --check end within status_wait of the start whatever the
// printers do: the first answers are waited for until this long after it,
// and the rest is left for ending (each hanging request is cut within a
// quarter of a second).
inline constexpr auto status_answer_wait = std::chrono::milliseconds(4500);

// The report of the configured ports: one line a port, or one JSON document.
// Waits for first answers until deadline; a port still without one shows
// what it shows then (the time-out bit).
std::string status_report(const Site& site, bool json,
                          std::chrono::steady_clock::time_point deadline);
std::string status_report(const pc::MachineConfig& config, bool json,
                          std::chrono::steady_clock::time_point deadline);

// One port's line of the text report and its object of the JSON report,
// without a newline; --watch writes them too. The printers file's labels are
// the object's "labels" object, apart from its own fields so that no label
// name can take one of theirs.
std::string status_line(std::string_view port, std::string_view printer, std::uint8_t status);
std::string status_json_object(const PortReading& reading);
// What the text line adds to status_line beyond the byte: " reasons=..."
// and one " supply.NAME=LEVEL" a supply.
std::string detail_fields(const PortReading& reading);

// Prints the report on stdout (--format prometheus: the metrics), leaving
// the flush (and its error) to the caller, once the first answers came or
// deadline passed. Returns the exit code.
int print_status(const Options& options, const Site& site,
                 std::chrono::steady_clock::time_point deadline);

}  // namespace host::cli
