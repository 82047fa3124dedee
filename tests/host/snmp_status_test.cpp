// SPDX-License-Identifier: MIT
// The Host Resources MIB values to status byte and state words mapping, the
// printer's row in hrDeviceTable, and the snmp:// SPEC.
#include "host/printers/snmp_status.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace pr = host::printers;
using pr::Severity;
using pr::SnmpPrinterValues;
using pr::SnmpValue;
using pr::StateWord;
using pr::StateWords;
using pr::VarBind;

// Short names keep the tables below to one row per case. From here on a bare error in this file is
// the severity, so a local string for a message needs another name, as why has in the SPEC tests.
constexpr Severity warning = Severity::warning, error = Severity::error;

// hrPrinterDetectedErrorState with the given bits set, in octets octets.
std::string error_bits(std::initializer_list<int> bits, std::size_t octets = 2) {
    // Every octet starts at zero, so error_bits({}) is an answer that reports no errors, which is
    // different from having no answer. Each bit must be below octets * 8, since the index in the
    // loop is not checked: two octets hold bits 0 to 15.
    std::string s(octets, '\0');
    // SNMP counts BITS from the most significant end, so bit 0 is 0x80 of the first octet. Bit 13
    // falls in octet 13 / 8 = 1 with mask 0x80 >> 5 = 0x04, giving the octets 00 04. The |= lets
    // bits of one octet add up: 1 and 5 give 0x44.
    for (int b : bits) s[static_cast<std::size_t>(b / 8)] |= static_cast<char>(0x80 >> (b % 8));
    return s;
}

// An idle, running printer with these error bits.
SnmpPrinterValues idle_with(std::string errors) { return {3, std::move(errors), 2}; }

// Used for failure messages alone. Each word brings its own leading space, so the result can
// follow "got" or "want" directly, as in " media-low(warning) offline(warning)".
std::string describe(const StateWords& words) {
    std::string s;
    for (const StateWord& w : words)
        s += " " + w.keyword + "(" + std::string(pr::severity_name(w.severity)) + ")";
    // An empty list is spelled out, or the message would end in nothing after "got".
    return s.empty() ? " none" : s;
}

// One row of the mapping tables: what the printer answered, and the byte and words expected from
// it.
struct MappingCase {
    const char* what;
    // Empty as a whole means that no answer came in time. An answer that merely lacks some objects
    // is a value whose own fields are empty, and it maps differently: 0x01 for the first, a normal
    // state for the second.
    std::optional<SnmpPrinterValues> values;
    std::uint8_t status;
    // Compared as a list, so the order counts as well as the words and their severities.
    StateWords words;
};

// Both checks are EXPECT, so a wrong byte still lets the words be compared and the rest of the
// table run. The row's what is the only thing in the output that tells which case failed.
void expect_mapping(const MappingCase& c) {
    const pr::SnmpStatus got = pr::snmp_printer_status(c.values);
    EXPECT_EQ(got.status, c.status) << c.what;
    EXPECT_EQ(got.words, c.words) << c.what << ": got" << describe(got.words) << ", want"
                                  << describe(c.words);
}

