// SPDX-License-Identifier: MIT
// snmp_client.h - asking an SNMP agent (a network printer) for its Host
// Resources values, through Net-SNMP loaded at run time. One SnmpSession
// per thread: Net-SNMP's single-session calls are safe only so.
//
// Nothing here includes Net-SNMP: its headers stay in snmp_client.cpp.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "host/printers/printer_mib.h"
#include "host/printers/snmp_status.h"

namespace host::printers {

struct NetSnmpLibrary;

// Loads and initialises the Net-SNMP library soname; null with one sentence
// in error (naming the Debian package) when it cannot be. Exposed for the
// test of that sentence; the program uses net_snmp_library().
const NetSnmpLibrary* load_net_snmp_library(const char* soname, std::string& error);

// libnetsnmp.so.40, loaded and initialised on the first call, kept for good.
const NetSnmpLibrary* net_snmp_library(std::string& error);

// The community Net-SNMP's configuration gives (defCommunity in snmp.conf),
// else "public".
std::string default_snmp_community(const NetSnmpLibrary& library);

// How an exchange with the agent ended.
struct SnmpResult {
    enum class Outcome {
        answered,   // values holds what the agent sent
        no_answer,  // nothing came back within the time-out and its retries
        failed,     // the request could not go out, or the agent refused it
    };
    Outcome outcome = Outcome::failed;
    std::vector<VarBind> values;
    std::string error;  // for no_answer and failed; never holds the community
    // For walk_columns: false when the deadline came before every root's end.
    bool complete = true;
};

class SnmpSession {
public:
    // A session with the target's agent: each request waits timeout for an
    // answer, retries times more, then gives up. Null with the reason in
    // error when the address cannot be used.
    static std::unique_ptr<SnmpSession> open(const NetSnmpLibrary& library,
                                             const SnmpTarget& target,
                                             std::chrono::milliseconds timeout, int retries,
                                             std::string& error);
    ~SnmpSession();
    SnmpSession(const SnmpSession&) = delete;
    SnmpSession& operator=(const SnmpSession&) = delete;

    // The longest a single request can take: every try's time-out.
    std::chrono::milliseconds request_limit() const;
    SnmpVersion version() const { return version_; }

    // Ends the request in flight at once, and fails every later one, from
    // any thread (the pool asks a poll to give up while others wait): quick.
    // The session is for closing after that; a request given up may still
    // be pending in it.
    void cut();
    bool cut_short() const { return cut_.load(); }

    // The values of oids, in their order. An object the agent lacks has the
    // type no_such_object or no_such_instance (also under SNMPv1, which
    // reports it for the whole request).
    SnmpResult get(const std::vector<Oid>& oids);

    // The rows under root in order, at most max_rows of them, with as many
    // requests as that takes but none begun after deadline (GETBULK under
    // v2c, GETNEXT under v1). Stops early at the end of the subtree, the end
    // of the agent's view, or an agent that does not move forward.
    SnmpResult walk(const Oid& root, std::size_t max_rows,
                    std::chrono::steady_clock::time_point deadline);

    // The rows under each of roots, walked side by side: each request asks
    // for the next rows of every root not yet at its end (GETBULK under
    // v2c and v3, GETNEXT under v1), so that a table's columns take the
    // requests of its longest one. At most max_rows per root. No request
    // begins unless its whole time-out ends by deadline; when that stops
    // the walk, what came is kept and complete is false.
    SnmpResult walk_columns(std::span<const Oid> roots, std::size_t max_rows,
                            std::chrono::steady_clock::time_point deadline);

private:
    SnmpSession(const NetSnmpLibrary& library, void* handle, int wake_fd, SnmpVersion version,
                std::chrono::milliseconds limit);
    // One request; error_status and error_index are the agent's when it
    // refused it.
    SnmpResult exchange(int pdu_type, const std::vector<Oid>& oids, int repetitions,
                        long& error_status, long& error_index);

public:
    // The request a session waits for, as its answer callback fills it in.
    struct Awaited;

private:
    // Until the answer, the request's end or cut(): false on cut().
    bool wait_for_answer();

    const NetSnmpLibrary& lib_;
    void* handle_;
    int wake_fd_;          // an eventfd that cut() makes readable
    SnmpVersion version_;  // the target's own stays with its driver
    std::chrono::milliseconds limit_;
    std::atomic<bool> cut_{false};
    // Lives as long as the session: a late callback of a request given up
    // finds it.
    std::unique_ptr<Awaited> awaited_;
};

// One poll of a printer's agent: its status byte and state words, and why
// when the agent did not tell them.
struct SnmpPoll {
    SnmpStatus status;
    std::string fault;  // "" when the agent answered; never holds the community
};

// At most this many hrDeviceTable rows are read to find the printer.
inline constexpr std::size_t max_device_rows = 64;

// Polls the printer behind session. printer_index carries its hrDeviceIndex
// from one poll to the next: found by a walk of hrDeviceType when unset, and
// looked for again when the agent no longer has that row.
SnmpPoll poll_snmp_printer(SnmpSession& session, std::optional<std::uint32_t>& printer_index);

// The Printer MIB's part of a poll.
struct PrinterMibPoll {
    PrinterMibReport report;
    // "" when every table was read whole; else why not (the report then
    // holds what came). Never holds the community or user.
    std::string fault;
};

// At most this many rows of each column are read.
inline constexpr std::size_t max_mib_rows = 64;

// Reads the supplies, alerts, page count and model of the printer at
// hrDeviceIndex device: one GET and one walk of every column side by side,
// every request over by deadline.
PrinterMibPoll poll_printer_mib(SnmpSession& session, std::uint32_t device,
                                std::chrono::steady_clock::time_point deadline);

}  // namespace host::printers
