// SPDX-License-Identifier: MIT
// status.cpp - --status: the ports' status bytes for scripts, one line a
// port or one JSON document, without taking the terminal.
#include "host/cli/status.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <type_traits>

#include "host/cli/prometheus.h"
#include "host/cli/reading.h"
#include "host/common/json.h"
#include "host/common/status_byte.h"
#include "host/common/utf8.h"
#include "host/printers/printers.h"
#include "host/printers/supplies.h"

namespace host::cli {

using namespace host::printers;

namespace {

// Formats port readings as space-separated text lines or as one JSON document, and prints the
// chosen report. Both forms start from the readings that read_ports returns once the first answers
// came or the deadline passed. A text line is status_line, built from the status byte alone,
// followed by detail_fields for reasons and supplies; the JSON form puts one object per port into
// an array. The helpers at the top keep free text from breaking a line and turn missing values
// into null.
std::string hex_byte(std::uint8_t b) {
    static constexpr char digits[] = "0123456789ABCDEF";
    return {digits[b >> 4], digits[b & 15]};
}

// One field of a line: white space, backslashes and control bytes as \xHH,
// so that splitting a line at its spaces always works.
std::string text_field(std::string_view s) {
    // "Laser Jet" becomes "Laser\x20Jet". Escaping the backslash too keeps a literal "\x20" in the
    // input distinct, as "\x5Cx20".
    std::string out;
    for (const char c : s) {
        // Without the cast, bytes from 0x80 up could be negative where char is signed and would
        // pass the test for control bytes; as it is, UTF-8 text goes through unchanged.
        const auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u == 0x7F || c == '\\')
            out += "\\x" + hex_byte(u);
        else
            out += c;
    }
    return out;
}

// An absent value gives null, so it can't be mistaken for a real 0 or an empty string. The branch
// is chosen at compile time because std::to_string has no overload for strings.
template <typename T>
std::string json_or_null(const std::optional<T>& value) {
    if (!value) return "null";
    if constexpr (std::is_same_v<T, std::string>)
        return json_string(*value);
    else
        return std::to_string(*value);
}

// ISO 8601 in UTC: 2026-12-24T11:00:01Z.
std::string iso8601_utc(std::chrono::system_clock::time_point t) {
    // Flooring first drops the fraction toward the past, also for times before 1970, instead of
    // leaving the rounding to to_time_t.
    const std::time_t s =
        std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(t));
    std::tm utc{};
    ::gmtime_r(&s, &utc);
    char buffer[40];
    // strftime returns the number of characters written, here 20 for a four-digit year, which sets
    // the string's length.
    return std::string(buffer, std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%SZ", &utc));
}

}  // namespace

std::string status_report(const MachineConfig& config, bool json,
                          std::chrono::steady_clock::time_point deadline) {
    return status_report(site_of(config), json, deadline);
}

std::string status_report(const Site& site, bool json,
                          std::chrono::steady_clock::time_point deadline) {
    const std::vector<PortReading> ports = read_ports(site, deadline);
    std::string out;
    if (!json) {
        // The pieces join without a separator because detail_fields begins with its own space.
        for (const PortReading& port : ports)
            out += status_line(port.port, port.printer, port.status) + detail_fields(port) + "\n";
        return out;
    }
    out = "{\n  \"ports\": [";
    // The separator goes before each object, so no comma trails the last one. With no ports the
    // loop adds nothing and the array closes as [] on the same line.
    for (std::size_t i = 0; i < ports.size(); ++i) {
        const PortReading& port = ports[i];
        out += i == 0 ? "\n" : ",\n";
        out += "    " + status_json_object(port);
    }
    out += ports.empty() ? "]\n}\n" : "\n  ]\n}\n";
    return out;
}

// Needs only the byte, so ready is worked out here by the same rule that read_port uses. A status
// of 0x90 is written as status=90.
std::string status_line(std::string_view port, std::string_view printer, std::uint8_t status) {
    std::string out = std::string(port) + " " + text_field(printer) + " status=" + hex_byte(status);
    for (const StatusBit& b : status_bits)
        out.append(" ").append(b.text_key).append((status & b.mask) ? "=1" : "=0");
    return out + (ready_for_test(status) ? " ready=1" : " ready=0");
}

