// SPDX-License-Identifier: MIT
// The title screen: the maker's credits in a framed window over a shaded
// backdrop, the program's name and a prompt in the window's borders, and a
// banner that flashes until a key is pressed.
#include "app/monitor.h"

namespace app {

Window* title_win = nullptr;
FrameStyle title_frame = {};
ColourPair title_colours = {};

namespace {

constexpr int key_esc = 27;

// The first banner is two cells narrower than the flashing one, which covers
// it completely from the first flash on.
constexpr const char* created_by = "- Created by -";
constexpr const char* banner_first = "! K E S T O R V A N   S O F T W A R E !";
constexpr const char* banner_flash = "!  K E S T O R V A N   S O F T W A R E  !";
constexpr const char* made_on = "- May 30, 1989 -";
constexpr const char* title_framed = "\xB5 VARDELUX \xC6";
constexpr const char* title_plain = " VARDELUX ";
constexpr const char* prompt_framed = "\xB5 Hit ESC to exit, any other key to continue. \xC6";
constexpr const char* prompt_plain = " Hit ESC to exit, any other key to continue. ";

constexpr double flash_pause_s = 0.18;

std::int16_t bright(std::uint8_t colour) { return static_cast<std::int16_t>(BRIGHT + colour); }

}  // namespace

void show_title_screen() {
    scr_fill_rect(10, 4, 68, 15, BLACK, bright(WHITE), 0xB0);
    win_create(&title_win, 51, 9);
    win_frame(title_win, &title_frame, 'd', 's', CYAN, BLUE);
    win_fill(title_win, &title_colours, WHITE, BLUE, ' ');
    win_print_at(title_win, -1, 2, bright(CYAN), BLUE, created_by);
    win_print_at(title_win, -1, 4, bright(CYAN), BLUE, banner_first);
    win_print_at(title_win, -1, 6, bright(CYAN), BLUE, made_on);
    // The shadow goes down before the window opens over most of it.
    scr_fill_rect(13, 6, 63, 14, BLACK, WHITE, 0xB2);
    win_open(title_win, 15, 5, -1, 0.01, 1);

    scr_print_at(-1, 5, CYAN, BLUE, title_framed);
    scr_print_at(-1, 5, bright(WHITE), CYAN, title_plain);
    // The prompt sits at fixed columns, not centred.
    scr_print_at(17, 13, CYAN, BLUE, prompt_framed);
    scr_print_at(18, 13, bright(WHITE), CYAN, prompt_plain);

    // One key test per light-cyan/yellow cycle: a key is noticed after at
    // most two pauses, and a key already waiting stops the flashing at once.
    while (!pc::kbhit()) {
        delay_hook(flash_pause_s);
        win_print_at(title_win, -1, 4, bright(CYAN), BLUE, banner_flash);
        delay_hook(flash_pause_s);
        win_print_at(title_win, -1, 4, YELLOW, BLUE, banner_flash);
    }
    if (read_key() == key_esc) {
        scr_restore();
        pc::exit(0);
    }
}

}  // namespace app
