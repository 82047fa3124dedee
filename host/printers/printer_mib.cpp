// SPDX-License-Identifier: MIT
// The Printer MIB's rows as supplies, state words, a message, a page count
// and a model. No SNMP library here: the fuzz harness and the tables of the
// tests run this without one.
#include "host/printers/printer_mib.h"

#include <algorithm>
#include <limits>
#include <map>
#include <vector>

#include "host/common/utf8.h"
#include "host/printers/supplies.h"

namespace host::printers {

namespace {

// ---------------------------------------------------------------- text

void append_utf8(std::string& out, char32_t cp) {
    // Encodes one code point, lead byte first, six bits in each byte after it: 0x20AC takes the
    // three-byte branch and becomes E2 82 AC. Nothing here rejects surrogates or values above
    // 0x10FFFF, so callers must replace them first.
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

constexpr char32_t replacement = 0xFFFD;

// Valid sequences are copied byte for byte instead of being decoded and encoded again; only bytes
// that start no sequence are changed.
std::string from_utf8(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t n = utf8_sequence_length(s, i);
        // A length of 0 must still move i on, or the loop would not end. Skipping one byte only
        // lets a good character right after a bad byte survive.
        if (n == 0) {
            append_utf8(out, replacement);
            ++i;
        } else {
            out.append(s.substr(i, n));
            i += n;
        }
    }
    return out;
}

// windows-1252's 0x80-0x9F; 0 where it has no character.
constexpr char32_t cp1252_high[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

// How bytes from 0x80 up are read; below 0x80 the three sets agree.
enum class Single { ascii, latin1, cp1252 };

std::string from_single_byte(std::string_view s, Single set) {
    std::string out;
    for (const char c : s) {
        // Plain char may be signed, and a byte such as 0xE9 would then widen to a huge code point;
        // the cast keeps it within 0-255.
        const auto byte = static_cast<unsigned char>(c);
        // Right as it stands for ISO-8859-1, whose byte values are the code points: 0xE9 is
        // U+00E9. The two tests below override it for the other sets.
        char32_t cp = byte;
        if (byte >= 0x80 && set == Single::ascii) cp = replacement;
        // Only 0x80-0x9F differ from ISO-8859-1. Byte 0x80 reads entry 0 and gives U+20AC; byte
        // 0x81 finds a 0 entry and gives the replacement character.
        if (byte >= 0x80 && byte < 0xA0 && set == Single::cp1252)
            cp = cp1252_high[byte - 0x80] ? cp1252_high[byte - 0x80] : replacement;
        append_utf8(out, cp);
    }
    return out;
}

// big_endian unless a byte-order mark says otherwise (when bom is allowed);
// ucs2 takes no surrogate pairs.
std::string from_utf16(std::string_view s, bool big_endian, bool bom, bool ucs2) {
    std::size_t i = 0;
    if (bom && s.size() >= 2) {
        const auto a = static_cast<unsigned char>(s[0]), b = static_cast<unsigned char>(s[1]);
        // FE FF keeps or sets big-endian, FF FE sets little-endian. The mark is then skipped so
        // that it does not show up in the text; without one the caller's order stands.
        if ((a == 0xFE && b == 0xFF) || (a == 0xFF && b == 0xFE)) {
            big_endian = a == 0xFE;
            i = 2;
        }
    }
    // Reads the two bytes at at and at + 1, so each caller checks first that both exist. Bytes 20
    // AC are 0x20AC in big-endian order and 0xAC20 in little-endian.
    const auto unit = [&](std::size_t at) -> char32_t {
        const auto a = static_cast<unsigned char>(s[at]), b = static_cast<unsigned char>(s[at + 1]);
        return big_endian ? char32_t(a << 8 | b) : char32_t(b << 8 | a);
    };
    std::string out;
    // Written as i + 1 < size, since size - 1 would wrap around for an empty string.
    while (i + 1 < s.size()) {
        const char32_t u = unit(i);
        i += 2;
        // A high surrogate counts only with a low one right behind it: D83D DE00 gives 0x10000 +
        // (0x3D << 10) + 0x200 = 0x1F600. If the next unit is no low surrogate, i stays put and
        // that unit is read in its own right on the next round.
        if (u >= 0xD800 && u <= 0xDBFF && !ucs2 && i + 1 < s.size()) {
            const char32_t low = unit(i);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
                i += 2;
                continue;
            }
        }
        // Lone surrogates end up here, as valid UTF-8 cannot hold them. For UCS-2 both halves of a
        // pair do, giving two replacement characters.
        append_utf8(out, u >= 0xD800 && u <= 0xDFFF ? replacement : u);
    }
    if (i < s.size()) append_utf8(out, replacement);  // half a unit at the end
    return out;
}

// ---------------------------------------------------------------- codes

// prtMarkerSuppliesTypeTC (RFC 3805 and IANA-PRINTER-MIB), from 1.
constexpr std::string_view supply_types[] = {
    "other",
    "unknown",
    "toner",
    "waste-toner",
    "ink",
    "ink-cartridge",
    "ink-ribbon",
    "waste-ink",
    "opc",
    "developer",
    "fuser-oil",
    "solid-wax",
    "ribbon-wax",
    "waste-wax",
    "fuser",
    "corona-wire",
    "fuser-oil-wick",
    "cleaner-unit",
    "fuser-cleaning-pad",
    "transfer-unit",
    "toner-cartridge",
    "fuser-oiler",
    "water",
    "waste-water",
    "glue-water-additive",
    "waste-paper",
    "binding-supply",
    "banding-supply",
    "stitching-wire",
    "shrink-wrap",
    "paper-wrap",
    "staples",
    "inserts",
    "covers",
};

struct AlertName {
    std::int64_t code;
    std::string_view keyword;
};
// prtAlertCodeTC. IPP's word where RFC 8011 has one for the same state,
// the RFC 3805 name hyphenated for the rest.
constexpr AlertName alert_names[] = {
    {1, "other"},
    {2, "other"},
    {3, "cover-open"},
    {4, "cover-closed"},
    {5, "interlock-open"},
    {6, "interlock-closed"},
    {7, "configuration-change"},
    {8, "media-jam"},
    {9, "subunit-missing"},
    {10, "subunit-life-almost-over"},
    {11, "subunit-life-over"},
    {12, "subunit-almost-empty"},
    {13, "subunit-empty"},
    {14, "subunit-almost-full"},
    {15, "subunit-full"},
    {16, "subunit-near-limit"},
    {17, "subunit-at-limit"},
    {18, "subunit-opened"},
    {19, "subunit-closed"},
    {20, "subunit-turned-on"},
    {21, "subunit-turned-off"},
    {22, "subunit-offline"},
    {23, "subunit-power-saver"},
    {24, "subunit-warming-up"},
    {25, "subunit-added"},
    {26, "subunit-removed"},
    {27, "subunit-resource-added"},
    {28, "subunit-resource-removed"},
    {29, "subunit-recoverable-failure"},
    {30, "subunit-unrecoverable-failure"},
    {31, "subunit-recoverable-storage-error"},
    {32, "subunit-unrecoverable-storage-error"},
    {33, "subunit-motor-failure"},
    {34, "subunit-memory-exhausted"},
    {35, "subunit-under-temperature"},
    {36, "subunit-over-temperature"},
    {37, "subunit-timing-failure"},
    {38, "subunit-thermistor-failure"},
    {501, "door-open"},
    {502, "door-closed"},
    {503, "power-up"},
    {504, "power-down"},
    {505, "printer-nms-reset"},
    {506, "printer-manual-reset"},
    {507, "printer-ready-to-print"},
    {801, "input-tray-missing"},
    {802, "input-media-size-change"},
    {803, "input-media-weight-change"},
    {804, "input-media-type-change"},
    {805, "input-media-color-change"},
    {806, "input-media-form-parts-change"},
    {807, "media-low"},
    {808, "media-empty"},
    {809, "media-needed"},
    {810, "input-manual-input-request"},
    {811, "input-tray-position-failure"},
    {812, "input-tray-elevation-failure"},
    {813, "input-cannot-feed-size-selected"},
    {901, "output-tray-missing"},
    {902, "output-area-almost-full"},
    {903, "output-area-full"},
    {904, "output-mailbox-select-failure"},
    {1001, "fuser-under-temp"},
    {1002, "fuser-over-temp"},
    {1003, "marker-fuser-timing-failure"},
    {1004, "marker-fuser-thermistor-failure"},
    {1005, "marker-adjusting-print-quality"},
    {1101, "toner-empty"},
    {1102, "marker-supply-empty"},  // markerInkEmpty
    {1103, "marker-supply-empty"},  // markerPrintRibbonEmpty
    {1104, "toner-low"},
    {1105, "marker-supply-low"},  // markerInkAlmostEmpty
    {1106, "marker-supply-low"},  // markerPrintRibbonAlmostEmpty
    {1107, "marker-waste-almost-full"},
    {1108, "marker-waste-almost-full"},
    {1109, "marker-waste-full"},
    {1110, "marker-waste-full"},
    {1111, "opc-near-eol"},
    {1112, "opc-life-over"},
    {1113, "developer-low"},
    {1114, "developer-empty"},
    {1115, "marker-supply-missing"},  // markerTonerCartridgeMissing, as the HR bit says it
    {1301, "media-path-media-tray-missing"},
    {1302, "media-path-media-tray-almost-full"},
    {1303, "media-path-media-tray-full"},
    {1304, "media-path-cannot-duplex-media-selected"},
    {1501, "interpreter-memory-increase"},
    {1502, "interpreter-memory-decrease"},
    {1503, "interpreter-cartridge-added"},
    {1504, "interpreter-cartridge-deleted"},
    {1505, "interpreter-resource-added"},
    {1506, "interpreter-resource-deleted"},
    {1507, "interpreter-resource-unavailable"},
    {1509, "interpreter-complex-page-encountered"},
    {1801, "alert-removal-of-binary-change-entry"},
};

// prtMarkerSuppliesClassTC, prtMarkerSuppliesSupplyUnitTC, prtMarkerCounterUnitTC
// and prtAlertSeverityLevelTC values.
constexpr std::int64_t class_consumed = 3, class_receptacle = 4;
// With this unit the level already is the percentage, and the capacity is not consulted.
constexpr std::int64_t unit_percent = 19;
constexpr std::int64_t counter_impressions = 7, counter_sheets = 8;
// These numbers do not rise with badness (critical is below warning), so they are compared for
// equality and mapped to Severity, whose order does.
constexpr std::int64_t severity_critical = 3, severity_warning = 4, severity_binary_change = 5;
// Levels and capacities below 0 (RFC 3805): -1 "other", -2 unknown, -3 "some
// remaining".
constexpr std::int64_t some_remaining = -3;

// More rows of a table than any printer has; the rest are passed over.
constexpr std::size_t max_alerts = 256;

// ---------------------------------------------------------------- rows

// One row of the printer's tables: the columns given, each as it came.
struct Row {
    // Keyed by the last number of the column's OID, for example 9 for supply_level. The pointers
    // borrow from the caller's rows, which must outlive this.
    std::map<std::size_t, const SnmpValue*> columns;
    // Null for a column the printer did not send. integer_of and octets_of accept null, so a
    // lookup can be passed straight to them.
    const SnmpValue* at(std::size_t column) const {
        const auto it = columns.find(column);
        return it == columns.end() ? nullptr : it->second;
    }
};
using Table = std::map<std::uint32_t, Row>;

// The integer of v, when it is one.
std::optional<std::int64_t> integer_of(const SnmpValue* v) {
    // Counters and plain integers are read alike; any other type counts as no value, just like a
    // missing column.
    if (v && (v->type == SnmpValue::Type::integer || v->type == SnmpValue::Type::counter))
        return v->integer;
    return std::nullopt;
}
const std::string* octets_of(const SnmpValue* v) {
    return v && v->type == SnmpValue::Type::octets ? &v->octets : nullptr;
}

bool starts_with(const Oid& name, const Oid& prefix) {
    // The length test comes first: std::equal runs over the whole prefix and would read past the
    // end of a shorter name.
    return name.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), name.begin());
}

