// SPDX-License-Identifier: MIT
// The snmp:// SPEC and the Host Resources MIB's printer values as a status
// byte and state words. No SNMP library here: the fuzz harness and the
// tables of the tests run this without one.
#include "host/printers/snmp_status.h"

#include <algorithm>
#include <cctype>

#include "host/common/status_byte.h"

namespace host::printers {

// ---------------------------------------------------------------- the SPEC

namespace {

constexpr std::string_view scheme = "snmp://";
// An SNMP community is an octet string; agents take at most 255 octets.
constexpr std::size_t max_community = 255;
constexpr std::size_t max_user = 32;
// The longest host name DNS allows in its written form.
constexpr std::size_t max_host = 253;

// Gives 0 to 15, or -1 for a character that is no hex digit, so callers test for a negative
// result.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Null when a % lacks its two hex digits. A + stays a +, and a decoded byte may have any value,
// zero included.
std::optional<std::string> percent_decoded(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '%') {
            out += s[i];
            continue;
        }
        // The bounds are tested before each read, so a % at the very end, or with one character
        // after it, gives -1 and is refused like a wrong digit.
        const int high = i + 1 < s.size() ? hex_digit(s[i + 1]) : -1;
        const int low = i + 2 < s.size() ? hex_digit(s[i + 2]) : -1;
        if (high < 0 || low < 0) return std::nullopt;
        // For %2F, high is 2 and low is 15: 2 * 16 + 15 = 47, the slash.
        out += static_cast<char>(high * 16 + low);
        // Skips the two digits; the loop's own step passes the %.
        i += 2;
    }
    return out;
}

// The cast matters: isalnum is undefined for a negative char, which a byte above 127 can be.
bool host_name_char(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_';
}

// The dot admits forms that end in an IPv4 address, such as ::ffff:10.0.0.5. A zone such as %eth0
// does not pass.
bool ipv6_char(char c) {
    return std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.';
}

// Always returns false, so that a check in parse_address can set its message and leave in one
// statement.
bool fail(std::string& error, std::string text) {
    error = std::move(text);
    return false;
}

// Host, port and options: everything after the community.
bool parse_address(std::string_view rest, SnmpTarget& target, std::string& error) {
    // Parts are cut from the end of the text inwards: options, then the slash, then the port. An
    // unset query means no ? at all; a bare ? gives an empty query, which is refused below.
    std::optional<std::string_view> query;
    if (const std::size_t q = rest.find('?'); q != std::string_view::npos) {
        query = rest.substr(q + 1);
        rest = rest.substr(0, q);
    }
    if (rest.find('#') != std::string_view::npos)
        return fail(error, "an snmp:// printer takes no #fragment.");
    // A trailing slash is the empty path; nothing may follow it.
    if (const std::size_t slash = rest.find('/'); slash != std::string_view::npos) {
        // In "printer/" the slash is at 7 and the size is 8, so it passes; "printer/x" has size 9
        // and fails.
        if (slash + 1 != rest.size())
            return fail(error, "an snmp:// printer takes no path after the host.");
        rest = rest.substr(0, slash);
    }

    // Stays empty when the address names no port, and target.port then keeps its default.
    std::string_view port;
    if (!rest.empty() && rest.front() == '[') {
        const std::size_t close = rest.find(']');
        if (close == std::string_view::npos)
            return fail(error, "the IPv6 address of an snmp:// printer lacks its closing ].");
        const std::string_view address = rest.substr(1, close - 1);
        // Requiring a colon keeps an IPv4 address or a name out of the brackets. Only the
        // characters are checked here, not how the groups are arranged.
        if (address.empty() || address.find(':') == std::string_view::npos ||
            !std::all_of(address.begin(), address.end(), ipv6_char))
            return fail(error, "the address in brackets of an snmp:// printer is not IPv6.");
        target.host = std::string(address);
        target.ipv6 = true;
        // What is left is empty or must begin with the port's colon.
        rest = rest.substr(close + 1);
        if (!rest.empty() && rest.front() != ':')
            return fail(error,
                        "after the ] of an snmp:// printer's address comes :PORT or "
                        "nothing.");
        if (!rest.empty()) port = rest.substr(1);
        // A size of 1 is the colon alone. Without this test the empty port would pass for one left
        // out.
        if (rest.size() == 1) return fail(error, "the : of an snmp:// printer needs a port.");
    } else {
        const std::size_t colon = rest.find(':');
        // Without a colon, find gives npos and substr takes the whole rest. An IPv6 address
        // without brackets splits at its first colon: fe80::1 gives the name fe80 and the port
        // ":1", which the digit check refuses.
        const std::string_view name = rest.substr(0, colon);
        if (name.empty())
            return fail(error, "an snmp:// printer needs a host, for example snmp://printer.lan.");
        if (name.size() > max_host || !std::all_of(name.begin(), name.end(), host_name_char))
            return fail(error,
                        "the host of an snmp:// printer is neither a name nor an address "
                        "(an IPv6 address goes in brackets).");
        target.host = std::string(name);
        if (colon != std::string_view::npos) {
            port = rest.substr(colon + 1);
            if (port.empty()) return fail(error, "the : of an snmp:// printer needs a port.");
        }
    }

    if (!port.empty()) {
        long value = 0;
        // Leading zeros count towards the five characters: 00161 is read as 161, while 000161 is
        // refused. Signs and spaces are refused as well.
        const bool digits = port.size() <= 5 && std::all_of(port.begin(), port.end(), [](char c) {
                                return c >= '0' && c <= '9';
                            });
        for (char c : port) value = value * 10 + (c - '0');
        // Five digits reach 99999, so the upper bound is still needed; 0 is refused too.
        if (!digits || value < 1 || value > 65535)
            return fail(error, "the port of an snmp:// printer is a number from 1 to 65535.");
        target.port = static_cast<int>(value);
    }

    if (query) {
        // The whole query must match exactly, in lower case, so a second option or a trailing & is
        // refused. With no query, target.version keeps its default.
        if (*query == "version=1")
            target.version = SnmpVersion::v1;
        else if (*query == "version=2c")
            target.version = SnmpVersion::v2c;
        else if (*query == "version=3")
            target.version = SnmpVersion::v3;
        else
            return fail(error,
                        "an snmp:// printer takes no option but ?version=1, ?version=2c or "
                        "?version=3.");
    }
    return true;
}

}  // namespace