// Each row changes one thing from the idle printer {3, no bits, 2}, so a failure points at a
// single mapping. The byte starts at 0x90. Printing, warming up or testing takes away 0x80, and
// offline takes away 0x10. Running out of paper adds 0x20, and the other errors add 0x08. Warnings
// other than offline give a word and leave the ready bits alone.
TEST(SnmpStatus, EachValueOfTheTableGivesItsBitsAndWord) {
    // Two examples: inputTrayEmpty(13) is 0x90 | 0x20 = 0xB0, with the same word as noPaper(1) and
    // without 0x08; doorOpen(4) is 0x90 | 0x08 = 0x98. The last row has no values at all, and
    // there the time-out bit stands alone, without the ready bits or words.
    const MappingCase cases[] = {
        {"idle, running, no errors", idle_with(error_bits({})), 0x90, {}},
        {"lowPaper(0)", idle_with(error_bits({0})), 0x90, {{"media-low", warning}}},
        {"noPaper(1)", idle_with(error_bits({1})), 0xB0, {{"media-empty", error}}},
        {"lowToner(2)", idle_with(error_bits({2})), 0x90, {{"toner-low", warning}}},
        {"noToner(3)", idle_with(error_bits({3})), 0x98, {{"toner-empty", error}}},
        {"doorOpen(4)", idle_with(error_bits({4})), 0x98, {{"door-open", error}}},
        {"jammed(5)", idle_with(error_bits({5})), 0x98, {{"media-jam", error}}},
        {"offline(6)", idle_with(error_bits({6})), 0x80, {{"offline", warning}}},
        {"serviceRequested(7)", idle_with(error_bits({7})), 0x98, {{"service-requested", error}}},
        {"inputTrayMissing(8)", idle_with(error_bits({8})), 0x98, {{"input-tray-missing", error}}},
        {"outputTrayMissing(9)",
         idle_with(error_bits({9})),
         0x98,
         {{"output-tray-missing", error}}},
        {"markerSupplyMissing(10)",
         idle_with(error_bits({10})),
         0x98,
         {{"marker-supply-missing", error}}},
        {"outputNearFull(11)",
         idle_with(error_bits({11})),
         0x90,
         {{"output-area-almost-full", warning}}},
        {"outputFull(12)", idle_with(error_bits({12})), 0x98, {{"output-area-full", error}}},
        {"inputTrayEmpty(13)", idle_with(error_bits({13})), 0xB0, {{"media-empty", error}}},
        {"overduePreventMaint(14)",
         idle_with(error_bits({14})),
         0x90,
         {{"overdue-preventive-maintenance", warning}}},
        {"hrPrinterStatus other(1)", SnmpPrinterValues{1, error_bits({}), 2}, 0x90, {}},
        {"hrPrinterStatus unknown(2)", SnmpPrinterValues{2, error_bits({}), 2}, 0x90, {}},
        {"hrPrinterStatus printing(4)", SnmpPrinterValues{4, error_bits({}), 2}, 0x10, {}},
        {"hrPrinterStatus warmup(5)", SnmpPrinterValues{5, error_bits({}), 2}, 0x10, {}},
        {"hrDeviceStatus unknown(1)", SnmpPrinterValues{3, error_bits({}), 1}, 0x90, {}},
        {"hrDeviceStatus warning(3)",
         SnmpPrinterValues{3, error_bits({}), 3},
         0x90,
         {{"device-warning", warning}}},
        {"hrDeviceStatus testing(4)",
         SnmpPrinterValues{3, error_bits({}), 4},
         0x10,
         {{"device-warning", warning}}},
        {"hrDeviceStatus down(5)",
         SnmpPrinterValues{3, error_bits({}), 5},
         0x98,
         {{"device-down", error}}},
        {"no answer within the time-out", std::nullopt, 0x01, {}},
    };
    for (const MappingCase& c : cases) expect_mapping(c);
}

// Combinations must give the same byte as applying each change in turn, and their words follow the
// bit numbers, with the word from hrDeviceStatus after them. A condition reported in two ways sets
// its bit and its word once.
TEST(SnmpStatus, ValuesTogetherAddUpInBitOrder) {
    // Worked through: asleep is 0x90 without 0x10 for offline, plus 0x08 for the service request,
    // so 0x88. Offline without paper while warming up loses both 0x80 and 0x10 and gains 0x20, so
    // 0x20. With every bit set the printer is still idle, so 0x80 stays, 0x10 goes, and 0x20 and
    // 0x08 come in: 0xA8. That row has 14 words for 16 bits, because 1 and 13 share media-empty,
    // in the place of bit 1, and bit 15 has none.
    const MappingCase cases[] = {
        {"both ways of no paper give one word",
         idle_with(error_bits({1, 13})),
         0xB0,
         {{"media-empty", error}}},
        {"asleep: offline and serviceRequested",
         idle_with(error_bits({6, 7})),
         0x88,
         {{"offline", warning}, {"service-requested", error}}},
        {"printing with low toner and a jam",
         SnmpPrinterValues{4, error_bits({2, 5}), 2},
         0x18,
         {{"toner-low", warning}, {"media-jam", error}}},
        {"offline and out of paper while warming up",
         SnmpPrinterValues{5, error_bits({1, 6}), 2},
         0x20,
         {{"media-empty", error}, {"offline", warning}}},
        {"down with an open door: one I/O error, both words",
         SnmpPrinterValues{3, error_bits({4}), 5},
         0x98,
         {{"door-open", error}, {"device-down", error}}},
        {"testing while printing",
         SnmpPrinterValues{4, error_bits({0}), 4},
         0x10,
         {{"media-low", warning}, {"device-warning", warning}}},
        {"every bit at once",
         SnmpPrinterValues{3, std::string("\xff\xff", 2), 2},
         0xA8,
         {{"media-low", warning},
          {"media-empty", error},
          {"toner-low", warning},
          {"toner-empty", error},
          {"door-open", error},
          {"media-jam", error},
          {"offline", warning},
          {"service-requested", error},
          {"input-tray-missing", error},
          {"output-tray-missing", error},
          {"marker-supply-missing", error},
          {"output-area-almost-full", warning},
          {"output-area-full", error},
          {"overdue-preventive-maintenance", warning}}},
    };
    for (const MappingCase& c : cases) expect_mapping(c);
}