// The rows the mapping reads, sorted out by table.
struct Tables {
    // Being ordered maps, these yield their rows by ascending index whatever order the rows
    // arrived in.
    Table supplies, colorants, alerts, markers, localizations;
    const SnmpValue* current_localization = nullptr;
    const SnmpValue* model = nullptr;
};

void add(Table& table, std::uint32_t index, std::size_t column, const SnmpValue& value,
         std::size_t max_rows) {
    auto row = table.find(index);
    if (row == table.end()) {
        // The limit stops new rows only; rows already present go on taking columns. Which rows are
        // kept thus depends on which indexes arrive first.
        if (table.size() >= max_rows) return;
        row = table.emplace(index, Row{}).first;
    }
    row->second.columns.emplace(column, &value);  // the first of a repeat counts
}

Tables sort_rows(std::uint32_t device, std::span<const VarBind> rows) {
    // Ties a column to the table it belongs to through a pointer to member, so that one loop can
    // fill all five tables. A new column needs an entry here, or its rows are passed over.
    struct Column {
        const Oid* oid;
        Table Tables::*table;
        std::size_t max_rows;
    };
    const Column columns[] = {
        {&prt::supply_colorant, &Tables::supplies, max_supplies},
        {&prt::supply_class, &Tables::supplies, max_supplies},
        {&prt::supply_type, &Tables::supplies, max_supplies},
        {&prt::supply_description, &Tables::supplies, max_supplies},
        {&prt::supply_unit, &Tables::supplies, max_supplies},
        {&prt::supply_max_capacity, &Tables::supplies, max_supplies},
        {&prt::supply_level, &Tables::supplies, max_supplies},
        {&prt::colorant_value, &Tables::colorants, max_supplies},
        {&prt::alert_severity, &Tables::alerts, max_alerts},
        {&prt::alert_code, &Tables::alerts, max_alerts},
        {&prt::alert_description, &Tables::alerts, max_alerts},
        {&prt::counter_unit, &Tables::markers, max_supplies},
        {&prt::life_count, &Tables::markers, max_supplies},
        {&prt::character_set, &Tables::localizations, max_supplies},
    };
    Tables t;
    const Oid localization_row = column_row(prt::current_localization, device);
    const Oid model_row = column_row(hr::device_descr, device);
    for (const VarBind& vb : rows) {
        // Single values of the device, matched by their whole name, so they are taken out before
        // the table columns are tried. The first one given wins here too.
        if (vb.name == localization_row) {
            if (!t.current_localization) t.current_localization = &vb.value;
            continue;
        }
        if (vb.name == model_row) {
            if (!t.model) t.model = &vb.value;
            continue;
        }
        for (const Column& c : columns) {
            // COLUMN.DEVICE.INDEX, nothing longer.
            if (vb.name.size() != c.oid->size() + 2 || !starts_with(vb.name, *c.oid) ||
                vb.name[c.oid->size()] != device)
                continue;
            // For supply_level, whose OID has 11 numbers, a name ending in 9.1.2 has 13: device 1
            // at position 11, row index 2 at the end, and column key 9.
            add(t.*c.table, vb.name.back(), c.oid->back(), vb.value, c.max_rows);
            break;
        }
    }
    return t;
}

