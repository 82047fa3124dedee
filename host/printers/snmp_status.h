// SPDX-License-Identifier: MIT
// snmp_status.h - what an SNMP printer's answers mean, with no SNMP library:
// the snmp:// SPEC, the values of the Host Resources MIB (RFC 2790) an
// agent sends, and the status byte and state words they map to. The client
// that asks for them is snmp_client.h.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/printers/printer_words.h"

namespace host::printers {

// ---------------------------------------------------------------- the SPEC

enum class SnmpVersion { v1, v2c, v3 };

// Where an snmp://[COMMUNITY@]HOST[:PORT][?version=1] or
// snmp://[USER@]HOST[:PORT]?version=3 printer answers.
struct SnmpTarget {
    // As given in the SPEC, percent-decoded; absent when the SPEC has none
    // (the client then takes Net-SNMP's defCommunity, else "public"). Never
    // set for SNMPv3.
    std::optional<std::string> community;
    // SNMPv3's user (securityName), percent-decoded; absent when the SPEC
    // has none (Net-SNMP's defSecurityName then). Security level, protocols,
    // passphrases and context come from Net-SNMP's configuration only.
    std::optional<std::string> user;
    std::string host;  // a name or an address; an IPv6 address without brackets
    bool ipv6 = false;
    int port = 161;
    SnmpVersion version = SnmpVersion::v2c;

    // The SPEC as it may be shown: never the community, never the user.
    std::string display() const;
    // The agent's address as Net-SNMP takes it: "udp:HOST:PORT", or the bare
    // HOST on the default port, for which Net-SNMP reads the host's own
    // configuration (hosts/HOST.conf) as its tools do.
    std::string peername() const;
};

// The target of an snmp:// SPEC; nullopt with one sentence in error when
// the SPEC is not one. The sentence never repeats the community or user.
std::optional<SnmpTarget> parse_snmp_spec(std::string_view spec, std::string& error);

// ---------------------------------------------------------------- the answers

// An object identifier, one number per arc.
using Oid = std::vector<std::uint32_t>;

struct SnmpValue {
    // What the agent sent; "other" for a type the printer's objects never
    // have (IpAddress, Opaque, ...), which reads as no answer.
    enum class Type {
        integer,
        counter,  // Counter32, Gauge32, Counter64: never negative, in integer
        octets,
        object_id,
        no_such_object,
        no_such_instance,
        end_of_view,
        other
    };
    Type type = Type::other;
    std::int64_t integer = 0;
    std::string octets;
    Oid object_id;
};

struct VarBind {
    Oid name;
    SnmpValue value;
};

// The objects a poll asks for (RFC 2790, host.hrDevice).
namespace hr {
inline const Oid device_type{1, 3, 6, 1, 2, 1, 25, 3, 2, 1, 2};      // hrDeviceType
inline const Oid device_descr{1, 3, 6, 1, 2, 1, 25, 3, 2, 1, 3};     // hrDeviceDescr
inline const Oid device_status{1, 3, 6, 1, 2, 1, 25, 3, 2, 1, 5};    // hrDeviceStatus
inline const Oid printer_status{1, 3, 6, 1, 2, 1, 25, 3, 5, 1, 1};   // hrPrinterStatus
inline const Oid detected_errors{1, 3, 6, 1, 2, 1, 25, 3, 5, 1, 2};  // hrPrinterDetectedErrorState
inline const Oid device_printer{1, 3, 6, 1, 2, 1, 25, 3, 1, 5};      // hrDevicePrinter
}  // namespace hr

// COLUMN.INDEX.
Oid column_row(const Oid& column, std::uint32_t index);

// The printer's hrDeviceIndex: the first row (in the order given, which a
// walk gives in index order) of the hrDeviceType column whose value is
// hrDevicePrinter. Rows of other columns and values of other types are
// passed over.
std::optional<std::uint32_t> first_printer_index(std::span<const VarBind> device_types);

// The three values of one printer, each absent when the agent has none or
// sent it with the wrong type.
struct SnmpPrinterValues {
    std::optional<std::int64_t> printer_status;  // hrPrinterStatus
    std::optional<std::string> detected_errors;  // hrPrinterDetectedErrorState
    std::optional<std::int64_t> device_status;   // hrDeviceStatus
};

// Picks the printer at index out of the answers to a GET.
SnmpPrinterValues printer_values(std::uint32_t index, std::span<const VarBind> answers);

struct SnmpStatus {
    std::uint8_t status = 0;
    StateWords words;
    friend bool operator==(const SnmpStatus&, const SnmpStatus&) = default;
};

// The status byte and state words of a printer's values; nullopt: no answer
// within the time-out.
SnmpStatus snmp_printer_status(const std::optional<SnmpPrinterValues>& values);

}  // namespace host::printers