// The length of the bit string is up to the agent, so a bit beyond its end must read as not set.
TEST(SnmpStatus, ShortLongAndMissingBitStrings) {
    // An empty string and a missing one both mean no errors. Of the 32 octets in the long case
    // only the first two count: bit 1 gives 0xB0, and the 30 octets of 0xff after them add
    // nothing. Statuses that are missing or outside their range, such as -7 and 99, must not make
    // a printer look busy or down, so they map as idle and running do.
    const MappingCase cases[] = {
        {"an empty string", idle_with(""), 0x90, {}},
        {"no error state at all", SnmpPrinterValues{3, std::nullopt, 2}, 0x90, {}},
        {"one octet: bits 0-7 only", idle_with(error_bits({5}, 1)), 0x98, {{"media-jam", error}}},
        {"one octet cannot hold bit 13", idle_with(std::string(1, '\0')), 0x90, {}},
        {"bit 15, not defined", idle_with(error_bits({15})), 0x90, {}},
        {"extra octets are passed over",
         idle_with(error_bits({1}, 2) + std::string(30, '\xff')),
         0xB0,
         {{"media-empty", error}}},
        {"nothing but the printer's status",
         SnmpPrinterValues{4, std::nullopt, std::nullopt},
         0x10,
         {}},
        {"out-of-range statuses", SnmpPrinterValues{-7, error_bits({}), 99}, 0x90, {}},
    };
    for (const MappingCase& c : cases) expect_mapping(c);
}

// ---------------------------------------------------------------- picking the values out

VarBind integer(pr::Oid name, std::int64_t value) {
    VarBind vb{std::move(name), {}};
    // The type tells which field holds the value, and the other fields keep their defaults. The
    // helpers below work in the same way, one for each kind of value that the tests need.
    vb.value.type = SnmpValue::Type::integer;
    vb.value.integer = value;
    return vb;
}
// Also used to put text where a number or an object identifier belongs, so that the type check is
// tested and not just the name.
VarBind octets(pr::Oid name, std::string value) {
    VarBind vb{std::move(name), {}};
    vb.value.type = SnmpValue::Type::octets;
    vb.value.octets = std::move(value);
    return vb;
}
VarBind object_id(pr::Oid name, pr::Oid value) {
    VarBind vb{std::move(name), {}};
    vb.value.type = SnmpValue::Type::object_id;
    vb.value.object_id = std::move(value);
    return vb;
}
// Sets the type without a value, for answers such as noSuchInstance that carry none.
VarBind typed(pr::Oid name, SnmpValue::Type type) {
    VarBind vb{std::move(name), {}};
    vb.value.type = type;
    return vb;
}

