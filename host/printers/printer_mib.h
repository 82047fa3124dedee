// SPDX-License-Identifier: MIT
// printer_mib.h - what the Printer MIB (RFC 3805) rows of an SNMP printer
// mean in the supply and state-word model: supplies from
// prtMarkerSuppliesTable, state words and a message from prtAlertTable, the
// page count from prtMarkerTable and the model from hrDeviceDescr. Pure
// functions, no SNMP library; whatever the rows, the result holds levels
// within 0-100 or none and text in valid UTF-8. The client that reads the
// rows is snmp_client.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "host/printers/printer_words.h"
#include "host/printers/snmp_status.h"

namespace host::printers {

// The columns read (mib-2.printmib, 1.3.6.1.2.1.43). Every table is indexed
// by the printer's hrDeviceIndex first, then by its own index.
namespace prt {
inline const Oid current_localization{1, 3, 6, 1, 2, 1, 43, 5, 1, 1, 2};  // prtGeneralTable
inline const Oid character_set{1, 3, 6, 1, 2, 1, 43, 7, 1, 1, 4};         // prtLocalizationTable
inline const Oid counter_unit{1, 3, 6, 1, 2, 1, 43, 10, 2, 1, 3};         // prtMarkerTable
inline const Oid life_count{1, 3, 6, 1, 2, 1, 43, 10, 2, 1, 4};
inline const Oid supply_colorant{1, 3, 6, 1, 2, 1, 43, 11, 1, 1, 3};  // prtMarkerSuppliesTable
inline const Oid supply_class{1, 3, 6, 1, 2, 1, 43, 11, 1, 1, 4};
inline const Oid supply_type{1, 3, 6, 1, 2, 1, 43, 11, 1, 1, 5};
inline const Oid supply_description{1, 3, 6, 1, 2, 1, 43, 11, 1, 1, 6};
inline const Oid supply_unit{1, 3, 6, 1, 2, 1, 43, 11, 1, 1, 7};
inline const Oid supply_max_capacity{1, 3, 6, 1, 2, 1, 43, 11, 1, 1, 8};
inline const Oid supply_level{1, 3, 6, 1, 2, 1, 43, 11, 1, 1, 9};
inline const Oid colorant_value{1, 3, 6, 1, 2, 1, 43, 12, 1, 1, 4};  // prtMarkerColorantTable
inline const Oid alert_severity{1, 3, 6, 1, 2, 1, 43, 18, 1, 1, 2};  // prtAlertTable
inline const Oid alert_code{1, 3, 6, 1, 2, 1, 43, 18, 1, 1, 7};
inline const Oid alert_description{1, 3, 6, 1, 2, 1, 43, 18, 1, 1, 8};
}  // namespace prt

// What the rows add to a printer's report.
struct PrinterMibReport {
    Supplies supplies;                   // in prtMarkerSuppliesIndex order, at most max_supplies
    StateWords words;                    // from the alerts, each word once with its worst severity
    std::string message;                 // the alerts' descriptions, "; " between them; "" for none
    std::optional<std::uint64_t> pages;  // prtMarkerLifeCount in impressions or sheets
    std::string model;                   // hrDeviceDescr; "" when the agent has none
    friend bool operator==(const PrinterMibReport&, const PrinterMibReport&) = default;
};

// The longest message kept; descriptions past it are dropped whole.
inline constexpr std::size_t max_alert_message = 512;

// The report of the printer at hrDeviceIndex device from rows of any of the
// columns above and of hrDeviceDescr, in any order (a walk gives them in
// index order). Rows of other devices, other columns and values of the wrong
// type are passed over; of a row given twice the first counts.
PrinterMibReport printer_mib_report(std::uint32_t device, std::span<const VarBind> rows);

// octets in the character set whose IANA MIBenum is mib_enum, as UTF-8:
// US-ASCII (3), ISO-8859-1 (4), UTF-8 (106), UCS-2 (1000), UTF-16BE (1013),
// UTF-16LE (1014), UTF-16 (1015: a byte-order mark, else big-endian) and
// windows-1252 (2252). Any other set, or none, reads as UTF-8. What does
// not decode becomes U+FFFD.
std::string utf8_from_charset(std::string_view octets, std::optional<std::int64_t> mib_enum);

// The state word of a prtAlertCode: IPP's printer-state-reasons keyword
// where RFC 8011 has one (coverOpen(3) cover-open, jam(8) media-jam,
// markerTonerAlmostEmpty(1104) toner-low, ...), else the RFC 3805 name
// hyphenated (subunitMotorFailure(33) subunit-motor-failure), else
// "alert-code-N".
std::string alert_keyword(std::int64_t code);

// The supply keyword of a prtMarkerSuppliesType: toner(3) toner,
// wasteToner(4) waste-toner, ...; "unknown" for a code RFC 3805 does not
// name.
std::string supply_type_keyword(std::int64_t type);

}  // namespace host::printers
