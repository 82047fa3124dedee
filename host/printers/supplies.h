// SPDX-License-Identifier: MIT
// supplies.h - reading a printer's state words and supplies from what the
// backends receive: IPP printer-state-reasons and printer-supply (PWG
// 5100.13), CUPS's marker-* attributes, and the sim: folder's files. Pure
// functions, no I/O; whatever the input, the result holds levels within
// 0-100 or none, keywords of [a-z0-9._-] only, and names in valid UTF-8
// without control characters.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/printers/printer_words.h"

namespace host::printers {

// A consumed supply at or below this level is low, unless the printer gives
// a mark of its own (CUPS's marker-low-levels). ippeveprinter says
// toner-low from 9 % down; at or below 10 % reads low one step before it.
inline constexpr int default_low_percent = 10;
// A receptacle at or above this level is full, unless the printer gives a
// mark of its own (CUPS's marker-high-levels, its "almost full": a waste box
// that should be emptied now counts as full).
inline constexpr int default_high_percent = 100;
// More than any printer has; the rest of a longer list is dropped.
inline constexpr std::size_t max_supplies = 64;
inline constexpr std::size_t max_state_words = 64;

// One printer-state-reasons keyword: the word without its -report, -warning
// or -error suffix and the severity the suffix gives. Without a suffix it is
// an error, except paused, moving-to-paused, offline, shutdown and stopping,
// which are warnings (RFC 8011). nullopt for "none" and for anything that
// is not a keyword.
std::optional<StateWord> state_word_from_reason(std::string_view ipp_keyword);

// Every keyword of a printer-state-reasons list, in order; a word given
// twice (toner-low-report and toner-low-warning) is kept once, where it came
// first, with the worse severity.
StateWords state_words_from_reasons(std::span<const std::string_view> ipp_keywords);
StateWords state_words_from_reasons(std::span<const std::string> ipp_keywords);

// A supply type as a hyphenated keyword: RFC 3805's camelCase names
// (wasteToner, inkCartridge) become CUPS's (waste-toner, ink-cartridge);
// keywords already hyphenated stay. "unknown" for anything else.
std::string supply_kind_keyword(std::string_view type);

// A colorant name from a colorantname or marker-colors value. "#RRGGBB" is
// the nearest of black, white, gray, light-gray, red, green, blue, cyan,
// light-cyan, magenta, light-magenta, yellow and orange; several colours
// ("#00FFFF#FF00FF#FFFF00") are "multi-color" unless all are nearest the
// same name. A name is kept as a keyword ("Light Cyan" is light-cyan).
// "none" for none, for "unknown" and for what is neither.
std::string colorant_name(std::string_view value);

// Consumed: 0 is empty, up to low_mark low, else ok. Receptacle: from
// high_mark on full, else ok. No level: unknown.
SupplyState supply_state_at(SupplyClass supply_class, std::optional<int> level_percent,
                            int low_mark = default_low_percent,
                            int high_mark = default_high_percent);

// One printer-supply value (";"-separated key=value fields) with the
// printer-supply-description of the same position as its name. The first of
// a repeated field counts; fields it does not know are ignored. nullopt when
// no field is one of printer-supply's.
std::optional<Supply> supply_from_printer_supply(std::string_view octets,
                                                 std::string_view description,
                                                 int low_mark = default_low_percent);
// The printer-supply list, each with the description at its position (a
// missing description gives a name made of colour and kind).
Supplies supplies_from_printer_supply(std::span<const std::string> octets,
                                      std::span<const std::string> descriptions,
                                      int low_mark = default_low_percent);

// A CUPS queue's marker-* attributes, each as the queue gives it (or empty).
struct MarkerAttributes {
    std::vector<std::string> names;
    std::vector<int> levels;
    std::vector<int> low_levels;
    std::vector<int> high_levels;
    std::vector<std::string> types;
    std::vector<std::string> colors;
};

// One supply per position of the longest list; a position a shorter list
// does not reach has no name (colour and kind make one), an unknown level,
// kind or colour, and the default marks. A waste-* kind is a receptacle.
// The marks the queue gives are kept in the supply (low_mark_percent,
// high_mark_percent) for the thresholds of a check.
Supplies supplies_from_markers(const MarkerAttributes& markers);

// The sim: folder's supplies file: one supply a line, "LEVEL KIND COLOR
// NAME", blank-separated, LEVEL 0-100 or "?", NAME the rest of the line.
// Blank lines, lines starting with # and lines that do not fit are skipped.
Supplies sim_supplies_from_text(std::string_view text);
// The sim: folder's reasons file: one printer-state-reasons keyword a line,
// with its suffix as IPP writes it.
StateWords sim_reasons_from_text(std::string_view text);
// The sim: folder's pages and jobs files: a decimal count, blanks around it
// allowed; nullopt for anything else.
std::optional<std::uint64_t> sim_count_from_text(std::string_view text);

// Text a printer sent, as a supply's name or a message may hold it: valid
// UTF-8 (a byte that is not becomes U+FFFD), control characters as blanks,
// blanks trimmed, at most 127 bytes.
std::string printable_name(std::string_view text);

// level of max_capacity (> 0) in percent: 0 only for nothing left (level
// at or below 0), 100 only for all of it.
int percent_of_capacity(std::int64_t level, std::int64_t max_capacity);
// A state message or a make and model as the forms can show it: valid
// UTF-8 without control characters (each a blank), blanks trimmed, at most
// max_printer_text bytes.
inline constexpr std::size_t max_printer_text = 1023;
std::string printer_text(std::string_view text);

// The supplies' names, each once where the forms need one label or field a
// supply: a name given before is followed by " 2", " 3", ... (the first
// of those not taken).
std::vector<std::string> unique_supply_names(const Supplies& supplies);

// The --status text field of a supply: "supply." and the name in lower case
// with "-" for each run of blanks and "_" for each character that is not a
// letter, digit, ".", "_" or "-" ("Black Toner" is supply.black-toner).
std::string supply_field_name(std::string_view name);
// Its value: the level, or "?".
std::string supply_level_text(const Supply& supply);

}  // namespace host::printers