// The result is the device index taken from the row's name, which the later requests for status
// and errors depend on. A wrong pick here would show another device's state as the printer's.
TEST(SnmpValues, ThePrintersRowIsTheFirstOfTypePrinter) {
    using pr::column_row;
    // Differs from hrDevicePrinter in its last arc alone, 3 instead of 5, so a comparison that
    // stopped short would take it for a printer.
    const pr::Oid other_type{1, 3, 6, 1, 2, 1, 25, 3, 1, 3};  // hrDeviceNetwork
    // One arc longer than a row of the column, though its beginning is right and its value will
    // say printer. It must not count as device 2.
    pr::Oid deeper = column_row(pr::hr::device_type, 2);
    deeper.push_back(1);
    struct Case {
        const char* what;
        std::vector<VarBind> rows;
        // Empty when no row qualifies, which is a normal result and not an error.
        std::optional<std::uint32_t> index;
    };
    // Rows 1, 7 and 9 with a network card first give 7: the index in the name, not the position in
    // the list. In the case of wrong types and columns, each row misses by one thing: text, an
    // integer, another column, an arc too many, or no value. In the last case, row 1 holds
    // hrDevicePrinter with an arc added, so the value must be equal and not just begin alike; row
    // 3 is taken.
    const Case cases[] = {
        {"no rows", {}, std::nullopt},
        {"printer first",
         {object_id(column_row(pr::hr::device_type, 1), pr::hr::device_printer)},
         1},
        {"after a network card, before a second printer",
         {object_id(column_row(pr::hr::device_type, 1), other_type),
          object_id(column_row(pr::hr::device_type, 7), pr::hr::device_printer),
          object_id(column_row(pr::hr::device_type, 9), pr::hr::device_printer)},
         7},
        {"no printer among the devices",
         {object_id(column_row(pr::hr::device_type, 1), other_type)},
         std::nullopt},
        {"a printer value of the wrong type or in another column",
         {octets(column_row(pr::hr::device_type, 1), "1.3.6.1.2.1.25.3.1.5"),
          integer(column_row(pr::hr::device_type, 2), 5),
          object_id(column_row(pr::hr::device_status, 3), pr::hr::device_printer),
          object_id(deeper, pr::hr::device_printer),
          typed(column_row(pr::hr::device_type, 4), SnmpValue::Type::no_such_instance)},
         std::nullopt},
        {"a type that merely starts like hrDevicePrinter",
         {object_id(column_row(pr::hr::device_type, 1), column_row(pr::hr::device_printer, 1)),
          object_id(column_row(pr::hr::device_type, 3), pr::hr::device_printer)},
         3},
    };
    for (const Case& c : cases) EXPECT_EQ(pr::first_printer_index(c.rows), c.index) << c.what;
}

// An answer counts when its full name, row included, and its type are both right. Whatever fails
// that leaves its field empty, as if it had not been asked for.
TEST(SnmpValues, OnlyTheRightRowWithTheRightTypeCounts) {
    using pr::column_row;
    // All three names are for device 4, the index given to printer_values below. The two must stay
    // the same, or every case would come out empty.
    const auto status = column_row(pr::hr::printer_status, 4);
    const auto errors = column_row(pr::hr::detected_errors, 4);
    const auto device = column_row(pr::hr::device_status, 4);
    struct Case {
        const char* what;
        std::vector<VarBind> answers;
        SnmpPrinterValues want;
    };
    // An error string of no octets is kept as "" and not turned into an empty optional, since the
    // printer did answer. Rows 5 and 3 lie on either side of row 4, and neither may leak into it.
    const Case cases[] = {
        {"all three",
         {integer(status, 4), octets(errors, "\x40"), integer(device, 5)},
         {4, "\x40", 5}},
        {"in any order", {integer(device, 3), integer(status, 3), octets(errors, "")}, {3, "", 3}},
        {"wrong types",
         {octets(status, "4"), integer(errors, 64), object_id(device, {1, 3})},
         {std::nullopt, std::nullopt, std::nullopt}},
        {"objects the agent lacks",
         {typed(status, SnmpValue::Type::no_such_object),
          typed(errors, SnmpValue::Type::no_such_instance),
          typed(device, SnmpValue::Type::end_of_view)},
         {std::nullopt, std::nullopt, std::nullopt}},
        {"another printer's rows",
         {integer(column_row(pr::hr::printer_status, 5), 4),
          octets(column_row(pr::hr::detected_errors, 3), "\xff")},
         {std::nullopt, std::nullopt, std::nullopt}},
        {"garbage types", {typed(status, SnmpValue::Type::other)}, {}},
    };
    for (const Case& c : cases) {
        const SnmpPrinterValues got = pr::printer_values(4, c.answers);
        // Field by field, so that the output shows which of the three values went wrong.
        EXPECT_EQ(got.printer_status, c.want.printer_status) << c.what;
        EXPECT_EQ(got.detected_errors, c.want.detected_errors) << c.what;
        EXPECT_EQ(got.device_status, c.want.device_status) << c.what;
    }
}

