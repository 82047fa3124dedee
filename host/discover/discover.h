// SPDX-License-Identifier: MIT
// discover.h - the printers this machine can reach, found for --discover:
// the parallel and USB printer devices, the CUPS server's queues and the IPP
// printers that announce themselves through DNS-SD, written as a printers
// file (NAME SPEC a line) or one JSON document.
//
// Each of the three is asked through a small interface, so that tests put
// fakes behind them. CUPS and DNS-SD may hang (a server that accepts and
// never answers): discover() asks each in a thread of its own and abandons
// it at the deadline, so it always returns in time.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace host::discover {

using Clock = std::chrono::steady_clock;

// ---------------------------------------------------------------- devices

// The little of the file system the device search needs.
class DeviceFiles {
public:
    virtual ~DeviceFiles() = default;
    virtual bool exists(const std::string& path) const = 0;
    // 0 when path opens for writing as the program opens a printer, else the
    // errno of the failed open.
    virtual int open_error(const std::string& path) const = 0;
    // The name of the group owning path; empty when it has none by name.
    virtual std::string group(const std::string& path) const = 0;
};
std::shared_ptr<const DeviceFiles> system_device_files();

struct Device {
    std::string path;
    // Why it cannot be opened, with the group to join when that is the
    // reason; empty when it opens.
    std::string problem;
};
// /dev/lp0-2, then /dev/usb/lp0-15: those that exist.
std::vector<Device> find_devices(const DeviceFiles& files);

// ---------------------------------------------------------------- CUPS

struct CupsQueue {
    std::string name;
    std::string info;            // printer-info, the description its admin gave
    std::string make_and_model;  // printer-make-and-model
};
struct CupsAnswer {
    std::vector<CupsQueue> queues;  // printers only: no classes, no instances
    std::string default_queue;      // the default destination's queue, or empty
    std::string error;              // why the server could not be asked; empty when it was
};
// One question to the CUPS server. ask() may block for as long as the server
// lets it; discover() does not wait past its deadline.
class CupsSource {
public:
    virtual ~CupsSource() = default;
    virtual CupsAnswer ask() = 0;
};
// The configured CUPS server through libcups, loaded at run time.
std::shared_ptr<CupsSource> system_cups_source();
// source's answer if it comes within time, else one whose error says it did
// not: the question is left in a thread of its own. For the default
// printers, which may add the CUPS queues but must not wait long for them.
CupsAnswer cups_queues_within(std::shared_ptr<CupsSource> source, std::chrono::milliseconds time);

// True when no CUPS server can be there: no CUPS_SERVER, no client.conf to
// name one, no local socket and nothing taking connections on port 631 of
// localhost, where libcups would look. Lets the default printers go without
// loading libcups (some 5 MiB and milliseconds) on a machine without CUPS.
bool no_cups_server();

// How many of the questions asked in threads of their own have not returned
// yet. Above 0 the process must not run its exit handlers (static
// destructors, libcups' and libdbus' own) under them: it ends with _exit.
int questions_running();

// ---------------------------------------------------------------- DNS-SD

// One resolved announcement of _ipp._tcp or _ipps._tcp.
struct NetworkService {
    std::string name;       // the service instance name: "Office Printer"
    bool secure = false;    // _ipps._tcp
    std::string domain;     // "local"
    std::string host_name;  // "office.local"
    std::string address;    // "192.168.1.20", "fe80::1%eth0"
    int port = 0;
    std::string resource;        // the TXT record's rp, "ipp/print"
    std::string make_and_model;  // the TXT record's ty, else its product
    bool host_resolves = false;  // whether this machine resolves host_name
};
struct NetworkAnswer {
    std::vector<NetworkService> services;
    std::string error;               // why nothing could be asked; empty when it could
    std::vector<std::string> notes;  // what was asked but not answered
};
// Browses and resolves until every announcement known is resolved or until
// the time given, whichever comes first, as long as the daemon answers; a
// daemon that hangs can keep it longer, so discover() does not wait past its
// deadline.
class NetworkSource {
public:
    virtual ~NetworkSource() = default;
    virtual NetworkAnswer browse(Clock::time_point until) = 0;
};
// The Avahi daemon through its client library, loaded at run time.
std::shared_ptr<NetworkSource> system_network_source();

// ---------------------------------------------------------------- the result

enum class Origin { device, cups, network };

struct Found {
    Origin origin = Origin::device;
    std::string name;  // unique, a valid printer name, never LPT1-LPT3
    std::string spec;  // what --printers takes: /dev/lp0, cups:Office, ipps://...
    // False when the program could not take spec (a CUPS queue name it
    // refuses): the line is written commented out.
    bool usable = true;
    std::vector<std::string> comments;  // written above the line, as plain text
    // What the JSON form adds.
    bool is_default = false;     // the CUPS default destination
    std::string description;     // the CUPS queue's printer-info
    std::string make_and_model;  // CUPS or DNS-SD
    std::string service;         // the DNS-SD service name
    std::string host_name;
    std::string address;
    int port = 0;
};

struct Result {
    std::vector<Found> printers;        // devices, then CUPS queues, then network printers
    std::vector<std::string> warnings;  // what could not be asked, for standard error
};

// The answers of the three made into one list: names made unique, the CUPS
// default destination first, one entry for a printer announced both as IPP
// and IPPS (the IPPS one).
Result assemble(const std::vector<Device>& devices, const CupsAnswer& cups,
                const NetworkAnswer& network);

struct Sources {
    std::shared_ptr<const DeviceFiles> devices;
    std::shared_ptr<CupsSource> cups;
    std::shared_ptr<NetworkSource> network;
};
Sources system_sources();

constexpr std::chrono::milliseconds default_time{3000};

// Asks the three at once and returns by now + time, with what the ones that
// did not answer in time could not tell among the warnings.
Result discover(std::chrono::milliseconds time, const Sources& sources);

// ---------------------------------------------------------------- writing

// A NAME for the printers file from any text: characters outside
// A-Z a-z 0-9 . _ - become -, cut to 64; "printer" for empty text.
std::string printer_name_from(std::string_view text);
// The names made unique, in order: a name taken already (in any case), or
// LPT1-LPT3, gets -2, -3, ... (cut so that it stays within 64).
std::vector<std::string> unique_names(const std::vector<std::string>& wishes);

// A field of a printers file line: as it is when plain, else in double
// quotes with \" and \\.
std::string file_field(std::string_view text);

// The printers file, with a header comment naming written_by ("vardelux
// 1.0.0 --discover") and when (in UTC).
std::string printers_file_text(const Result& result, std::string_view written_by,
                               std::chrono::system_clock::time_point when);
// The same as one JSON document, warnings included.
std::string json_document(const Result& result, std::string_view written_by,
                          std::chrono::system_clock::time_point when);

}  // namespace host::discover
