// SPDX-License-Identifier: MIT
// prometheus.h - the ports as metrics in the Prometheus text exposition
// format 0.0.4 (what the node exporter's textfile collector reads), and the
// atomic rewrite of a metrics file.
//
// Every metric is a gauge with the vardelux_ prefix, labelled port="LPT1"
// and printer="SPEC". No sample carries a timestamp: the textfile collector
// refuses files that do; vardelux_printer_last_read_timestamp_seconds says
// how fresh the values are instead.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "host/cli/reading.h"

namespace host::cli {

// A label value as the format writes it between its quotes: backslash,
// double quote and newline escaped, and any byte that is not valid UTF-8
// replaced with U+FFFD.
std::string prometheus_label_value(std::string_view s);

// The metrics of the ports (none: only vardelux_ports 0).
std::string prometheus_report(const std::vector<PortReading>& readings);

// Why a metrics file cannot go at path: something there that is not a
// regular file (a link, a FIFO, a device, a folder), which a rename would
// replace. "" when path is a regular file or nothing.
std::string metrics_file_refusal(const std::string& path);

// Replaces the file at path with text so that a reader sees the old file or
// the new one, never part of one: written to a temporary file in the same
// folder whose name does not end in .prom, made readable by all (0644), and
// renamed over path. Refuses what metrics_file_refusal refuses. False with
// the reason in error.
[[nodiscard]] bool replace_file(const std::string& path, std::string_view text, std::string& error);

}  // namespace host::cli