// ---------------------------------------------------------------- the SPEC

TEST(SnmpSpec, GoodFormsGiveTheirTarget) {
    // What a SPEC is taken apart into, and the two strings put together again from those parts.
    struct Case {
        const char* spec;
        // Set when something stands before the @ and the version is not 3. Percent escapes are
        // decoded, so a%40b%3Ac becomes a@b:c, and a raw /, ? or # before the @ belongs to the
        // community and does not end the host part. Empty when there is no @.
        std::optional<std::string> community;
        // Takes the place of the community for version 3, so at most one of the two is set.
        std::optional<std::string> user;
        // Without the brackets that an IPv6 address needs in the SPEC: [::1] gives ::1.
        std::string host;
        // 161 when the SPEC names none.
        int port;
        pr::SnmpVersion version;
        std::string display;
        // The address in the form Net-SNMP takes. Another port needs the udp: prefix and the
        // number, and IPv6 has udp6: with brackets and port even on 161. The name my_printer, with
        // its underscore, is also given in full on the default port.
        std::string peername;
    };
    using V = pr::SnmpVersion;
    constexpr std::nullopt_t none = std::nullopt;
    // On the default port a plain name or address is given bare, so that
    // Net-SNMP reads its hosts/HOST.conf.
    const Case cases[] = {
        {"snmp://printer.lan", none, none, "printer.lan", 161, V::v2c, "snmp://printer.lan",
         "printer.lan"},
        {"SNMP://10.0.0.7/", none, none, "10.0.0.7", 161, V::v2c, "snmp://10.0.0.7", "10.0.0.7"},
        {"snmp://s3cret@10.0.0.7:1161", "s3cret", none, "10.0.0.7", 1161, V::v2c,
         "snmp://10.0.0.7:1161", "udp:10.0.0.7:1161"},
        {"snmp://pub@host?version=1", "pub", none, "host", 161, V::v1, "snmp://host?version=1",
         "host"},
        {"snmp://host:162?version=2c", none, none, "host", 162, V::v2c, "snmp://host:162",
         "udp:host:162"},
        {"snmp://my_printer", none, none, "my_printer", 161, V::v2c, "snmp://my_printer",
         "udp:my_printer:161"},
        {"snmp://[::1]:16100", none, none, "::1", 16100, V::v2c, "snmp://[::1]:16100",
         "udp6:[::1]:16100"},
        {"snmp://k@[fe80::1:2]", "k", none, "fe80::1:2", 161, V::v2c, "snmp://[fe80::1:2]",
         "udp6:[fe80::1:2]:161"},
        {"snmp://a%40b%3Ac@host", "a@b:c", none, "host", 161, V::v2c, "snmp://host", "host"},
        {"snmp://we/ird?#@host", "we/ird?#", none, "host", 161, V::v2c, "snmp://host", "host"},
        // SNMPv3: what comes before the @ is the user, never shown.
        {"snmp://host?version=3", none, none, "host", 161, V::v3, "snmp://host?version=3", "host"},
        {"snmp://ops%20team@10.0.0.7:1161?version=3", none, "ops team", "10.0.0.7", 1161, V::v3,
         "snmp://10.0.0.7:1161?version=3", "udp:10.0.0.7:1161"},
        {"snmp://monitor@[::1]?version=3", none, "monitor", "::1", 161, V::v3,
         "snmp://[::1]?version=3", "udp6:[::1]:161"},
    };
    for (const Case& c : cases) {
        std::string why;
        const auto t = pr::parse_snmp_spec(c.spec, why);
        // ASSERT, because the lines below read through t. A SPEC that fails to parse therefore
        // ends the test, and the rows after it are not tried.
        ASSERT_TRUE(t) << c.spec << ": " << why;
        EXPECT_EQ(t->community, c.community) << c.spec;
        EXPECT_EQ(t->user, c.user) << c.spec;
        EXPECT_EQ(t->host, c.host) << c.spec;
        EXPECT_EQ(t->port, c.port) << c.spec;
        EXPECT_EQ(t->version, c.version) << c.spec;
        EXPECT_EQ(t->display(), c.display) << c.spec;
        EXPECT_EQ(t->peername(), c.peername) << c.spec;
    }
}