// The address as text to show: it leaves out the community and the user, as well as port 161 and
// version 2c. An IPv6 host gets its brackets back, so that its colons are not taken for the
// port's.
std::string SnmpTarget::display() const {
    std::string s(scheme);
    s += ipv6 ? "[" + host + "]" : host;
    if (port != 161) s += ":" + std::to_string(port);
    if (version == SnmpVersion::v1) s += "?version=1";
    if (version == SnmpVersion::v3) s += "?version=3";
    return s;
}

// The name to give Net-SNMP. A plain host on port 161 goes bare; anything else names transport and
// port, such as udp6:[fe80::1]:161 or udp:printer.lan:9161.
std::string SnmpTarget::peername() const {
    // Net-SNMP looks for a host's file only when the whole peer name is of
    // letters, digits, '.' and '-'.
    const bool plain = std::all_of(host.begin(), host.end(), [](char c) {
        // Narrower than host_name_char, which also takes an underscore: print_srv parses as a host
        // but gets the udp: form.
        return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.';
    });
    if (!ipv6 && port == 161 && plain) return host;
    return (ipv6 ? "udp6:[" + host + "]" : "udp:" + host) + ":" + std::to_string(port);
}

// Null with one sentence in error when any part is refused. The messages never repeat the text
// given, which may hold a community.
std::optional<SnmpTarget> parse_snmp_spec(std::string_view spec, std::string& error) {
    const auto lower = [](char c) {
        return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    };
    if (spec.size() < scheme.size() || !std::equal(scheme.begin(), scheme.end(), spec.begin(),
                                                   [&](char a, char b) { return a == lower(b); })) {
        error =
            "an SNMP printer is snmp://[COMMUNITY@]HOST[:PORT][?version=1] or "
            "snmp://[USER@]HOST[:PORT]?version=3.";
        return std::nullopt;
    }
    std::string_view rest = spec.substr(scheme.size());
    SnmpTarget target;
    // Neither host, port nor options hold an @, so the last one ends the
    // community or user, whatever characters that has.
    std::optional<std::string_view> userinfo;
    // For a@b@printer, the part before the last @ is a@b and the host is printer.
    if (const std::size_t at = rest.rfind('@'); at != std::string_view::npos) {
        userinfo = rest.substr(0, at);
        rest = rest.substr(at + 1);
    }
    // Must come before the userinfo is looked at, since it sets the version that the next steps
    // depend on.
    if (!parse_address(rest, target, error)) return std::nullopt;
    if (!userinfo) return target;

    const bool v3 = target.version == SnmpVersion::v3;
    const std::string_view what = v3 ? "user" : "community";
    // Decoding comes after the split, so an encoded %40 cannot end the userinfo. The length limit
    // below therefore counts decoded bytes: %41 is one, not three.
    auto decoded = percent_decoded(*userinfo);
    if (!decoded) {
        error = "the " + std::string(what) +
                " of an snmp:// printer has a % not followed by two hex digits.";
        return std::nullopt;
    }
    // An @ with nothing before it ends here; an address without an @ has already returned with the
    // defaults.
    if (decoded->empty()) {
        error = "the " + std::string(what) +
                " of an snmp:// printer is empty (leave out the @ for the default).";
        return std::nullopt;
    }
    // An SNMPv3 user (an SnmpAdminString securityName) has at most 32 bytes.
    if (decoded->size() > (v3 ? max_user : max_community)) {
        error = v3 ? "the user of an snmp:// printer is longer than 32 bytes."
                   : "the community of an snmp:// printer is longer than 255 bytes.";
        return std::nullopt;
    }
    (v3 ? target.user : target.community) = std::move(*decoded);
    return target;
}

