// SPDX-License-Identifier: MIT
#include "host/printers/supplies.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>

#include "host/common/utf8.h"

namespace host::printers {

namespace {

// Longer than any keyword IPP allows (255) is not a keyword.
constexpr std::size_t max_keyword = 255;
// Kinds and colorants are short words; a longer one is not one of them.
constexpr std::size_t max_short_keyword = 63;
// Bytes of a supply's name kept: plenty for "Black Toner Cartridge (High
// Capacity)", and a bound on what a label or a field can grow to.
constexpr std::size_t max_name = 127;

// ASCII blanks only, whatever the locale. "\r" is in the set, so lines that end in CRLF come out
// of trim without a stray carriage return.
constexpr std::string_view blanks = " \t\r\n\v\f";

// Returns a view into the caller's storage, so the result lives only as long as that text. Once a
// non-blank is found, the search from the end must also succeed, so the length needs no second
// check.
std::string_view trim(std::string_view s) {
    const std::size_t first = s.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    return s.substr(first, s.find_last_not_of(blanks) - first + 1);
}

// Plain range comparisons rather than <cctype>: bytes above 0x7F, negative where char is signed,
// simply match none of these, and the locale has no say.
bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }
bool is_lower(char c) { return c >= 'a' && c <= 'z'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
char to_lower(char c) { return is_upper(c) ? static_cast<char>(c - 'A' + 'a') : c; }

bool equals_ignoring_case(std::string_view a, std::string_view b) {
    // The size test must come first, because std::equal with three iterators would otherwise read
    // past the end of a shorter b.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return to_lower(x) == to_lower(y);
           });
}

// The whole of s as a decimal integer, a leading "-" allowed; false for
// anything else, out of range included. (Not an optional: GCC 12 takes its
// value for uninitialized where it is tested.)
bool parse_int(std::string_view s, std::int64_t& value) {
    s = trim(s);
    const auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), value);
    // The end test refuses trailing text: "12x" returns false although value already holds 12, so
    // callers must test the result before they use value. from_chars takes no "+", so "+5" fails
    // too.
    return !s.empty() && error == std::errc{} && end == s.data() + s.size();
}

// Valid UTF-8 without control characters, blanks trimmed, at most limit
// bytes: what the forms and the metrics can show as they are.
std::string clean_text(std::string_view s, std::size_t limit) {
    std::string out;
    std::size_t i = 0;
    while (i < s.size()) {
        char32_t cp = 0;
        std::size_t n = utf8_sequence_length(s, i, &cp);
        std::string_view piece = s.substr(i, n);
        if (n == 0) {
            // Only one byte is consumed here, so decoding resumes at the very next byte. Each bad
            // byte costs three bytes of the limit.
            piece = "\xEF\xBF\xBD";  // U+FFFD for a byte that is not UTF-8
            n = 1;
        } else if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0)) {
            // A space rather than nothing, so words parted only by a tab or a line break do not
            // run together. Runs of spaces are not collapsed.
            piece = " ";
        }
        // Whole sequences are added or none, so the cut never splits a character. The result can
        // end up to three bytes short of the limit.
        if (out.size() + piece.size() > limit) break;
        out += piece;
        i += n;
    }
    // Trimming comes after the cut, so leading blanks count towards the limit: text that begins
    // with limit blanks gives an empty string.
    return std::string(trim(out));
}

std::string clean_name(std::string_view s) { return clean_text(s, max_name); }

// For a supply the printer gives no name: "black toner", "waste-toner",
// "cyan supply".
std::string fallback_name(const std::string& kind, const std::string& color) {
    const std::string what = kind == "unknown" ? "supply" : kind;
    return color == "none" ? what : color + " " + what;
}

// Expects a kind already normalised by supply_kind_keyword: "wasteToner" matches only once it has
// become "waste-toner". Plain "waste" does not match.
bool is_receptacle_kind(std::string_view kind) { return kind.starts_with("waste-"); }