// Each refusal has to name its reason, and that sentence may reach a user or a log, so it must not
// quote the part before the @.
TEST(SnmpSpec, BadFormsAreRefusedWithoutShowingTheCommunity) {
    struct Case {
        std::string spec;
        // A piece of the sentence that tells this reason from the others; the rest of the wording
        // is free to change.
        const char* says;
    };
    // Distinctive enough not to turn up in a sentence by chance. The check below looks for its
    // first part alone, so a community that is cut short is found too.
    const std::string secret = "Xyzzy-secret";
    // Several rows sit just outside a limit: 256 bytes of community against 255, 33 of user
    // against 32, and ports 0 and 65536 around 1 to 65535. An @ with nothing before it is refused,
    // not read as no community. An IPv6 address without brackets ends at its first colon, so ::1
    // leaves an empty host. A ? with nothing after it is refused, as is anything beyond the
    // version.
    const Case cases[] = {
        {"ipp://host", "snmp://[COMMUNITY@]HOST"},
        {"snmp:/host", "snmp://[COMMUNITY@]HOST"},
        {"snmp://", "needs a host"},
        {"snmp://" + secret + "@", "needs a host"},
        {"snmp://" + secret + "@:161", "needs a host"},
        {"snmp://@host", "community"},
        {"snmp://" + secret + "%4@host", "% not followed by two hex digits"},
        {"snmp://" + std::string(256, 'c') + "@host", "longer than 255"},
        {"snmp://" + secret + "@host:", "needs a port"},
        {"snmp://" + secret + "@host:0", "from 1 to 65535"},
        {"snmp://" + secret + "@host:65536", "from 1 to 65535"},
        {"snmp://" + secret + "@host:16x", "from 1 to 65535"},
        {"snmp://" + secret + "@host:-1", "from 1 to 65535"},
        {"snmp://" + secret + "@ho st", "neither a name nor an address"},
        {"snmp://" + secret + "@::1", "needs a host"},
        {"snmp://" + secret + "@host!", "neither a name nor an address"},
        {"snmp://" + secret + "@[::1", "closing ]"},
        {"snmp://" + secret + "@[]", "not IPv6"},
        {"snmp://" + secret + "@[host]", "not IPv6"},
        {"snmp://" + secret + "@[::1]x", ":PORT or nothing"},
        {"snmp://" + secret + "@[::1]:", "needs a port"},
        {"snmp://" + secret + "@host/queue", "no path"},
        {"snmp://" + secret + "@host#x", "#fragment"},
        {"snmp://" + secret + "@host?version=4", "?version=3"},
        {"snmp://@host?version=3", "user of an snmp:// printer is empty"},
        {"snmp://" + secret + "%zz@host?version=3", "user of an snmp:// printer has a %"},
        {"snmp://" + std::string(33, 'u') + "@host?version=3", "longer than 32 bytes"},
        {"snmp://" + secret + "@host?", "?version=1"},
        {"snmp://" + secret + "@host?version=1&x", "?version=1"},
    };
    for (const Case& c : cases) {
        // Fresh for each row, so that a sentence left from the row before cannot satisfy the
        // checks.
        std::string why;
        EXPECT_FALSE(pr::parse_snmp_spec(c.spec, why)) << c.spec;
        EXPECT_NE(why.find(c.says), std::string::npos) << c.spec << ": " << why;
        // Checked for every row, though it can fail only where the SPEC contains the secret.
        EXPECT_EQ(why.find("Xyzzy"), std::string::npos) << c.spec << ": " << why;
    }
}

}  // namespace
