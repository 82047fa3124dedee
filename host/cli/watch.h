// SPDX-License-Identifier: MIT
// watch.h - --watch: the ports followed without the screen. A line for each
// port at start and another each time its status byte, a state word, a
// supply's state or a level changes (text as
// --status writes it, or JSON lines), each with the local time; or, with
// --format prometheus --output FILE, the metrics file rewritten atomically on
// every change and once a minute besides. With --listen, in any format, the
// same metrics served over HTTP as well (metrics_server.h).
//
// Sleeps until a port tells of a change (PrinterPort::notify_changes); a
// port that cannot tell is asked every watch_poll_interval. Ends on SIGTERM
// or SIGHUP (without a printers file) with exit 0; on SIGINT it dies of SIGINT, as shells expect of
// a program stopped with Ctrl-C. A signal also ends a wait for a reader to take a line; the line is
// dropped.
#pragma once

#include <chrono>
#include <string>

#include "host/cli/configure.h"
#include "host/cli/options.h"
#include "host/cli/reading.h"
#include "platform/host_interface.h"

namespace host::cli {

// How often a port that cannot tell of its changes is asked. Asking costs a
// stat() of a sim: printer's file or a look at the latest answer of a
// background backend (which asks its printer at its own pace), and keeps a
// change in the file well under a second behind the printer.
inline constexpr auto watch_poll_interval = std::chrono::milliseconds(100);
// The metrics file is rewritten at least this often, so that its
// vardelux_printer_last_read_timestamp_seconds shows when it went stale.
inline constexpr auto metrics_refresh_interval = std::chrono::seconds(60);
// After a failed rewrite of the metrics file, the next try waits this long.
inline constexpr auto metrics_retry_interval = std::chrono::seconds(10);

// ISO 8601 in local time with the zone's offset: 2026-12-24T12:00:01+01:00.
std::string iso8601_local(std::chrono::system_clock::time_point t);

// One port's line of --watch (text or json), without its newline.
std::string watch_line(const PortReading& reading, Options::Format format);

// Runs the watch over configured.site until a signal ends it. With a
// printers file SIGHUP reads it again (reload_site) instead of ending it.
// Returns the exit code.
int run_watch(const Options& options, const Configured& configured);

}  // namespace host::cli