std::string detail_fields(const PortReading& r) {
    std::string out = " reasons=";
    for (std::size_t i = 0; i < r.states.size(); ++i)
        out.append(i == 0 ? "" : ",").append(text_field(r.states[i].keyword));
    if (r.states.empty()) out += "none";
    // The names run parallel to r.supplies and are looked up by the same index below.
    const std::vector<std::string> names = unique_supply_names(r.supplies);
    for (std::size_t i = 0; i < r.supplies.size(); ++i)
        out +=
            " " + text_field(supply_field_name(names[i])) + "=" + supply_level_text(r.supplies[i]);
    return out;
}

// Optional values appear as null when unknown, but "fault" and "labels" are left out altogether
// when empty, so a consumer must allow for those two keys being absent.
std::string status_json_object(const PortReading& r) {
    const auto boolean = [](bool b) { return b ? "true" : "false"; };
    std::string out = "{\"port\": " + json_string(r.port) +
                      ", \"printer\": " + json_string(r.printer) +
                      ", \"status\": " + std::to_string(r.status) + ", \"status_hex\": \"" +
                      hex_byte(r.status) + "\"";
    // A non-zero result of the mask converts to true, whichever bit it is.
    for (const StatusBit& b : status_bits)
        out.append(", \"").append(b.json_key).append("\": ").append(boolean(r.status & b.mask));
    out += std::string(", \"ready\": ") + boolean(r.ready);
    out += std::string(", \"up\": ") + boolean(r.up());
    if (!r.fault.empty()) out += ", \"fault\": " + json_string(r.fault);
    out += ", \"supplies\": [";
    for (std::size_t i = 0; i < r.supplies.size(); ++i) {
        const Supply& supply = r.supplies[i];
        out += i == 0 ? "" : ", ";
        out += "{\"name\": " + json_string(supply.name) +
               ", \"kind\": " + json_string(supply.kind) +
               ", \"color\": " + json_string(supply.color) +
               ", \"level\": " + json_or_null(supply.level_percent) + ", \"state\": \"" +
               std::string(supply_state_name(supply.state)) + "\"}";
    }
    out += "], \"supplies_changed_at\": ";
    out += r.supplies_changed_at ? "\"" + iso8601_utc(*r.supplies_changed_at) + "\"" : "null";
    out += ", \"reasons\": [";
    for (std::size_t i = 0; i < r.states.size(); ++i)
        out += std::string(i == 0 ? "" : ", ") +
               "{\"reason\": " + json_string(r.states[i].keyword) + ", \"severity\": \"" +
               std::string(severity_name(r.states[i].severity)) + "\"}";
    out += "], \"message\": " + json_or_null(r.message) + ", \"model\": " + json_or_null(r.model) +
           ", \"queued_jobs\": " + json_or_null(r.queued_jobs) +
           ", \"pages\": " + json_or_null(r.pages);
    if (!r.labels.empty()) {
        out += ", \"labels\": {";
        for (std::size_t i = 0; i < r.labels.size(); ++i)
            out += (i == 0 ? "" : ", ") + json_string(r.labels[i].name) + ": " +
                   json_string(r.labels[i].value);
        out += "}";
    }
    return out + "}";
}

// Prometheus format wins over the JSON flag. Just one branch runs, so the printers are waited for
// and read once.
int print_status(const Options& options, const Site& site,
                 std::chrono::steady_clock::time_point deadline) {
    const std::string report = options.format == Options::Format::prometheus
                                   ? prometheus_report(read_ports(site, deadline))
                                   : status_report(site, options.json, deadline);
    std::fputs(report.c_str(), stdout);
    // The hint goes to stderr, leaving stdout to the report. It is held back for JSON, whose empty
    // array already says so, and when a printers file was named. The exit code stays 0 whatever
    // state the printers are in.
    if (!options.json && site.empty() && options.printers_file.empty())
        std::fputs("vardelux: no printer ports are configured, and no printer devices were found\n",
                   stderr);
    // Flushed and checked by the caller, which closes standard output.
    return 0;
}

}  // namespace host::cli
