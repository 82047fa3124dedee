// SPDX-License-Identifier: MIT
// What a printer says beyond the status byte, as the backends receive it:
// printer-state-reasons, printer-supply, CUPS's marker-* and the sim: files.
#include "host/printers/supplies.h"

#include <gtest/gtest.h>

#include <limits>
#include <ostream>
#include <string>
#include <vector>

namespace host::printers {

// Readable failures for the model's types.
void PrintTo(const StateWord& w, std::ostream* os) {
    *os << w.keyword << '/' << severity_name(w.severity);
}
// GoogleTest finds this through argument-dependent lookup, so it has to stay in the namespace of
// Supply; moved into the unnamed namespace below, it would no longer be picked up for failure
// messages. An absent level prints as null and an absent mark as -, which keeps them apart from a
// real 0: {"K" toner consumed black 62 ok marks -/-}.
void PrintTo(const Supply& s, std::ostream* os) {
    *os << "{\"" << s.name << "\" " << s.kind << ' '
        << (s.supply_class == SupplyClass::consumed ? "consumed" : "receptacle") << ' ' << s.color
        << ' ' << (s.level_percent ? std::to_string(*s.level_percent) : "null") << ' '
        << supply_state_name(s.state) << " marks "
        << (s.low_mark_percent ? std::to_string(*s.low_mark_percent) : "-") << '/'
        << (s.high_mark_percent ? std::to_string(*s.high_mark_percent) : "-") << '}';
}

}  // namespace host::printers

