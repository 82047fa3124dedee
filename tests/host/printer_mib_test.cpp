// SPDX-License-Identifier: MIT
// The Printer MIB's rows as the model has them: supplies with their levels,
// colours and names in the printer's character set, alerts as state words,
// pages by counter unit, the model.
#include "host/printers/printer_mib.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

// Readable failures: defined with the supply model's tests.
namespace host::printers {
void PrintTo(const StateWord& w, std::ostream* os);
void PrintTo(const Supply& s, std::ostream* os);
}  // namespace host::printers

namespace {

using namespace host::printers;

constexpr std::uint32_t device = 1;
constexpr auto consumed = SupplyClass::consumed;
constexpr auto receptacle = SupplyClass::receptacle;
constexpr std::optional<int> no_level;

VarBind integer(const Oid& column, std::uint32_t dev, std::uint32_t index, std::int64_t value) {
    VarBind vb{column_row(column_row(column, dev), index), {}};
    vb.value.type = SnmpValue::Type::integer;
    vb.value.integer = value;
    return vb;
}
VarBind octets(const Oid& column, std::uint32_t dev, std::uint32_t index, std::string value) {
    VarBind vb{column_row(column_row(column, dev), index), {}};
    vb.value.type = SnmpValue::Type::octets;
    vb.value.octets = std::move(value);
    return vb;
}

// One prtMarkerSuppliesTable row on the printer.
struct SupplyRow {
    std::uint32_t index;
    std::int64_t cls, type;
    std::string description;
    std::int64_t unit, max, level, colorant = 0;
};
void add_supply(std::vector<VarBind>& rows, const SupplyRow& s, std::uint32_t dev = device) {
    rows.push_back(integer(prt::supply_colorant, dev, s.index, s.colorant));
    rows.push_back(integer(prt::supply_class, dev, s.index, s.cls));
    rows.push_back(integer(prt::supply_type, dev, s.index, s.type));
    rows.push_back(octets(prt::supply_description, dev, s.index, s.description));
    rows.push_back(integer(prt::supply_unit, dev, s.index, s.unit));
    rows.push_back(integer(prt::supply_max_capacity, dev, s.index, s.max));
    rows.push_back(integer(prt::supply_level, dev, s.index, s.level));
}

Supply supply(std::string name, std::string kind, SupplyClass cls, std::string color,
              std::optional<int> level, SupplyState state) {
    return {std::move(name), std::move(kind), cls, std::move(color), level, state, {}, {}};
}

TEST(PrinterMibSupplies, LevelsClassesAndColorants) {
    // class: 3 consumed, 4 receptacle, 1 other; units: 13 tenths of grams,
    // 19 percent, 7 impressions, 18 items.
    const SupplyRow table[] = {
        {1, 3, 3, "Black Toner", 13, 200, 124, 1},
        {2, 3, 3, "Cyan Toner", 19, 100, 5, 2},
        {3, 3, 5, "Ink", 19, -2, 140, 0},         // percent over 100
        {4, 3, 3, "Magenta", 13, 200, -3, 3},     // some remaining
        {5, 3, 3, "Yellow", 13, 200, -2, 4},      // unknown
        {6, 3, 21, "Cartridge", 13, 200, -1, 0},  // "other": not a level
        {7, 3, 9, "Drum", 7, -2, 12000, 0},       // capacity unknown
        {8, 3, 15, "Fuser", 7, 0, 10, 0},         // no capacity
        {9, 4, 4, "Waste Box", 18, 50, 50, 0},    // receptacle by class
        {10, 1, 8, "Waste Ink", 19, 100, 40, 0},  // receptacle by kind
        {11, 3, 32, "Staples", 18, 5000, 0, 9},   // no colorant 9: none
        {12, 3, 99, "", 19, 100, 1, 1},           // unnamed type, no name
        {13, 3, 3, "Empty", 13, 200, 0, 0},
        {14, 3, 3, "Nearly", 13, 200, 1, 0},  // a grain left is not 0 %
    };
    std::vector<VarBind> rows;
    for (const SupplyRow& s : table) add_supply(rows, s);
    rows.push_back(octets(prt::colorant_value, device, 1, "black"));
    rows.push_back(octets(prt::colorant_value, device, 2, "cyan"));
    rows.push_back(octets(prt::colorant_value, device, 3, "magenta"));
    rows.push_back(octets(prt::colorant_value, device, 4, "Yellow"));
    using St = SupplyState;
    const Supplies want{
        supply("Black Toner", "toner", consumed, "black", 62, St::ok),
        supply("Cyan Toner", "toner", consumed, "cyan", 5, St::low),
        supply("Ink", "ink", consumed, "none", 100, St::ok),
        supply("Magenta", "toner", consumed, "magenta", no_level, St::ok),
        supply("Yellow", "toner", consumed, "yellow", no_level, St::unknown),
        supply("Cartridge", "toner-cartridge", consumed, "none", no_level, St::unknown),
        supply("Drum", "opc", consumed, "none", no_level, St::unknown),
        supply("Fuser", "fuser", consumed, "none", no_level, St::unknown),
        supply("Waste Box", "waste-toner", receptacle, "none", 100, St::full),
        supply("Waste Ink", "waste-ink", receptacle, "none", 40, St::ok),
        supply("Staples", "staples", consumed, "none", 0, St::empty),
        supply("black supply", "unknown", consumed, "black", 1, St::low),
        supply("Empty", "toner", consumed, "none", 0, St::empty),
        supply("Nearly", "toner", consumed, "none", 1, St::low),
    };
    EXPECT_EQ(printer_mib_report(device, rows).supplies, want);
}

// Rows of another device, of other tables, with another index depth or the
// wrong type are not the printer's; the first of a repeated row counts.
TEST(PrinterMibSupplies, OnlyThePrintersWellFormedRows) {
    std::vector<VarBind> rows;
    add_supply(rows, {1, 3, 3, "Other Device", 19, 100, 50, 0}, 2);
    add_supply(rows, {1, 3, 3, "Toner", 19, 100, 80, 0});
    rows.push_back(integer(prt::supply_level, device, 1, 10));  // repeated
    VarBind deep = integer(prt::supply_level, device, 2, 30);
    deep.name.push_back(0);
    rows.push_back(deep);
    VarBind text_level = octets(prt::supply_level, device, 3, "30");
    rows.push_back(text_level);
    rows.push_back(integer(prt::supply_type, device, 3, 5));
    const Supplies want{
        supply("Toner", "toner", consumed, "none", 80, SupplyState::ok),
        supply("ink", "ink", consumed, "none", no_level, SupplyState::unknown),
    };
    EXPECT_EQ(printer_mib_report(device, rows).supplies, want);
}

TEST(PrinterMibSupplies, TypeCodesAsKindKeywords) {
    const std::pair<std::int64_t, const char*> cases[] = {
        {1, "other"},
        {2, "unknown"},
        {3, "toner"},
        {4, "waste-toner"},
        {5, "ink"},
        {6, "ink-cartridge"},
        {8, "waste-ink"},
        {9, "opc"},
        {17, "fuser-oil-wick"},
        {21, "toner-cartridge"},
        {26, "waste-paper"},
        {34, "covers"},
        {0, "unknown"},
        {35, "unknown"},
        {-3, "unknown"},
    };
    for (const auto& [code, kind] : cases) EXPECT_EQ(supply_type_keyword(code), kind) << code;
}

// ---------------------------------------------------------------- text

TEST(PrinterMibText, CharacterSetsToUtf8) {
    struct Case {
        const char* what;
        std::string octets;
        std::optional<std::int64_t> mib_enum;
        std::string want;
    };
    const std::string fffd = "\xEF\xBF\xBD";
    const Case cases[] = {
        {"ASCII", "Toner", 3, "Toner"},
        {"ASCII, a byte past it", "T\xF6ner", 3, "T" + fffd + "ner"},
        {"Latin-1", "Schwarz T\xF6ner \xA9", 4, "Schwarz T\xC3\xB6ner \xC2\xA9"},
        {"UTF-8", "T\xC3\xB3ner", 106, "T\xC3\xB3ner"},
        {"UTF-8, a cut sequence", "T\xC3", 106, "T" + fffd},
        {"UTF-8, an overlong form", "\xC0\xAF!", 106, fffd + fffd + "!"},
        {"no set named: UTF-8", "T\xC3\xB3ner\xFF", std::nullopt, "T\xC3\xB3ner" + fffd},
        {"a set not known: UTF-8", "Toner", 2026, "Toner"},
        {"UTF-16BE", std::string("\0T\0\xF6", 4), 1013, "T\xC3\xB6"},
        {"UTF-16LE", std::string("T\0\xF6\0", 4), 1014, "T\xC3\xB6"},
        {"UTF-16, no mark: big-endian", std::string("\0T", 2), 1015, "T"},
        {"UTF-16, little-endian mark", std::string("\xFF\xFET\0", 4), 1015, "T"},
        {"UTF-16, big-endian mark", std::string("\xFE\xFF\0T", 4), 1015, "T"},
        {"UTF-16, a surrogate pair", std::string("\xD8\x3D\xDE\x00", 4), 1013, "\xF0\x9F\x98\x80"},
        {"UTF-16, a lone surrogate", std::string("\xD8\x3D\0A", 4), 1013, fffd + "A"},
        {"UTF-16, an odd byte at the end", std::string("\0A\0", 3), 1013, "A" + fffd},
        {"UCS-2 takes no pairs", std::string("\xD8\x3D\xDE\x00", 4), 1000, fffd + fffd},
        {"windows-1252", "\x80 \x93x\x94 \x81", 2252,
         "\xE2\x82\xAC \xE2\x80\x9Cx\xE2\x80\x9D " + fffd},
    };
    for (const Case& c : cases)
        EXPECT_EQ(utf8_from_charset(c.octets, c.mib_enum), c.want) << c.what;
}

// The set comes from the printer's current localization; the names are
// printable.
TEST(PrinterMibText, DescriptionsInThePrintersCurrentLocalization) {
    std::vector<VarBind> rows;
    add_supply(rows, {1, 3, 3, "Schwarzer T\xF6ner\r\n", 19, 100, 50, 1});
    rows.push_back(octets(prt::colorant_value, device, 1, "black"));
    VarBind model{column_row(hr::device_descr, device), {}};
    model.value.type = SnmpValue::Type::octets;
    model.value.octets = "Office Laser 4\x01\xFF";
    rows.push_back(model);
    VarBind localization{column_row(prt::current_localization, device), {}};
    localization.value.type = SnmpValue::Type::integer;
    localization.value.integer = 2;
    rows.push_back(localization);
    rows.push_back(integer(prt::character_set, device, 1, 106));
    rows.push_back(integer(prt::character_set, device, 2, 4));  // the current one
    const PrinterMibReport report = printer_mib_report(device, rows);
    ASSERT_EQ(report.supplies.size(), 1u);
    EXPECT_EQ(report.supplies[0].name, "Schwarzer T\xC3\xB6ner");
    EXPECT_EQ(report.model, "Office Laser 4 \xEF\xBF\xBD");
}

// ---------------------------------------------------------------- alerts

struct AlertRow {
    std::uint32_t index;
    std::int64_t severity, code;
    std::string description;
};
std::vector<VarBind> alert_rows(std::initializer_list<AlertRow> alerts) {
    std::vector<VarBind> rows;
    for (const AlertRow& a : alerts) {
        rows.push_back(integer(prt::alert_severity, device, a.index, a.severity));
        rows.push_back(integer(prt::alert_code, device, a.index, a.code));
        rows.push_back(octets(prt::alert_description, device, a.index, a.description));
    }
    return rows;
}

TEST(PrinterMibAlerts, CodesAsWordsWithTheirSeverity) {
    using S = Severity;
    constexpr std::int64_t critical = 3, warning = 4, other = 1, binary_change = 5;
    struct Case {
        std::int64_t severity, code;
        std::optional<StateWord> want;
    };
    const Case cases[] = {
        {critical, 3, StateWord{"cover-open", S::error}},
        {critical, 8, StateWord{"media-jam", S::error}},
        {critical, 501, StateWord{"door-open", S::error}},
        {critical, 808, StateWord{"media-empty", S::error}},
        {critical, 1101, StateWord{"toner-empty", S::error}},
        {warning, 1104, StateWord{"toner-low", S::warning}},
        {warning, 807, StateWord{"media-low", S::warning}},
        {warning, 1107, StateWord{"marker-waste-almost-full", S::warning}},
        {critical, 33, StateWord{"subunit-motor-failure", S::error}},
        {other, 1005, StateWord{"marker-adjusting-print-quality", S::report}},
        {2, 503, StateWord{"power-up", S::report}},  // unknown severity: a report
        {critical, 4242, StateWord{"alert-code-4242", S::error}},
        {warning, -7, StateWord{"alert-code--7", S::warning}},
        {binary_change, 3, std::nullopt},  // a one-off event
    };
    for (const Case& c : cases) {
        const auto rows = alert_rows({{1, c.severity, c.code, "x"}});
        const StateWords words = printer_mib_report(device, rows).words;
        const StateWords want = c.want ? StateWords{*c.want} : StateWords{};
        EXPECT_EQ(words, want) << "code " << c.code << ", severity " << c.severity;
    }
}

// Descriptions go to the message, each once; a word twice keeps its worst
// severity.
TEST(PrinterMibAlerts, DescriptionsMakeTheMessageNotTheWords) {
    const auto rows = alert_rows({
        {1, 4, 1104, "Toner low"},
        {2, 5, 3, "Front cover was opened"},  // skipped, description too
        {3, 3, 8, "Paper jam in tray 2"},
        {4, 3, 1104, "Toner low"},
        {5, 3, 808, ""},
    });
    const PrinterMibReport report = printer_mib_report(device, rows);
    EXPECT_EQ(report.words, (StateWords{{"toner-low", Severity::error},
                                        {"media-jam", Severity::error},
                                        {"media-empty", Severity::error}}));
    EXPECT_EQ(report.message, "Toner low; Paper jam in tray 2");
}

TEST(PrinterMibAlerts, TheMessageIsBounded) {
    std::vector<VarBind> rows;
    for (std::uint32_t i = 1; i <= 40; ++i) {
        const auto one = alert_rows(
            {{i, 4, 1000 + i,
              "alert " + std::string(30, static_cast<char>('a' + i % 26)) + std::to_string(i)}});
        rows.insert(rows.end(), one.begin(), one.end());
    }
    const PrinterMibReport report = printer_mib_report(device, rows);
    EXPECT_LE(report.message.size(), max_alert_message);
    EXPECT_NE(report.message.find("alert "), std::string::npos);
    EXPECT_EQ(report.words.size(), 40u);
}

// ---------------------------------------------------------------- pages

TEST(PrinterMibPages, OnlyImpressionsOrSheetsCountPages) {
    struct Case {
        const char* what;
        std::vector<std::pair<std::int64_t, std::int64_t>> markers;  // unit, count
        SnmpValue::Type count_type;
        std::optional<std::uint64_t> want;
    };
    using T = SnmpValue::Type;
    const Case cases[] = {
        {"impressions", {{7, 1234}}, T::counter, 1234},
        {"sheets", {{8, 99}}, T::counter, 99},
        {"an INTEGER count", {{7, 5}}, T::integer, 5},
        {"meters are not pages", {{17, 500}}, T::counter, std::nullopt},
        {"the first marker in pages", {{4, 1}, {8, 70}, {7, 80}}, T::counter, 70},
        {"a count as text", {{7, 5}}, T::octets, std::nullopt},
        {"no marker", {}, T::counter, std::nullopt},
    };
    for (const Case& c : cases) {
        std::vector<VarBind> rows;
        std::uint32_t index = 0;
        for (const auto& [unit, count] : c.markers) {
            ++index;
            rows.push_back(integer(prt::counter_unit, device, index, unit));
            VarBind vb = integer(prt::life_count, device, index, count);
            vb.value.type = c.count_type;
            if (c.count_type == T::octets) vb.value.octets = std::to_string(count);
            rows.push_back(vb);
        }
        EXPECT_EQ(printer_mib_report(device, rows).pages, c.want) << c.what;
    }
}

}  // namespace
