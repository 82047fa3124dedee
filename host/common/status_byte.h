// SPDX-License-Identifier: MIT
// status_byte.h - what the BIOS printer status byte means to everything the
// host prints about a port: its bits, their names in the --status text and
// JSON, the metrics and their HELP texts, the --check words, and the rule by
// which the monitor would send its test line. Every form is built from this
// table; the monitor screen keeps its own labels and its own test rule, and a
// test holds the two rules equal.
#pragma once

#include <cstdint>
#include <string_view>

namespace host {

inline constexpr std::uint8_t st_timeout = 0x01;    // bit 0: time-out
inline constexpr std::uint8_t st_io_error = 0x08;   // bit 3: I/O error
inline constexpr std::uint8_t st_selected = 0x10;   // bit 4: selected (on line)
inline constexpr std::uint8_t st_paper_out = 0x20;  // bit 5: out of paper
inline constexpr std::uint8_t st_ack = 0x40;        // bit 6: acknowledge
inline constexpr std::uint8_t st_not_busy = 0x80;   // bit 7: not busy
// An idle printer that is on line: selected, not busy.
inline constexpr std::uint8_t st_ready = st_selected | st_not_busy;

struct StatusBit {
    std::uint8_t mask;
    std::string_view text_key;  // --status and --watch text: timed-out=1
    std::string_view json_key;  // JSON: "timed_out": true
    std::string_view metric;    // its gauge
    std::string_view help;      // the gauge's HELP
};

// The six bits the monitor screen shows, in its order; bits 1 and 2 carry
// nothing.
// clang-format off
inline constexpr StatusBit status_bits[] = {
    {st_timeout,   "timed-out",    "timed_out",    "vardelux_printer_timed_out",
     "Bit 0 of the status byte: time-out."},
    {st_io_error,  "io-error",     "io_error",     "vardelux_printer_io_error",
     "Bit 3 of the status byte: I/O error."},
    {st_selected,  "selected",     "selected",     "vardelux_printer_selected",
     "Bit 4 of the status byte: selected (on line)."},
    {st_paper_out, "out-of-paper", "out_of_paper", "vardelux_printer_out_of_paper",
     "Bit 5 of the status byte: out of paper."},
    {st_ack,       "acknowledge",  "acknowledge",  "vardelux_printer_acknowledge",
     "Bit 6 of the status byte: acknowledge."},
    {st_not_busy,  "not-busy",     "not_busy", "vardelux_printer_not_busy",
     "Bit 7 of the status byte: not busy."},
};
// clang-format on

// The monitor sends its test line only to a printer with no time-out, no
// I/O error and paper, that is selected and not busy.
inline constexpr std::uint8_t ready_mask =
    st_timeout | st_io_error | st_selected | st_paper_out | st_not_busy;
constexpr bool ready_for_test(std::uint8_t status) { return (status & ready_mask) == st_ready; }

inline constexpr std::string_view ready_metric = "vardelux_printer_ready";
inline constexpr std::string_view ready_help =
    "Whether the monitor would send its test line: no time-out, no I/O error, selected, paper "
    "present, not busy.";
inline constexpr std::string_view status_metric = "vardelux_printer_status";
inline constexpr std::string_view status_help = "The BIOS printer status byte of the port (0-255).";

// --check's words for a printer judged by its byte alone, the worst first:
// the first that holds names the state, so that one condition is named (a
// printer out of paper also goes off line; one off line raises ERROR).
inline constexpr std::string_view timed_out_words = "timed out";     // CRITICAL
inline constexpr std::string_view paper_out_words = "out of paper";  // CRITICAL
// Not selected, whatever bit 3 says: WARNING.
inline constexpr std::string_view off_line_words = "off line";
// Selected, with bit 3 up: CRITICAL.
inline constexpr std::string_view io_error_words = "I/O error";
// Selected without a fault: OK, idle or at work on a job.
inline constexpr std::string_view ready_words = "ready";
inline constexpr std::string_view busy_words = "busy printing";

}  // namespace host