// A percentage of max_capacity that says 0 only for nothing and 100 only for
// all of it: a box one item short of full is not full, a drop of ink left
// is not empty.
int percent_of(std::int64_t level, std::int64_t max_capacity) {
    // These two returns leave only 0 < level < max_capacity for the division, so the divisor is
    // never zero. With a capacity of zero or less, any positive level gives 100.
    if (level <= 0) return 0;
    if (level >= max_capacity) return 100;
    const double percent =
        std::round(100.0 * static_cast<double>(level) / static_cast<double>(max_capacity));
    // 1 of 500 is 0.2, which rounds to 0 and is raised to 1; 499 of 500 is 99.8, which rounds to
    // 100 and is lowered to 99.
    return std::clamp(static_cast<int>(percent), 1, 99);
}

// A level as printer-supply and marker-levels both give it, already in
// percent: -3 is "some remaining", any other negative unknown.
struct Level {
    // Absent together with some_remaining false means the level is unknown, which is also what a
    // default Level says. When some_remaining is true there is no percentage either.
    std::optional<int> percent;
    bool some_remaining = false;
};

Level level_from_percent(std::int64_t value) {
    if (value == -3) return {std::nullopt, true};
    if (value < 0) return {};
    // The cap is applied in 64 bits before the cast, so a huge value becomes 100 instead of being
    // narrowed to some other int.
    return {static_cast<int>(std::min<std::int64_t>(value, 100)), false};
}

Supply make_supply(std::string_view name, std::string kind, SupplyClass supply_class,
                   std::string color, Level level, int low_mark, int high_mark) {
    Supply supply;
    supply.name = clean_name(name);
    // Must run before kind and color are moved into the supply below, since the fallback name is
    // built from both. A name made only of blanks or control characters also ends up here.
    if (supply.name.empty()) supply.name = fallback_name(kind, color);
    supply.kind = std::move(kind);
    supply.supply_class = supply_class;
    supply.color = std::move(color);
    supply.level_percent = level.percent;
    // "Some remaining" carries no percentage, and supply_state_at would call that unknown, so it
    // is settled as ok here, for consumed supplies and receptacles alike.
    supply.state = level.some_remaining
                       ? SupplyState::ok
                       : supply_state_at(supply_class, level.percent, low_mark, high_mark);
    return supply;
}

struct NamedColor {
    std::string_view name;
    int r, g, b;
};

// The order matters: nearest_color gives a tie to the earlier entry. The names are spelled as
// colorant_name would write them, so colours given in hex and in words can be compared.
constexpr std::array<NamedColor, 13> named_colors{{
    {"black", 0x00, 0x00, 0x00},
    {"white", 0xFF, 0xFF, 0xFF},
    {"gray", 0x80, 0x80, 0x80},
    {"light-gray", 0xC0, 0xC0, 0xC0},
    {"red", 0xFF, 0x00, 0x00},
    {"green", 0x00, 0xFF, 0x00},
    {"blue", 0x00, 0x00, 0xFF},
    {"cyan", 0x00, 0xFF, 0xFF},
    {"light-cyan", 0x80, 0xFF, 0xFF},
    {"magenta", 0xFF, 0x00, 0xFF},
    {"light-magenta", 0xFF, 0x80, 0xFF},
    {"yellow", 0xFF, 0xFF, 0x00},
    {"orange", 0xFF, 0xA5, 0x00},
}};

