// SPDX-License-Identifier: MIT
// snmp.h - the snmp:// printer: a worker that polls the printer's agent.
// Nothing here includes Net-SNMP: it stays in snmp_client.cpp.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "host/printers/printers.h"

namespace host::printers {

// An snmp:// printer is polled every --interval; each request waits
// snmp_request_timeout and is tried snmp_request_retries times more, and a
// poll's table reads end within the interval and snmp_poll_interval, so that
// a poll fits the interval and holds a thread of the pool a second at most.
inline constexpr auto snmp_poll_interval = std::chrono::milliseconds(1000);
inline constexpr auto snmp_request_timeout = std::chrono::milliseconds(400);
inline constexpr int snmp_request_retries = 1;
// The same for one printer (tests shorten them); no poll_interval: the
// run's --interval.
struct SnmpTimes {
    std::chrono::milliseconds poll_interval{0};
    std::chrono::milliseconds request_timeout = snmp_request_timeout;
    // How long a refused test line shows as an I/O error; 0: the worker's
    // own (PrinterDriver::fault_hold).
    std::chrono::milliseconds fault_hold{0};
};
// make_printer's snmp:// form (started); null with a sentence in error.
std::shared_ptr<PrinterPort> make_snmp_printer(const std::string& spec, std::string& error,
                                               const SnmpTimes& times = {});

}  // namespace host::printers
