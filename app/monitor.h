// SPDX-License-Identifier: MIT
// monitor.h - the printer port monitor: its start-up, title screen, monitor
// screen, key loop, status table and clock, drawn with the screen library on
// the emulated PC.
//
// Screen positions fixed here and used across the program: the status rows
// (column 43, rows 4-9), the port field (cursor at column 39, row 16), the
// message line (row 20, columns 31-48) and the bottom row (date from column 0,
// clock at columns 72-79).
#pragma once

#include <cstdint>

#include "screen/screen.h"

namespace app {

// The program's entry point: start-up, title screen, monitor screen, the
// monitor loop until ESC, shut-down. Ends through pc::exit(0), never returns.
[[noreturn]] void main();

// Polls printer port (0 = LPT1 .. 2 = LPT3) with BIOS printer service 1 and
// redraws the six status rows. Returns the status byte (high byte 0).
std::int16_t show_port_status(std::int16_t port);

// Draws the title window and flashes its banner until a key. ESC there
// restores the start video state and ends the program; any other key returns.
void show_title_screen();

// Draws everything of the monitor screen that never changes.
void draw_monitor_screen();

// Reads the BIOS printer count (0-3), writes it into the lower box's border,
// and draws the hint line, the note and the bottom row. Returns the count.
std::int16_t show_port_count();

// Redraws the clock (HH:MM:SS at columns 72-79 of row 24) and the date
// (month/day/year from column 0), pausing during second 0 of each minute.
void show_clock();

// Reads one key through DOS getch. An extended key comes as 0 and then its
// scan code; the scan code is read as well and dropped, so that it never acts
// as the character of the same value (Shift+F1 is 54h, "T"; Alt+N is 31h,
// "1"). Returns 0 for an extended key.
std::int16_t read_key();

// The labels of the status rows, drawn at column 21 of rows 4-9, one for
// each bit shown (0, 3, 4, 5, 6, 7).
// clang-format off
inline constexpr const char* STATUS_LABELS[6] = {
    " 0  Printer timed out", " 3  I/O error        ", " 4  Printer selected ",
    " 5  Out of paper     ", " 6  Acknowledge      ", " 7  Printer not busy ",
};
// clang-format on

// The 76-character line a test print sends.
inline constexpr char TEST_LINE[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZ abcdefghijklmnopqrstuvwxyz 1234567890 @#$%^&*()+?";

// Bits a printer must show before it is sent the test line: time-out (0),
// I/O error (3) and out of paper (5) clear; selected (4) and not busy (7) set.
inline constexpr std::uint16_t PORT_READY_MASK = 0xB9;
inline constexpr std::uint16_t PORT_READY_VALUE = 0x90;
constexpr bool PORT_OK_FOR_TEST(std::int16_t status) {
    return (status & PORT_READY_MASK) == PORT_READY_VALUE;
}
// The same rule for others that report a port's status byte.
bool port_ready_for_test(std::uint8_t status);

// The application's windows and the records the title window remembers;
// created once and kept for the whole run. Defined with their screens.
extern Window* title_win;
extern FrameStyle title_frame;
extern ColourPair title_colours;
extern Window* screen_win;

// Puts the application's own globals (its window handles and records) back
// to their program-start state. For tests that run the program repeatedly.
void reset_state();

}  // namespace app