int hex_digit(char c) {
    if (is_digit(c)) return c - '0';
    c = to_lower(c);
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Six hex digits as the nearest named colour; nullopt when they are not.
std::optional<std::string_view> nearest_color(std::string_view hex) {
    // The exact length is what keeps the indexes 0 to 5 below within hex.
    if (hex.size() != 6) return std::nullopt;
    int rgb[3];
    for (int k = 0; k < 3; ++k) {
        const int high = hex_digit(hex[2 * k]), low = hex_digit(hex[2 * k + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        rgb[k] = high * 16 + low;
    }
    const NamedColor* best = nullptr;
    int best_distance = std::numeric_limits<int>::max();
    for (const NamedColor& c : named_colors) {
        // Squared distance in RGB. FF8000 lies 37 from orange in green alone (1369), against 16129
        // for yellow and 16384 for red, so it is orange. The largest possible sum, 3 * 255 * 255 =
        // 195075, fits an int easily.
        const int dr = rgb[0] - c.r, dg = rgb[1] - c.g, db = rgb[2] - c.b;
        const int distance = dr * dr + dg * dg + db * db;
        if (distance < best_distance) {  // a tie goes to the earlier name
            best = &c;
            best_distance = distance;
        }
    }
    return best->name;
}

// Names one or more '#'-led RGB values: "#000000#FFFF00" is "multi-color", while "#000000#010101"
// is "black" because both parts are nearest to it. One malformed part, an empty one after a final
// '#' included, makes the whole "none". The value must begin with '#', which colorant_name checks.
std::string colors_from_rgb(std::string_view value) {
    std::optional<std::string_view> name;
    bool several = false;
    value.remove_prefix(1);  // the leading '#'
    while (true) {
        const std::size_t hash = value.find('#');
        const auto color = nearest_color(value.substr(0, hash));
        if (!color) return "none";
        // Comparing with the previous part is enough: if two parts differ anywhere in the list,
        // some pair of neighbours differs.
        if (name && *name != *color) several = true;
        name = color;
        if (hash == std::string_view::npos) break;
        value.remove_prefix(hash + 1);
    }
    return several ? "multi-color" : std::string(*name);
}

// An IPP keyword: a letter, then letters, digits, '-', '_' and '.'.
bool is_keyword(std::string_view s) {
    // Upper case is refused, so state_word_from_reason lowers the word before it asks.
    if (s.empty() || s.size() > max_keyword || !is_lower(s[0])) return false;
    return std::all_of(s.begin(), s.end(), [](char c) {
        return is_lower(c) || is_digit(c) || c == '-' || c == '_' || c == '.';
    });
}

// One body for both public overloads; it needs only elements that convert to a string_view.
// Reasons that yield no word are skipped, and the others keep the order of their first appearance.
template <typename Keywords>
StateWords words_from(const Keywords& keywords) {
    StateWords words;
    for (const auto& keyword : keywords) {
        const auto word = state_word_from_reason(keyword);
        if (!word) continue;
        // Repeats are matched on the keyword without its severity suffix, so "toner-low-report"
        // and "toner-low-error" share one entry, which keeps the greater Severity value. This is
        // looked up before the size limit, so a full list can still have a severity raised.
        const auto same = std::find_if(words.begin(), words.end(), [&](const StateWord& w) {
            return w.keyword == word->keyword;
        });
        if (same != words.end())
            same->severity = std::max(same->severity, word->severity);
        else if (words.size() < max_state_words)
            words.push_back(*word);
    }
    return words;
}

// Calls each(line) for every line of text, trimmed, that is neither blank
// nor a comment.
template <typename Each>
void for_each_line(std::string_view text, Each each) {
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view line = trim(text.substr(0, end));
        // The test for npos is needed: npos + 1 wraps to 0, and the same text would be read
        // forever when the last line has no newline.
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        // Only a '#' at the start makes a comment, so a colour such as #00FFFF may stand later in
        // a line. The callback returns false to stop the reading early.
        if (!line.empty() && line[0] != '#' && !each(line)) return;
    }
}

// The next blank-separated word of s, removed from it.
std::string_view next_word(std::string_view& s) {
    s = trim(s);
    // With no blank left, find_first_of gives npos and min turns it into the whole rest. On empty
    // input the word is empty and s stays empty, so callers may ask for more words than there are.
    const std::size_t end = std::min(s.find_first_of(blanks), s.size());
    const std::string_view word = s.substr(0, end);
    s.remove_prefix(end);
    return word;
}

}  // namespace

std::optional<StateWord> state_word_from_reason(std::string_view ipp_keyword) {
    ipp_keyword = trim(ipp_keyword);
    if (ipp_keyword.size() > max_keyword) return std::nullopt;
    std::string word(ipp_keyword);
    std::transform(word.begin(), word.end(), word.begin(), to_lower);
    struct Suffix {
        std::string_view text;
        Severity severity;
    };
    constexpr Suffix suffixes[] = {{"-report", Severity::report},
                                   {"-warning", Severity::warning},
                                   {"-error", Severity::error}};
    std::optional<Severity> severity;
    for (const Suffix& s : suffixes) {
        // Strictly longer, so a bare "-error" is not cut down to nothing; it then fails is_keyword
        // on its leading hyphen.
        if (word.size() > s.text.size() && word.ends_with(s.text)) {
            word.resize(word.size() - s.text.size());
            severity = s.severity;
            // At most one suffix is removed: "x-error-report" becomes the word "x-error" with
            // severity report.
            break;
        }
    }
    // Tested after the suffix is gone, so "none-error" is dropped just as "none" is.
    if (!is_keyword(word) || word == "none") return std::nullopt;
    // A suffix decides the severity outright; this default is for bare keywords only.
    // "media-empty" becomes an error, "paused" a warning.
    if (!severity) {
        constexpr std::string_view warnings[] = {"paused", "moving-to-paused", "offline",
                                                 "shutdown", "stopping"};
        const bool warning =
            std::find(std::begin(warnings), std::end(warnings), word) != std::end(warnings);
        severity = warning ? Severity::warning : Severity::error;
    }
    return StateWord{std::move(word), *severity};
}

StateWords state_words_from_reasons(std::span<const std::string_view> ipp_keywords) {
    return words_from(ipp_keywords);
}

StateWords state_words_from_reasons(std::span<const std::string> ipp_keywords) {
    return words_from(ipp_keywords);
}

// Turns a type into lower-case words joined by hyphens: "wasteToner", "Waste Toner" and
// "waste_toner" all give "waste-toner". One character outside letters, digits and separators makes
// the whole "unknown" rather than a partial word.
std::string supply_kind_keyword(std::string_view type) {
    type = trim(type);
    if (type.empty() || type.size() > max_short_keyword) return "unknown";
    std::string kind;
    char previous = '\0';
    for (const char c : type) {
        if (is_upper(c)) {
            // A hyphen where a word starts inside camelCase; an acronym
            // ("OPC") stays one word.
            if (is_lower(previous) || is_digit(previous)) kind += '-';
            kind += to_lower(c);
        } else if (is_lower(c) || is_digit(c)) {
            kind += c;
        } else if (c == '-' || c == '_' || c == ' ') {
            // A separator adds nothing at the start or after another hyphen, so neither a leading
            // nor a doubled hyphen can arise.
            if (!kind.empty() && kind.back() != '-') kind += '-';
        } else {
            return "unknown";
        }
        // Keeps the character as it was given, not as lowered: the camelCase test above depends on
        // the original case to tell "wasteToner" from "OPC".
        previous = c;
    }
    while (!kind.empty() && kind.back() == '-') kind.pop_back();
    if (kind.empty() || !is_lower(kind[0])) return "unknown";
    return kind;
}

std::string colorant_name(std::string_view value) {
    value = trim(value);
    // Comes before the length limit, so a long list of RGB values is still read.
    if (value.starts_with('#')) return colors_from_rgb(value);
    if (value.empty() || value.size() > max_short_keyword) return "none";
    std::string name;
    for (const char c : value) {
        if (is_lower(c) || is_upper(c) || is_digit(c)) {
            // Unlike supply_kind_keyword, no hyphen is put in at a capital: "Light Cyan" gives
            // "light-cyan", but "lightCyan" gives "lightcyan".
            name += to_lower(c);
        } else if (c == '-' || c == '_' || c == ' ') {
            if (!name.empty() && name.back() != '-') name += '-';
        } else {
            return "none";
        }
    }
    while (!name.empty() && name.back() == '-') name.pop_back();
    if (name.empty() || !is_lower(name[0]) || name == "unknown") return "none";
    return name;
}

// Both marks are inclusive: with a low mark of 10, level 10 is low and 11 is ok. The high mark is
// at least 1, so a receptacle at 0 is never full. A low mark of 0 turns low off, since level 0 has
// already returned as empty.
SupplyState supply_state_at(SupplyClass supply_class, std::optional<int> level_percent,
                            int low_mark, int high_mark) {
    if (!level_percent) return SupplyState::unknown;
    const int level = std::clamp(*level_percent, 0, 100);
    if (supply_class == SupplyClass::receptacle)
        return level >= std::clamp(high_mark, 1, 100) ? SupplyState::full : SupplyState::ok;
    if (level == 0) return SupplyState::empty;
    return level <= std::clamp(low_mark, 0, 100) ? SupplyState::low : SupplyState::ok;
}

std::optional<Supply> supply_from_printer_supply(std::string_view octets,
                                                 std::string_view description, int low_mark) {
    // The first value of each field printer-supply defines; the others are
    // only evidence that this is one.
    enum Field { type, supply_class, unit, max_capacity, level, colorant, field_count };
    // Views into octets, indexed by Field. field_count serves both as the array's size and as the
    // mark of a key that is recognised but not stored.
    std::array<std::optional<std::string_view>, field_count> fields;
    bool any = false;
    while (!octets.empty()) {
        const std::size_t end = octets.find(';');
        const std::string_view part = trim(octets.substr(0, end));
        octets = end == std::string_view::npos ? std::string_view{} : octets.substr(end + 1);
        const std::size_t equals = part.find('=');
        if (equals == std::string_view::npos) continue;
        const std::string_view key = trim(part.substr(0, equals));
        const std::string_view value = trim(part.substr(equals + 1));
        struct Key {
            std::string_view name;
            int field;
        };
        constexpr Key keys[] = {
            {"type", type},
            {"class", supply_class},
            {"unit", unit},
            {"maxcapacity", max_capacity},
            {"level", level},
            {"colorantname", colorant},
            {"index", field_count},
            {"colorantrole", field_count},
            {"colorantindex", field_count},
            {"markerindex", field_count},
        };
        for (const Key& k : keys) {
            if (!equals_ignoring_case(key, k.name)) continue;
            any = true;
            // The first value wins even when it is empty: after "level=" a later "level=50" is
            // ignored, and the level stays unknown.
            if (k.field < field_count && !fields[k.field]) fields[k.field] = value;
            break;
        }
    }
    if (!any) return std::nullopt;

    std::string kind = fields[type] ? supply_kind_keyword(*fields[type]) : "unknown";
    // A guess from the kind, which an explicit class overrides: wasteToner with
    // supplyThatIsConsumed is consumed. A class with any other text leaves the guess standing.
    SupplyClass cls = is_receptacle_kind(kind) ? SupplyClass::receptacle : SupplyClass::consumed;
    if (fields[supply_class]) {
        if (equals_ignoring_case(*fields[supply_class], "supplyThatIsConsumed"))
            cls = SupplyClass::consumed;
        else if (equals_ignoring_case(*fields[supply_class], "receptacleThatIsFilled"))
            cls = SupplyClass::receptacle;
    }
    std::string color = fields[colorant] ? colorant_name(*fields[colorant]) : "none";

    Level reading;
    std::int64_t raw = 0, max = 0;
    const bool has_level = fields[level] && parse_int(*fields[level], raw);
    const bool has_max = fields[max_capacity] && parse_int(*fields[max_capacity], max);
    // Negative readings are codes, not amounts, so they are taken before any capacity is
    // considered: -3 means the same with or without maxcapacity.
    if (has_level && raw < 0) {
        reading = level_from_percent(raw);
    } else if (has_level && has_max && max > 0) {
        // A usable capacity goes before the unit: level=1500 with maxcapacity=6000 gives 25. Only
        // without one is a level in percent taken as it stands, so level=40;unit=percent gives 40.
        reading.percent = percent_of(raw, max);
    } else if (has_level && fields[unit] && equals_ignoring_case(*fields[unit], "percent")) {
        reading = level_from_percent(raw);
    }
    // Otherwise a level in a unit of unknown extent: unknown.
    return make_supply(description, std::move(kind), cls, std::move(color), reading, low_mark,
                       default_high_percent);
}

Supplies supplies_from_printer_supply(std::span<const std::string> octets,
                                      std::span<const std::string> descriptions, int low_mark) {
    Supplies supplies;
    // The limit counts the supplies kept, not the values read. Descriptions pair by position, so a
    // value that is passed over does not shift the names of those after it.
    for (std::size_t i = 0; i < octets.size() && supplies.size() < max_supplies; ++i) {
        const std::string_view description =
            i < descriptions.size() ? std::string_view(descriptions[i]) : std::string_view{};
        if (auto supply = supply_from_printer_supply(octets[i], description, low_mark))
            supplies.push_back(std::move(*supply));
    }
    return supplies;
}

Supplies supplies_from_markers(const MarkerAttributes& m) {
    // The longest of these four lists sets the count, and the shorter ones are filled in with
    // defaults. The mark lists cannot add a supply of their own.
    const std::size_t count =
        std::min({std::max({m.names.size(), m.levels.size(), m.types.size(), m.colors.size()}),
                  max_supplies});
    Supplies supplies;
    for (std::size_t i = 0; i < count; ++i) {
        std::string kind = i < m.types.size() ? supply_kind_keyword(m.types[i]) : "unknown";
        std::string color = i < m.colors.size() ? colorant_name(m.colors[i]) : "none";
        const SupplyClass cls =
            is_receptacle_kind(kind) ? SupplyClass::receptacle : SupplyClass::consumed;
        // -2 stands in for a missing level; like any negative but -3 it reads as unknown.
        const Level level = level_from_percent(i < m.levels.size() ? m.levels[i] : -2);
        // Marks outside what a mark can be are taken as not given.
        std::optional<int> low, high;
        // A low mark may be 0 but a high mark may not, which agrees with the ranges
        // supply_state_at clamps to.
        if (i < m.low_levels.size() && m.low_levels[i] >= 0 && m.low_levels[i] <= 100)
            low = m.low_levels[i];
        if (i < m.high_levels.size() && m.high_levels[i] > 0 && m.high_levels[i] <= 100)
            high = m.high_levels[i];
        const std::string_view name =
            i < m.names.size() ? std::string_view(m.names[i]) : std::string_view{};
        Supply supply =
            make_supply(name, std::move(kind), cls, std::move(color), level,
                        low.value_or(default_low_percent), high.value_or(default_high_percent));
        // The state above was worked out with defaults where needed, but only marks the printer
        // gave are stored, so a reader can tell a given mark from a default.
        supply.low_mark_percent = low;
        supply.high_mark_percent = high;
        supplies.push_back(std::move(supply));
    }
    return supplies;
}

Supplies sim_supplies_from_text(std::string_view text) {
    Supplies supplies;
    for_each_line(text, [&](std::string_view line) {
        // These three calls must stay in this order, as each takes its word off the front of line;
        // what remains is the name, blanks included. "40 toner black Black Cartridge" gives level
        // 40, toner, black and "Black Cartridge".
        const std::string_view level_word = next_word(line);
        const std::string_view kind_word = next_word(line);
        const std::string_view color_word = next_word(line);
        const std::string name = clean_name(line);
        // Returning true skips this line and goes on to the next. The fallback names of
        // make_supply are therefore never used here.
        if (name.empty()) return true;
        Level level;
        if (level_word != "?") {
            // Plain digits only: no sign, no blank, at most 100.
            if (level_word.empty() || level_word.size() > 3 ||
                !std::all_of(level_word.begin(), level_word.end(), is_digit))
                return true;
            std::int64_t value = 0;
            // Above 100 the line is dropped, not capped as a printer's own percentage would be.
            // Leading zeros pass: "007" is 7.
            if (!parse_int(level_word, value) || value > 100) return true;
            level.percent = static_cast<int>(value);
        }
        std::string kind = supply_kind_keyword(kind_word);
        const SupplyClass cls =
            is_receptacle_kind(kind) ? SupplyClass::receptacle : SupplyClass::consumed;
        supplies.push_back(make_supply(name, std::move(kind), cls, colorant_name(color_word), level,
                                       default_low_percent, default_high_percent));
        return supplies.size() < max_supplies;
    });
    return supplies;
}

StateWords sim_reasons_from_text(std::string_view text) {
    // Views into text, which is sound because they are turned into words before this function
    // returns.
    std::vector<std::string_view> keywords;
    for_each_line(text, [&](std::string_view line) {
        keywords.push_back(line);
        // Repeats merge, so more lines than words are worth reading; the
        // bound is only against a runaway file.
        return keywords.size() < 16 * max_state_words;
    });
    return state_words_from_reasons(keywords);
}

std::optional<std::uint64_t> sim_count_from_text(std::string_view text) {
    text = trim(text);
    // The whole text must be one number: a sign, a second line or a comment gives nullopt. So does
    // a count beyond 64 bits, which from_chars reports as out of range.
    if (text.empty() || !std::all_of(text.begin(), text.end(), is_digit)) return std::nullopt;
    std::uint64_t count = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), count);
    if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return count;
}