namespace {

using namespace host::printers;

// Short names for the two classes keep the rows of the tables below readable.
constexpr auto consumed = SupplyClass::consumed;
constexpr auto receptacle = SupplyClass::receptacle;
// A default-constructed optional is empty, so this stands for "no percentage known". It says
// nothing about the state: the tables pair it with unknown and, where the device reports -3, with
// ok.
constexpr std::optional<int> no_level;

// Builds an expected supply without marks. Because whole supplies are compared, a row using this
// also demands that the code under test left both marks empty; rows whose queue gave marks wrap
// the result in marked().
Supply supply(std::string name, std::string kind, SupplyClass cls, std::string color,
              std::optional<int> level, SupplyState state) {
    // The values are positional and must follow the member order of Supply. The last two empty
    // braces are the low and high marks.
    return {std::move(name), std::move(kind), cls, std::move(color), level, state, {}, {}};
}

// A supply with the marks its queue gave.
Supply marked(Supply s, std::optional<int> low, std::optional<int> high) {
    // The supply came in by value, so changing it here leaves the caller's object alone and lets
    // calls nest around supply(). The state is not worked out again from the marks: each row has
    // to state the one it expects.
    s.low_mark_percent = low;
    s.high_mark_percent = high;
    return s;
}

// One reason goes in and one word with its severity comes out, or nothing when the text is not a
// usable keyword. The suffix is looked at before the list of bare words, which is why paused is a
// warning but paused-report a report.
TEST(StateWord, SuffixGivesTheSeverityAndABareWordIsAnErrorOrOneOfTheWarnings) {
    struct Case {
        std::string keyword;
        // Empty means that the reason yields no word at all, which is different from a word of the
        // mildest severity.
        std::optional<StateWord> expected;
    };
    using S = Severity;
    // Blanks and line ends around the word are dropped and capitals lowered, so "
    // Media-Empty-Error\r\n" becomes media-empty. The rejected rows cover none with and without a
    // suffix, nothing left before the suffix, an inner blank, a leading digit, a byte outside
    // ASCII, and a word of 300 letters that is refused for its length alone.
    const Case cases[] = {
        {"toner-low-report", StateWord{"toner-low", S::report}},
        {"door-open-warning", StateWord{"door-open", S::warning}},
        {"media-jam-error", StateWord{"media-jam", S::error}},
        {"media-jam", StateWord{"media-jam", S::error}},
        {"stopped-partly", StateWord{"stopped-partly", S::error}},
        {"paused", StateWord{"paused", S::warning}},
        {"moving-to-paused", StateWord{"moving-to-paused", S::warning}},
        {"offline", StateWord{"offline", S::warning}},
        {"shutdown", StateWord{"shutdown", S::warning}},
        {"stopping", StateWord{"stopping", S::warning}},
        // The suffix rules over the bare-word list.
        {"paused-report", StateWord{"paused", S::report}},
        {"offline-error", StateWord{"offline", S::error}},
        // Only one suffix is taken off.
        {"cover-open-report-warning", StateWord{"cover-open-report", S::warning}},
        {"com.example.fan-stuck-warning", StateWord{"com.example.fan-stuck", S::warning}},
        {" Media-Empty-Error\r\n", StateWord{"media-empty", S::error}},
        {"none", std::nullopt},
        {"none-report", std::nullopt},
        {"", std::nullopt},
        {"-error", std::nullopt},
        {"toner low", std::nullopt},
        {"3d-error", std::nullopt},
        {"t\xC3\xB3ner-low", std::nullopt},
        {std::string(300, 'a') + "-error", std::nullopt},
    };
    // The keyword is quoted in the message so that an empty one, or one with blanks at its ends,
    // can still be recognised.
    for (const Case& c : cases)
        EXPECT_EQ(state_word_from_reason(c.keyword), c.expected) << '"' << c.keyword << '"';
}

TEST(StateWord, AListKeepsEachWordOnceWhereItFirstCameWithTheWorstSeverity) {
    // The two repeats run in opposite directions. toner-low comes first as a report and then as a
    // warning, so it must be raised; media-jam comes first as an error and then as a report, so it
    // must not be lowered. Keeping just the first or just the last severity would fail one of
    // them.
    const std::vector<std::string> reasons{
        "none",   "toner-low-report", "media-jam-error", "not a keyword", "toner-low-warning",
        "paused", "media-jam-report"};
    // The order is part of the check: raising toner-low to a warning must not move it behind
    // media-jam.
    const StateWords expected{{"toner-low", Severity::warning},
                              {"media-jam", Severity::error},
                              {"paused", Severity::warning}};
    EXPECT_EQ(state_words_from_reasons(reasons), expected);
    // The same list as string views, which must give the same result. The views point into
    // reasons, so that vector has to outlive them and stay unchanged.
    const std::vector<std::string_view> views(reasons.begin(), reasons.end());
    EXPECT_EQ(state_words_from_reasons(views), expected);
    // A list holding nothing but none means no reasons, not one word called none.
    EXPECT_TRUE(state_words_from_reasons(std::vector<std::string>{"none"}).empty());

    std::vector<std::string> many;
    // The number makes all 1000 words distinct, so merging duplicates cannot shorten the list and
    // the limit alone decides its length.
    for (int i = 0; i < 1000; ++i) many.push_back("x" + std::to_string(i) + "-report");
    EXPECT_EQ(state_words_from_reasons(many).size(), max_state_words);
}

// A hyphen goes in where a capital follows a small letter, so fuserOilWick becomes fuser-oil-wick,
// while the run of capitals in OPC is simply lowered to opc.
TEST(SupplyKind, CamelCaseBecomesHyphenatedAndTheRestUnknown) {
    // Text that is already hyphenated passes through unchanged, and a blank becomes a hyphen. An
    // empty type, a character such as !, a leading digit and a name of 100 letters all end as
    // unknown, so a caller gets a usable keyword in every one of these cases.
    const std::pair<std::string, std::string> cases[] = {
        {"wasteToner", "waste-toner"},
        {"toner", "toner"},
        {"ink", "ink"},
        {"inkCartridge", "ink-cartridge"},
        {"opc", "opc"},
        {"OPC", "opc"},
        {"developer", "developer"},
        {"fuser", "fuser"},
        {"fuserOilWick", "fuser-oil-wick"},
        {"waste-toner", "waste-toner"},
        {"Waste Toner", "waste-toner"},
        {"", "unknown"},
        {"toner!", "unknown"},
        {"2ink", "unknown"},
        {std::string(100, 'a'), "unknown"},
    };
    for (const auto& [type, kind] : cases) EXPECT_EQ(supply_kind_keyword(type), kind) << type;
}

TEST(Colorant, RgbIsTheNearestNameAndNamesStayKeywords) {
    // Several colours in one value are named one by one: cyan, magenta and yellow differ and give
    // multi-color, but #000000#111111 are both nearest to black and stay black. One malformed part
    // spoils the whole value, as the trailing # in "#000000#" shows. Plain names are lowered and
    // hyphenated like kinds, and the word unknown counts as none.
    const std::pair<std::string, std::string> cases[] = {
        {"#000000", "black"},
        {"#1A1A1A", "black"},
        {"#FFFFFF", "white"},
        {"#808080", "gray"},
        {"#C8C8C8", "light-gray"},
        {"#FF0000", "red"},
        {"#00FF00", "green"},
        {"#0000FF", "blue"},
        {"#00FFFF", "cyan"},
        {"#00ffff", "cyan"},
        {"#66FFFF", "light-cyan"},
        {"#FF00FF", "magenta"},
        {"#FF66FF", "light-magenta"},
        {"#FFFF00", "yellow"},
        {"#F0E010", "yellow"},
        {"#FFA500", "orange"},
        {"#00FFFF#FF00FF#FFFF00", "multi-color"},
        {"#000000#111111", "black"},
        {"none", "none"},
        {"", "none"},
        {"#", "none"},
        {"#12345", "none"},
        {"#1234567", "none"},
        {"#GG0000", "none"},
        {"#000000#", "none"},
        {"#000000 #FFFFFF", "none"},
        {"black", "black"},
        {"Light Cyan", "light-cyan"},
        {"photo_black", "photo-black"},
        {"unknown", "none"},
        {"bl@ck", "none"},
    };
    for (const auto& [value, name] : cases) EXPECT_EQ(colorant_name(value), name) << value;
}

// Both marks are inclusive and each class has its own. A consumed supply at 0 is empty before the
// low mark is considered, while a receptacle at 0 is ok, since it runs towards full and not
// towards empty.
TEST(SupplyState, MarksDecideLowAndFull) {
    struct Case {
        SupplyClass cls;
        std::optional<int> level;
        // Plain numbers, not optionals: by the time the state is decided, a missing mark has
        // already been replaced by its default.
        int low, high;
        SupplyState expected;
    };
    using St = SupplyState;
    // The rows name the defaults but also depend on their values. Level 10 low and 11 ok hold just
    // for a low default of 10, and 99 ok and 100 full just for a high default of 100, so changing
    // either constant means changing these rows.
    const int dl = default_low_percent, dh = default_high_percent;
    // A low mark of 0 switches the low state off: level 1 is then ok, yet level 0 is still empty.
    // With a high mark of 90 a receptacle is full at 90 and ok at 89. Without a level the state is
    // unknown for both classes.
    const Case cases[] = {
        {consumed, 0, dl, dh, St::empty},
        {consumed, 1, dl, dh, St::low},
        {consumed, 10, dl, dh, St::low},
        {consumed, 11, dl, dh, St::ok},
        {consumed, 100, dl, dh, St::ok},
        {consumed, no_level, dl, dh, St::unknown},
        {consumed, 25, 25, dh, St::low},
        {consumed, 1, 0, dh, St::ok},
        {consumed, 0, 0, dh, St::empty},
        {receptacle, 0, dl, dh, St::ok},
        {receptacle, 99, dl, dh, St::ok},
        {receptacle, 100, dl, dh, St::full},
        {receptacle, 90, dl, 90, St::full},
        {receptacle, 89, dl, 90, St::ok},
        {receptacle, no_level, dl, dh, St::unknown},
    };
    for (const Case& c : cases)
        EXPECT_EQ(supply_state_at(c.cls, c.level, c.low, c.high), c.expected)
            << (c.cls == consumed ? "consumed " : "receptacle ")
            << (c.level ? std::to_string(*c.level) : "null") << " low " << c.low << " high "
            << c.high;
}

// Takes one semicolon-separated printer-supply value and its description through parsing, scaling
// to a percentage, naming and choosing the state, and compares the whole supply.
TEST(PrinterSupply, OctetStringsMapToSupplies) {
    struct Case {
        std::string octets;
        std::string description;
        // Empty when the value holds no field the parser can use, in which case the description
        // alone does not make a supply.
        std::optional<Supply> expected;
        // The default lets rows leave the mark out. The row that gives 25 has level 20, which is
        // low under that mark but would be ok under the default.
        int low = default_low_percent;
    };
    using St = SupplyState;
    // Ends in a semicolon so that rows can append further fields directly. Rows that start with
    // type= or level= instead leave out the index and often the class, which must then be worked
    // out or defaulted.
    const std::string toner = "index=2;class=supplyThatIsConsumed;type=toner;";
    // Scaling 124 of 200 sheets gives 62. A trace left, 1 of 1000, becomes 1 and not 0, so it
    // reads as low and not empty; 999 of 1000 becomes 99, so the receptacle is not yet full. In
    // the row named Big, level times 100 would not fit in 64 bits, yet 99 must come out. Without a
    // usable class the kind decides: wasteToner is a receptacle, toner is consumed. Without a
    // description the name is built from colour and kind, as in "cyan toner".
    const Case cases[] = {
        // As Debian's ippeveprinter gives them, first as it starts, then
        // after its /supplies form set the tank to 100 and the toner to 3
        // and 0.
        {"index=1;class=receptacleThatIsFilled;type=wasteToner;unit=percent;maxcapacity=100;"
         "level=25;colorantname=unknown;",
         "Toner Waste Tank",
         supply("Toner Waste Tank", "waste-toner", receptacle, "none", 25, St::ok)},
        {toner + "unit=percent;maxcapacity=100;level=75;colorantname=black;", "Black Toner",
         supply("Black Toner", "toner", consumed, "black", 75, St::ok)},
        {"index=1;class=receptacleThatIsFilled;type=wasteToner;unit=percent;maxcapacity=100;"
         "level=100;colorantname=unknown;",
         "Toner Waste Tank",
         supply("Toner Waste Tank", "waste-toner", receptacle, "none", 100, St::full)},
        {toner + "unit=percent;maxcapacity=100;level=3;colorantname=black;", "Black Toner",
         supply("Black Toner", "toner", consumed, "black", 3, St::low)},
        {toner + "unit=percent;maxcapacity=100;level=0;colorantname=black;", "Black Toner",
         supply("Black Toner", "toner", consumed, "black", 0, St::empty)},
        // The low mark.
        {toner + "unit=percent;maxcapacity=100;level=10;colorantname=black;", "K",
         supply("K", "toner", consumed, "black", 10, St::low)},
        {toner + "unit=percent;maxcapacity=100;level=11;colorantname=black;", "K",
         supply("K", "toner", consumed, "black", 11, St::ok)},
        {toner + "unit=percent;maxcapacity=100;level=20;colorantname=black;", "K",
         supply("K", "toner", consumed, "black", 20, St::low), 25},
        // Other units: a share of the maximum, 0 and 100 only when exact.
        {toner + "unit=sheets;maxcapacity=200;level=124;colorantname=cyan;", "C",
         supply("C", "toner", consumed, "cyan", 62, St::ok)},
        {"type=ink;unit=micrometers;maxcapacity=1000;level=1;colorantname=yellow;", "Y",
         supply("Y", "ink", consumed, "yellow", 1, St::low)},
        {"class=receptacleThatIsFilled;type=wasteInk;unit=items;maxcapacity=1000;level=999;",
         "Waste", supply("Waste", "waste-ink", receptacle, "none", 99, St::ok)},
        {toner + "unit=sheets;maxcapacity=200;level=250;", "Over",
         supply("Over", "toner", consumed, "none", 100, St::ok)},
        {toner + "unit=items;maxcapacity=9223372036854775807;level=9223372036854775806;", "Big",
         supply("Big", "toner", consumed, "none", 99, St::ok)},
        // Percent without a maximum; a unit of unknown extent.
        {toner + "unit=percent;level=40;", "P", supply("P", "toner", consumed, "none", 40, St::ok)},
        {toner + "unit=percent;maxcapacity=-2;level=150;", "P",
         supply("P", "toner", consumed, "none", 100, St::ok)},
        {toner + "unit=sheets;maxcapacity=-2;level=50;", "S",
         supply("S", "toner", consumed, "none", no_level, St::unknown)},
        {toner + "unit=sheets;level=50;", "S",
         supply("S", "toner", consumed, "none", no_level, St::unknown)},
        // -1 and -2 unknown, -3 some remaining.
        {toner + "unit=percent;maxcapacity=100;level=-1;", "U",
         supply("U", "toner", consumed, "none", no_level, St::unknown)},
        {toner + "unit=percent;maxcapacity=100;level=-2;", "U",
         supply("U", "toner", consumed, "none", no_level, St::unknown)},
        {toner + "unit=percent;maxcapacity=100;level=-3;", "R",
         supply("R", "toner", consumed, "none", no_level, St::ok)},
        {"class=receptacleThatIsFilled;type=wasteToner;unit=percent;maxcapacity=-2;level=-3;", "R",
         supply("R", "waste-toner", receptacle, "none", no_level, St::ok)},
        {toner + "unit=percent;maxcapacity=100;level=-7;", "U",
         supply("U", "toner", consumed, "none", no_level, St::unknown)},
        // Colour, kind, class and name as far as they are given.
        {"type=toner;unit=percent;level=50;colorantname=Cyan;", "",
         supply("cyan toner", "toner", consumed, "cyan", 50, St::ok)},
        {"type=wasteToner;unit=percent;level=50;", "",
         supply("waste-toner", "waste-toner", receptacle, "none", 50, St::ok)},
        {"type=inkCartridge;unit=percent;level=50;colorantname=#FF00FF;", "M",
         supply("M", "ink-cartridge", consumed, "magenta", 50, St::ok)},
        {"level=50;unit=percent", "", supply("supply", "unknown", consumed, "none", 50, St::ok)},
        {"type=fuser;class=supplyThatIsConsumed;level=50;unit=percent;", "Fuser",
         supply("Fuser", "fuser", consumed, "none", 50, St::ok)},
        {"type=opc;class=bogus;level=50;unit=percent;", "Drum",
         supply("Drum", "opc", consumed, "none", 50, St::ok)},
        {" TYPE = toner ; Unit=Percent ; LEVEL = 33 ", "Spaced",
         supply("Spaced", "toner", consumed, "none", 33, St::ok)},
        {"type=toner;unit=percent;level=50;", "Black\x01Toner\xFF  ",
         supply("Black Toner\xEF\xBF\xBD", "toner", consumed, "none", 50, St::ok)},
        {"type=toner;unit=percent;level=50;", std::string(500, 'x'),
         supply(std::string(127, 'x'), "toner", consumed, "none", 50, St::ok)},
        // The first of a repeated field counts, even when it is bad.
        {"type=toner;unit=percent;level=20;level=90;type=ink;", "D",
         supply("D", "toner", consumed, "none", 20, St::ok)},
        {"type=toner;unit=percent;level=x;level=90;", "D",
         supply("D", "toner", consumed, "none", no_level, St::unknown)},
        // Malformed or huge values.
        {"type=toner;unit=percent;level=99999999999999999999999;", "H",
         supply("H", "toner", consumed, "none", no_level, St::unknown)},
        {"type=toner;unit=sheets;maxcapacity=99999999999999999999;level=5;", "H",
         supply("H", "toner", consumed, "none", no_level, St::unknown)},
        {"type=toner;unit=percent;level=+5;", "H",
         supply("H", "toner", consumed, "none", no_level, St::unknown)},
        {"type=" + std::string(10000, 'T') + ";unit=percent;level=5;", "T",
         supply("T", "unknown", consumed, "none", 5, St::low)},
        {"", "Nothing", std::nullopt},
        {"garbage", "Nothing", std::nullopt},
        {";;;==;=;level", "Nothing", std::nullopt},
        {"foo=1;bar=2", "Nothing", std::nullopt},
    };
    // The low mark passed in affects the state but is not stored: even the row with 25 expects a
    // supply whose marks are empty.
    for (const Case& c : cases)
        EXPECT_EQ(supply_from_printer_supply(c.octets, c.description, c.low), c.expected)
            << '"' << c.octets << "\" \"" << c.description << '"';
}

// Positions are those of the input list, not of the supplies that were kept. Dropping an unusable
// value must therefore not shift the descriptions of the values after it.
TEST(PrinterSupply, AListPairsEachValueWithTheDescriptionAtItsPosition) {
    const std::vector<std::string> octets{
        "index=1;class=receptacleThatIsFilled;type=wasteToner;unit=percent;maxcapacity=100;"
        "level=25;colorantname=unknown;",
        "garbage",
        "index=2;class=supplyThatIsConsumed;type=toner;unit=percent;maxcapacity=100;level=75;"
        "colorantname=black;",
    };
    // Deliberately one shorter than the values. "Nothing" belongs to the garbage at position 1 and
    // disappears with it.
    const std::vector<std::string> descriptions{"Toner Waste Tank", "Nothing"};
    // The third value has no description at its position, so its name is made from its colour and
    // kind, "black toner". Were the pairing done after filtering, it would wrongly be called
    // "Nothing".
    const Supplies expected{
        supply("Toner Waste Tank", "waste-toner", receptacle, "none", 25, SupplyState::ok),
        supply("black toner", "toner", consumed, "black", 75, SupplyState::ok)};
    EXPECT_EQ(supplies_from_printer_supply(octets, descriptions), expected);

    // Identical supplies are not merged, unlike repeated state words, so 1000 equal values reach
    // the limit. The empty description list is accepted as well.
    const std::vector<std::string> many(1000, "type=toner;unit=percent;level=50;");
    EXPECT_EQ(supplies_from_printer_supply(many, {}).size(), max_supplies);
}

// CUPS gives parallel lists, one per attribute, and the supply at a position is put together from
// whatever each list holds there.
TEST(Markers, CupsMarkerAttributesMapToSupplies) {
    struct Case {
        const char* what;
        // The braces in the rows hold, in order, the names, levels, low marks, high marks, types
        // and colours.
        MarkerAttributes markers;
        Supplies expected;
    };
    using St = SupplyState;
    // In the laser row, level 5 is below its low mark of 10 and 95 has passed the high mark of 90,
    // giving low and full; the drum's -3 means some is left, so ok without a level. In the row on
    // unusable marks, -5 is dropped and A at 10 is low by the default. B keeps a low mark of 0 but
    // loses its high mark of 0, which would otherwise have made it full at 50. Levels above 100
    // are cut to 100.
    const Case cases[] = {
        {"a laser queue",
         {{"Black Toner", "Cyan Toner", "Waste Toner Box", "Drum"},
          {62, 5, 95, -3},
          {10, 10, 0, 10},
          {100, 100, 90, 100},
          {"toner", "toner", "waste-toner", "opc"},
          {"#000000", "#00FFFF", "none", "none"}},
         {marked(supply("Black Toner", "toner", consumed, "black", 62, St::ok), 10, 100),
          marked(supply("Cyan Toner", "toner", consumed, "cyan", 5, St::low), 10, 100),
          marked(supply("Waste Toner Box", "waste-toner", receptacle, "none", 95, St::full), 0, 90),
          marked(supply("Drum", "opc", consumed, "none", no_level, St::ok), 10, 100)}},
        {"an inkjet's tri-colour cartridge, levels of every sort",
         {{"Black", "Colour", "Photo", "Light"},
          {0, -1, -2, 150},
          {},
          {},
          {"ink-cartridge", "inkCartridge", "ink", "ink"},
          {"#000000", "#00FFFF#FF00FF#FFFF00", "#101010", "#66FFFF"}},
         {supply("Black", "ink-cartridge", consumed, "black", 0, St::empty),
          supply("Colour", "ink-cartridge", consumed, "multi-color", no_level, St::unknown),
          supply("Photo", "ink", consumed, "black", no_level, St::unknown),
          supply("Light", "ink", consumed, "light-cyan", 100, St::ok)}},
        {"lists of unequal length: the longest counts",
         {{"Black Toner", "Cyan Toner"}, {40}, {}, {}, {}, {"#000000", "#00FFFF", "#FF00FF"}},
         {supply("Black Toner", "unknown", consumed, "black", 40, St::ok),
          supply("Cyan Toner", "unknown", consumed, "cyan", no_level, St::unknown),
          supply("magenta supply", "unknown", consumed, "magenta", no_level, St::unknown)}},
        {"levels and types without names",
         {{}, {8, 100}, {}, {}, {"toner", "waste-toner"}, {}},
         {supply("toner", "toner", consumed, "none", 8, St::low),
          supply("waste-toner", "waste-toner", receptacle, "none", 100, St::full)}},
        {"marks only make no supply", {{}, {}, {10, 20}, {90, 100}, {}, {}}, {}},
        {"marks that cannot be marks are the defaults",
         {{"A", "B", "C"}, {10, 50, 50}, {-5, 0, 60}, {100, 0, 100}, {"toner", "waste-toner"}, {}},
         {marked(supply("A", "toner", consumed, "none", 10, St::low), {}, 100),
          marked(supply("B", "waste-toner", receptacle, "none", 50, St::ok), 0, {}),
          marked(supply("C", "unknown", consumed, "none", 50, St::low), 60, 100)}},
        {"bad colours are none",
         {{"X"}, {50}, {}, {}, {"toner"}, {"#12"}},
         {supply("X", "toner", consumed, "none", 50, St::ok)}},
    };
    // The label is printed because the attribute lists themselves would say little about which
    // rule broke.
    for (const Case& c : cases) EXPECT_EQ(supplies_from_markers(c.markers), c.expected) << c.what;

    // Filling the levels alone is enough to make supplies, so this reaches the limit without names
    // or types.
    MarkerAttributes huge;
    huge.levels.assign(10000, 50);
    EXPECT_EQ(supplies_from_markers(huge).size(), max_supplies);
}

// A line is a level, a type, a colour and then the name, which takes the rest of the line. A line
// that does not fit is passed over without ending the reading, so good lines after a bad one still
// count.
TEST(SimFiles, SuppliesFileHasOneSupplyALineAndSkipsTheRest) {
    using St = SupplyState;
    // Fields may be separated by tabs or blanks, and ? stands for an unknown level. The lines from
    // 101 onwards each break one part of the format: a level over 100, a sign, too many digits,
    // letters in the number, or a missing name, colour or type.
    const std::string text =
        "62 toner black Black Toner\n"
        "3 toner #000000   Low   Toner  \n"
        "? ink cyan Cyan Ink\r\n"
        "100 wasteToner none Waste Box\n"
        "# 50 toner black a comment\n"
        "\n"
        "  7\tink\tmagenta\tTabbed Ink\n"
        "0 toner yellow Empty Yellow\n"
        "101 toner black Too Full\n"
        "-1 toner black Negative\n"
        "+5 toner black Signed\n"
        "1000 toner black Four Digits\n"
        "5x toner black Letters\n"
        "50 toner black\n"
        "50 toner\n"
        "??\n";
    // Six of the sixteen lines survive, in file order. Blanks inside a name are kept, as in "Low
    // Toner", while those at its ends and the carriage return are removed. Type and colour go
    // through the same naming as elsewhere: wasteToner becomes waste-toner and #000000 black.
    const Supplies expected{
        supply("Black Toner", "toner", consumed, "black", 62, St::ok),
        supply("Low   Toner", "toner", consumed, "black", 3, St::low),
        supply("Cyan Ink", "ink", consumed, "cyan", no_level, St::unknown),
        supply("Waste Box", "waste-toner", receptacle, "none", 100, St::full),
        supply("Tabbed Ink", "ink", consumed, "magenta", 7, St::low),
        supply("Empty Yellow", "toner", consumed, "yellow", 0, St::empty),
    };
    EXPECT_EQ(sim_supplies_from_text(text), expected);
    EXPECT_TRUE(sim_supplies_from_text("").empty());

    std::string many;
    // Every line is valid and has its own name, so nothing but the limit can reduce the 200
    // supplies.
    for (int i = 0; i < 200; ++i) many += "50 toner black T" + std::to_string(i) + "\n";
    EXPECT_EQ(sim_supplies_from_text(many).size(), max_supplies);
}

TEST(SimFiles, ReasonsFileHasOneKeywordALine) {
    // The later toner-low-report neither lowers the warning nor adds a second entry, the same
    // merging as for a list of reasons.
    const StateWords expected{{"toner-low", Severity::warning},
                              {"media-jam", Severity::error},
                              {"paused", Severity::warning}};
    // The adjacent literals form one text. The line starting with # is a comment, so door-open
    // must not appear; the empty line, the indented none and the line with blanks between its
    // words add nothing either.
    EXPECT_EQ(sim_reasons_from_text("toner-low-warning\nmedia-jam-error\r\n\n  none\npaused\n"
                                    "# door-open-error\ntoner-low-report\nnot a keyword\n"),
              expected);
    // A file that says none and an empty file both give an empty list, so callers cannot tell them
    // apart.
    EXPECT_TRUE(sim_reasons_from_text("none\n").empty());
    EXPECT_TRUE(sim_reasons_from_text("").empty());
}

TEST(SimFiles, CountFilesHoldADecimalNumber) {
    struct Case {
        const char* text;
        // Empty means the text is not a count, which has to stay distinct from a real count of 0.
        std::optional<std::uint64_t> expected;
    };
    // The largest unsigned 64-bit value is accepted and the next number is refused, not wrapped
    // round to 0. Blanks and line ends around the digits are allowed, but signs, inner blanks,
    // trailing words and a 0x prefix are not. Leading zeros do not mean octal: 007 is 7.
    const Case cases[] = {
        {"1234\n", 1234},
        {" 0 ", 0},
        {"\t42\r\n", 42},
        {"007", 7},
        {"18446744073709551615", std::numeric_limits<std::uint64_t>::max()},
        {"18446744073709551616", std::nullopt},
        {"-1", std::nullopt},
        {"+1", std::nullopt},
        {"12 pages", std::nullopt},
        {"1 2", std::nullopt},
        {"0x10", std::nullopt},
        {"", std::nullopt},
        {"\n", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(sim_count_from_text(c.text), c.expected) << '"' << c.text << '"';
}

TEST(SupplyField, NameIsLowerCaseWithHyphensForBlanksAndNothingUnsafe) {
    // Blanks at the ends go and a run of them inside becomes one hyphen. Letters are lowered;
    // digits, dots, hyphens and underscores stay, and other characters turn into an underscore,
    // including the = that would blur a name=value pair. The two-byte é gives one underscore, not
    // two. An empty name still gets one, so that something follows the prefix.
    const std::pair<std::string, std::string> cases[] = {
        {"Black Toner", "supply.black-toner"},
        {"Toner Waste Tank", "supply.toner-waste-tank"},
        {"  Cyan \t Ink  ", "supply.cyan-ink"},
        {"Toner=Black", "supply.toner_black"},
        {"K-2 (XL)", "supply.k-2-_xl_"},
        {"Caf\xC3\xA9 Noir", "supply.caf_-noir"},
        {"bad\xFF", "supply.bad_"},
        {"a.b_c", "supply.a.b_c"},
        {"\"quoted\"", "supply._quoted_"},
        {"", "supply._"},
    };
    for (const auto& [name, field] : cases) EXPECT_EQ(supply_field_name(name), field) << name;

    // The text is the bare number, without a percent sign.
    EXPECT_EQ(supply_level_text(supply("K", "toner", consumed, "black", 62, SupplyState::ok)),
              "62");
    // The missing level alone decides on ?, even though the state is ok. It is the same sign the
    // sim supplies file uses for an unknown level.
    EXPECT_EQ(supply_level_text(supply("K", "toner", consumed, "black", no_level, SupplyState::ok)),
              "?");
}

}  // namespace