std::optional<std::int64_t> character_set_of(const Tables& t) {
    // Takes two steps: the general table names a localization row, and that row holds the
    // character set. If either is missing the result is empty, and texts are then read as UTF-8.
    const auto index = integer_of(t.current_localization);
    // Checked before the cast to 32 bits, where 4294967297 would wrap to 1 and pick an unrelated
    // row.
    if (!index || *index < 0 || *index > std::numeric_limits<std::uint32_t>::max())
        return std::nullopt;
    const auto row = t.localizations.find(static_cast<std::uint32_t>(*index));
    if (row == t.localizations.end()) return std::nullopt;
    return integer_of(row->second.at(prt::character_set.back()));
}

std::string text_of(const SnmpValue* v, std::optional<std::int64_t> charset) {
    const std::string* octets = octets_of(v);
    // Decoding comes first, so printable_name is handed UTF-8 and not the printer's raw bytes. A
    // missing value or one that is not an octet string gives an empty text.
    return octets ? printable_name(utf8_from_charset(*octets, charset)) : std::string{};
}

Supply supply_of(const Row& row, const Tables& t, std::optional<std::int64_t> charset) {
    Supply s;
    const auto type = integer_of(row.at(prt::supply_type.back()));
    // Set before the class and the name, since both fall back on it.
    s.kind = type ? supply_type_keyword(*type) : "unknown";
    const auto cls = integer_of(row.at(prt::supply_class.back()));
    // An absent class equals neither constant and falls through to the kind: "waste-toner" becomes
    // a receptacle, "toner" a consumed supply.
    if (cls == class_receptacle)
        s.supply_class = SupplyClass::receptacle;
    else if (cls == class_consumed)
        s.supply_class = SupplyClass::consumed;
    else
        s.supply_class =
            s.kind.starts_with("waste-") ? SupplyClass::receptacle : SupplyClass::consumed;

    s.color = "none";
    const auto colorant = integer_of(row.at(prt::supply_colorant.back()));
    // Zero, negative or missing means no colorant row to look up, and the color stays "none". The
    // upper bound protects the cast, as in character_set_of.
    if (colorant && *colorant > 0 && *colorant <= std::numeric_limits<std::uint32_t>::max()) {
        const auto c = t.colorants.find(static_cast<std::uint32_t>(*colorant));
        if (c != t.colorants.end())
            s.color = colorant_name(text_of(c->second.at(prt::colorant_value.back()), charset));
    }

    s.name = text_of(row.at(prt::supply_description.back()), charset);
    // Builds a name from color and kind, so both must be set by now: black and toner give "black
    // toner", cyan with an unknown kind "cyan supply", and neither just "supply".
    if (s.name.empty()) {
        const std::string what = s.kind == "unknown" ? "supply" : s.kind;
        s.name = s.color == "none" ? what : s.color + " " + what;
    }

    const auto level = integer_of(row.at(prt::supply_level.back()));
    const auto max = integer_of(row.at(prt::supply_max_capacity.back()));
    const auto unit = integer_of(row.at(prt::supply_unit.back()));
    // There is something left but no figure for it, so the state is ok and level_percent stays
    // absent. Returning here keeps supply_state_at from judging the supply by the missing
    // percentage.
    if (level == some_remaining) {
        s.state = SupplyState::ok;
        return s;
    }
    // Other negative levels are codes, not amounts, and leave the percentage absent. A percent
    // level of 130 is cut to 100 before the narrowing cast; other units need a capacity above 0 to
    // be measured against.
    if (level && *level >= 0) {
        if (unit == unit_percent)
            s.level_percent = static_cast<int>(std::min<std::int64_t>(*level, 100));
        else if (max && *max > 0)
            s.level_percent = percent_of_capacity(*level, *max);
    }
    s.state = supply_state_at(s.supply_class, s.level_percent);
    return s;
}