std::string printable_name(std::string_view text) { return clean_name(text); }

int percent_of_capacity(std::int64_t level, std::int64_t max_capacity) {
    return percent_of(level, max_capacity);
}

// Builds a lower-case ASCII field name: "Black Toner (HC)" becomes "supply.black-toner-_hc_". A
// name with nothing left after trimming becomes "supply._", so the part after the dot is never
// empty.
std::string supply_field_name(std::string_view name) {
    std::string field = "supply.";
    name = trim(name);
    std::size_t i = 0;
    while (i < name.size()) {
        const char c = name[i];
        if (blanks.find(c) != std::string_view::npos) {
            if (field.back() != '-') field += '-';
            ++i;
        } else if (is_lower(c) || is_upper(c) || is_digit(c) || c == '.' || c == '_' || c == '-') {
            field += to_lower(c);
            ++i;
        } else {
            // One '_' for each character, however many bytes it takes.
            field += '_';
            // At least one byte is always passed, otherwise a byte for which the sequence length
            // is 0 would hold the loop in place.
            i += std::max<std::size_t>(utf8_sequence_length(name, i), 1);
        }
    }
    if (field.size() == std::string_view("supply.").size()) field += '_';
    return field;
}

// One name per supply, in the same order, so callers can pair them by index. The number is added
// to the supply's own name and tried against all names given so far: "Black", "Black", "Black 2"
// become "Black", "Black 2", "Black 2 2".
std::vector<std::string> unique_supply_names(const Supplies& supplies) {
    std::vector<std::string> names;
    const auto taken = [&](const std::string& name) {
        return std::find(names.begin(), names.end(), name) != names.end();
    };
    for (const Supply& supply : supplies) {
        std::string name = supply.name;
        for (int n = 2; taken(name); ++n) name = supply.name + " " + std::to_string(n);
        names.push_back(std::move(name));
    }
    return names;
}

std::string printer_text(std::string_view text) { return clean_text(text, max_printer_text); }

std::string supply_level_text(const Supply& supply) {
    // "?" is also the word sim_supplies_from_text reads as an unknown level. A supply with only
    // "some remaining" shows it too, although its state is ok.
    return supply.level_percent ? std::to_string(*supply.level_percent) : "?";
}

}  // namespace host::printers
