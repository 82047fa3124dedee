// SPDX-License-Identifier: MIT
// The monitor screen: the backdrop, the two boxes with their shadows, the
// status-table headings and labels, the port prompt, and the printer count
// with the bottom row.
#include "app/monitor.h"

namespace app {

Window* screen_win = nullptr;

namespace {

// Who made the program, centred on the bottom row: 41 cells, columns 19-59.
constexpr const char* maker_notice = "- Written by Kestorvan Software in 1989 -";

constexpr const char* bottom_bar =
    "                                                                                ";  // 80 cells

std::int16_t bright(std::uint8_t colour) { return static_cast<std::int16_t>(BRIGHT + colour); }

}  // namespace

void draw_monitor_screen() {
    // A blank full-screen window in front of the title window: its explosion
    // wipes the screen to character 0 on black from the middle outwards.
    win_create(&screen_win, 80, 25);
    win_open(screen_win, 0, 0, -1, 0.01, 1);

    scr_fill_rect(11, 0, 66, 24, BLACK, bright(WHITE), 0xB0);
    // Shadows two columns left of and one row below the boxes.
    scr_fill_rect(13, 2, 62, 12, BLACK, WHITE, 0xB1);
    scr_fill_rect(13, 14, 62, 23, BLACK, WHITE, 0xB1);
    scr_fill_rect(15, 1, 64, 11, BLUE, WHITE, ' ');
    scr_fill_rect(15, 13, 64, 22, BLUE, WHITE, ' ');
    scr_box(15, 1, 64, 11, 's', 's', BLUE, WHITE);
    scr_box(15, 13, 64, 22, 's', 's', BROWN, WHITE);

    // A label on a border: framed in the border's colours, then the plain
    // text inside the joints with the colours swapped.
    scr_print_at(-1, 1, BLUE, WHITE, "\xB4 PRINTER STATUS PORT \xC3");
    scr_print_at(-1, 1, WHITE, BLUE, " PRINTER STATUS PORT ");

    scr_print_at(21, 3, BLUE, WHITE, "BIT                     LOGIC   STATUS");
    for (std::int16_t i = 0; i < 6; ++i) {
        scr_print_at(21, static_cast<std::int16_t>(4 + i), BLUE, WHITE, STATUS_LABELS[i]);
    }
    scr_print_at(-1, 15, BLACK, WHITE, "Enter port number to monitor.");
    scr_print_at(-1, 16, BROWN, WHITE, "[ ]");
}

std::int16_t show_port_count() {
    // Bits 15-14 of the equipment word: the printer adapters found at boot.
    const auto count = static_cast<std::int16_t>((pc::_bios_equiplist() >> 14) & 3);
    // Centred on the formatted text, so the frame follows the text's length.
    if (count == 1) {
        scr_printf_at(-1, 13, BROWN, WHITE, "\xB4 Bios reports %d active printer port \xC3", count);
        scr_printf_at(-1, 13, WHITE, BROWN, " Bios reports %d active printer port ", count);
    } else {
        scr_printf_at(-1, 13, BROWN, WHITE, "\xB4 Bios reports %d active printer ports \xC3",
                      count);
        scr_printf_at(-1, 13, WHITE, BROWN, " Bios reports %d active printer ports ", count);
    }
    scr_print_at(-1, 22, BROWN, WHITE, "\xB4 Hit T to test, ESC to exit. \xC3");
    scr_print_at(-1, 22, WHITE, BROWN, " Hit T to test, ESC to exit. ");
    scr_print_at(-1, 18, BLACK, WHITE, "Note: Bits 1 and 2 are not used.");
    scr_print_at(0, 24, BLUE, BLUE, bottom_bar);
    scr_print_at(-1, 24, bright(CYAN), BLUE, maker_notice);
    return count;
}

}  // namespace app