void add_word(StateWords& words, std::string keyword, Severity severity) {
    // Different codes can share a word: 1102 and 1103 both give "marker-supply-empty". They merge
    // into one entry with the worse severity, which relies on the enumerators of Severity rising
    // from report to error. Once the list is full new words are dropped, but those in it can still
    // get worse.
    const auto same = std::find_if(words.begin(), words.end(),
                                   [&](const StateWord& w) { return w.keyword == keyword; });
    if (same != words.end())
        same->severity = std::max(same->severity, severity);
    else if (words.size() < max_state_words)
        words.push_back({std::move(keyword), severity});
}

}  // namespace

std::string utf8_from_charset(std::string_view octets, std::optional<std::int64_t> mib_enum) {
    // No set given counts as 106, which has no case of its own and so reaches the UTF-8 default
    // together with unlisted sets. Only 1015 looks for a byte-order mark.
    switch (mib_enum.value_or(106)) {
    case 3: return from_single_byte(octets, Single::ascii);
    case 4: return from_single_byte(octets, Single::latin1);
    case 1000: return from_utf16(octets, true, false, true);
    case 1013: return from_utf16(octets, true, false, false);
    case 1014: return from_utf16(octets, false, false, false);
    case 1015: return from_utf16(octets, true, true, false);
    case 2252: return from_single_byte(octets, Single::cp1252);
    default: return from_utf8(octets);
    }
}