// ---------------------------------------------------------------- the answers

Oid column_row(const Oid& column, std::uint32_t index) {
    // Appends to a copy, so the column's own Oid stays usable for other rows.
    Oid oid = column;
    oid.push_back(index);
    return oid;
}

namespace {

// True only for a name exactly one number longer than the column and beginning with it. Deeper
// names and the column itself do not count, so the last number is the row's index.
bool is_row_of(const Oid& name, const Oid& column) {
    return name.size() == column.size() + 1 &&
           std::equal(column.begin(), column.end(), name.begin());
}

}  // namespace

// The first row whose type is a printer wins, in the order given; later printers are ignored. Null
// when no row matches.
std::optional<std::uint32_t> first_printer_index(std::span<const VarBind> device_types) {
    for (const VarBind& vb : device_types)
        if (is_row_of(vb.name, hr::device_type) && vb.value.type == SnmpValue::Type::object_id &&
            vb.value.object_id == hr::device_printer)
            return vb.name.back();
    return std::nullopt;
}

// Answers are matched by name, not by position, so missing, extra or reordered ones do no harm. If
// a name comes twice, the last value of the right type stays.
SnmpPrinterValues printer_values(std::uint32_t index, std::span<const VarBind> answers) {
    SnmpPrinterValues v;
    const Oid printer_status = column_row(hr::printer_status, index);
    const Oid detected_errors = column_row(hr::detected_errors, index);
    const Oid device_status = column_row(hr::device_status, index);
    for (const VarBind& vb : answers) {
        // A value of another type, such as no_such_instance, is passed over and its field stays as
        // it was.
        const bool integer = vb.value.type == SnmpValue::Type::integer;
        if (vb.name == printer_status && integer)
            v.printer_status = vb.value.integer;
        else if (vb.name == device_status && integer)
            v.device_status = vb.value.integer;
        else if (vb.name == detected_errors && vb.value.type == SnmpValue::Type::octets)
            v.detected_errors = vb.value.octets;
    }
    return v;
}

