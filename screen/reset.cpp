// SPDX-License-Identifier: MIT
// reset.cpp - puts the library back to its program-start state, for test
// programs that run many scenarios in one process.
#include <cstdlib>

#include "screen/internal.h"
#include "screen/screen.h"

void scr_library_reset() {
    scr_cols = scr_rows = scr_page_bytes = 0;
    scr_video_base = scr_base = scr_page_base = pc::FarPtr{};
    scr_display_page = scr_mode = scr_char_height = 0;
    scr_cursor_shape = 0;
    vid_ega_class = vid_ega_active = vid_vga_active = vid_cga_active = vid_mono = 0;
    scr_start_mode = scr_start_page = scr_start_cursor_top = scr_start_cursor_bottom = 0;
    scr_saved_cursor = 0;

    BLACK = BLUE = GREEN = CYAN = RED = MAGENTA = BROWN = WHITE = 0;
    DARKGRAY = LIGHTBLUE = LIGHTGREEN = LIGHTCYAN = LIGHTRED = LIGHTMAGENTA = YELLOW = BRIGHTWHITE =
        0;
    BRIGHT = COLORBRIGHT = BLINK = 0;

    win_table.fill(nullptr);
    win_owner_map.fill(0);
    win_levels.fill(nullptr);
    win_level_count = 0;
    screen_detail::release_windows();
    screen_detail::win_calloc = std::calloc;

    screen_detail::effect_trace = nullptr;

    delay_hook = nullptr;
}