std::string alert_keyword(std::int64_t code) {
    for (const AlertName& a : alert_names)
        if (a.code == code) return std::string(a.keyword);
    // Keeps a code without an entry visible: 1508 gives "alert-code-1508".
    return "alert-code-" + std::to_string(code);
}

std::string supply_type_keyword(std::int64_t type) {
    // Codes start at 1 and the array at 0, so 3 reads element 2, "toner". Adding names at the end
    // of the array widens the accepted range by itself.
    if (type < 1 || type > static_cast<std::int64_t>(std::size(supply_types))) return "unknown";
    return std::string(supply_types[type - 1]);
}

PrinterMibReport printer_mib_report(std::uint32_t device, std::span<const VarBind> rows) {
    // t points into rows and copies no values, so rows must stay alive until the report is built.
    // The character set is worked out next because the texts below depend on it.
    const Tables t = sort_rows(device, rows);
    const auto charset = character_set_of(t);
    PrinterMibReport r;

    for (const auto& [index, row] : t.supplies) r.supplies.push_back(supply_of(row, t, charset));

    std::vector<std::string> said;
    for (const auto& [index, row] : t.alerts) {
        const auto code = integer_of(row.at(prt::alert_code.back()));
        const auto level = integer_of(row.at(prt::alert_severity.back()));
        // A binary change event is a one-off (a cover was opened and shut):
        // there is no state to show.
        if (!code || level == severity_binary_change) continue;
        // An alert with a missing or other severity is still shown, at the mildest level.
        const Severity severity = level == severity_critical  ? Severity::error
                                  : level == severity_warning ? Severity::warning
                                                              : Severity::report;
        // Added before the text is looked at, so an alert whose description is empty, repeated or
        // too long still contributes its word.
        add_word(r.words, alert_keyword(*code), severity);
        const std::string text = text_of(row.at(prt::alert_description.back()), charset);
        if (text.empty() || std::find(said.begin(), said.end(), text) != said.end()) continue;
        // Counts the "; " separator too: with 500 bytes in the message, a text of 11 would make
        // 513 and is dropped, while a later one of 10 still fits at 512. That is why the loop goes
        // on instead of stopping.
        const std::size_t grown = r.message.size() + (r.message.empty() ? 0 : 2) + text.size();
        if (grown > max_alert_message) continue;
        if (!r.message.empty()) r.message += "; ";
        r.message += text;
        said.push_back(text);
    }

    for (const auto& [index, row] : t.markers) {
        const auto unit = integer_of(row.at(prt::counter_unit.back()));
        const auto count = integer_of(row.at(prt::life_count.back()));
        // The first marker with a usable count supplies the page count; markers are not added up.
        // One that counts in another unit or reports a negative number is passed over, which also
        // keeps the unsigned cast from turning -2 into a huge count.
        if ((unit == counter_impressions || unit == counter_sheets) && count && *count >= 0) {
            r.pages = static_cast<std::uint64_t>(*count);
            break;
        }
    }

    // hrDeviceDescr is a DisplayString: ASCII, which UTF-8 takes as it is.
    r.model = text_of(t.model, std::nullopt);
    return r;
}

}  // namespace host::printers