namespace {

// hrPrinterDetectedErrorState's bits: what each does to the byte, and its
// word. Bits past 14 are not defined; an agent's extra octets are ignored.
enum class ErrorEffect { none, paper_out, io_error, offline };
// One row of the table below. Two bits may share a keyword, as 1 and 13 do with media-empty.
struct ErrorBit {
    int bit;
    ErrorEffect effect;
    std::string_view keyword;
    Severity severity;
};
// clang-format off
constexpr ErrorBit error_bits[] = {
    {0,  ErrorEffect::none,      "media-low",                      Severity::warning},
    {1,  ErrorEffect::paper_out, "media-empty",                    Severity::error},
    {2,  ErrorEffect::none,      "toner-low",                      Severity::warning},
    {3,  ErrorEffect::io_error,  "toner-empty",                    Severity::error},
    {4,  ErrorEffect::io_error,  "door-open",                      Severity::error},
    {5,  ErrorEffect::io_error,  "media-jam",                      Severity::error},
    {6,  ErrorEffect::offline,   "offline",                        Severity::warning},
    {7,  ErrorEffect::io_error,  "service-requested",              Severity::error},
    {8,  ErrorEffect::io_error,  "input-tray-missing",             Severity::error},
    {9,  ErrorEffect::io_error,  "output-tray-missing",            Severity::error},
    {10, ErrorEffect::io_error,  "marker-supply-missing",          Severity::error},
    {11, ErrorEffect::none,      "output-area-almost-full",        Severity::warning},
    {12, ErrorEffect::io_error,  "output-area-full",               Severity::error},
    {13, ErrorEffect::paper_out, "media-empty",                    Severity::error},
    {14, ErrorEffect::none,      "overdue-preventive-maintenance", Severity::warning},
};
// clang-format on

// hrPrinterStatus and hrDeviceStatus values.
constexpr std::int64_t printer_printing = 4, printer_warmup = 5;
// Values of hrDeviceStatus not named here change neither the byte nor the words.
constexpr std::int64_t device_warning = 3, device_testing = 4, device_down = 5;

// Bit 0 is the high bit of the first octet; a string too short for a bit
// leaves it clear.
bool bit_set(const std::string& octets, int bit) {
    // Bit 9 is in octet 1 (9 / 8), under the mask 0x80 >> 1 = 0x40.
    const std::size_t octet = static_cast<std::size_t>(bit / 8);
    return octet < octets.size() &&
           (static_cast<unsigned char>(octets[octet]) & (0x80u >> (bit % 8))) != 0;
}

// Keeps each keyword once: with bits 1 and 13 both set, media-empty appears a single time. The
// severity given first stays.
void add_word(StateWords& words, std::string_view keyword, Severity severity) {
    const auto same = [&](const StateWord& w) { return w.keyword == keyword; };
    if (std::none_of(words.begin(), words.end(), same))
        words.push_back({std::string(keyword), severity});
}

}  // namespace

// Null values mean the agent gave no answer: the time-out status, with no words. Otherwise the
// byte starts as ready and each value adds or clears bits.
SnmpStatus snmp_printer_status(const std::optional<SnmpPrinterValues>& values) {
    if (!values) return {st_timeout, {}};
    SnmpStatus s{st_ready, {}};
    if (values->detected_errors) {
        // An octet of 0x42 has bits 1 and 6 set: paper-out is raised, selected is cleared, and the
        // words are media-empty and offline, in table order.
        for (const ErrorBit& b : error_bits) {
            if (!bit_set(*values->detected_errors, b.bit)) continue;
            switch (b.effect) {
            case ErrorEffect::none: break;
            case ErrorEffect::paper_out: s.status |= st_paper_out; break;
            case ErrorEffect::io_error: s.status |= st_io_error; break;
            // Offline takes away a bit of the ready byte instead of adding an error. The cast
            // brings the complement, computed as an int, back to a byte.
            case ErrorEffect::offline: s.status &= static_cast<std::uint8_t>(~st_selected); break;
            }
            add_word(s.words, b.keyword, b.severity);
        }
    }
    // Warming up counts as busy just as printing does. Only the not-busy bit changes, so errors
    // found above stay.
    if (values->printer_status == printer_printing || values->printer_status == printer_warmup)
        s.status &= static_cast<std::uint8_t>(~st_not_busy);
    if (const auto device = values->device_status) {
        // Raises the I/O error even when no error bit was set, so a device that is down does not
        // look ready.
        if (*device == device_down) {
            s.status |= st_io_error;
            add_word(s.words, "device-down", Severity::error);
        } else if (*device == device_warning || *device == device_testing) {
            // Testing (4) makes the printer busy and adds the warning word; warning (3) adds only
            // the word and leaves the byte alone.
            if (*device == device_testing) s.status &= static_cast<std::uint8_t>(~st_not_busy);
            add_word(s.words, "device-warning", Severity::warning);
        }
    }
    return s;
}

}  // namespace host::printers
