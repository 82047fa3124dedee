// SPDX-License-Identifier: MIT
// The bottom row's two live ends: the clock at the right, the date at the left.
#include <cstdio>
#include <cstring>

#include "app/monitor.h"

namespace app {

namespace {

constexpr std::int16_t clock_row = 24;
constexpr std::int16_t clock_column = 72;
// The date's field: as wide as the longest date, "12/31/2026".
constexpr std::size_t date_field_cells = 10;
constexpr double minute_start_pause_s = 0.3;

}  // namespace

void show_clock() {
    pc::dostime_t time{};
    pc::dosdate_t date{};
    pc::_dos_gettime(&time);
    pc::_dos_getdate(&date);

    scr_printf_at(clock_column, clock_row, WHITE, BLUE, "%2d:%2d:%2d", time.hour, time.minute,
                  time.second);
    // "%2d" pads with a blank; a zero over it makes every field two digits.
    if (time.second < 10) scr_print_at(clock_column + 6, clock_row, WHITE, BLUE, "0");
    if (time.minute < 10) scr_print_at(clock_column + 3, clock_row, WHITE, BLUE, "0");
    if (time.hour < 10) scr_print_at(clock_column, clock_row, WHITE, BLUE, "0");

    // Through second 0 of each minute every pass of the loop pauses here,
    // after the time is drawn and before the date.
    if (time.second == 0) delay_hook(minute_start_pause_s);

    scr_printf_at(0, clock_row, WHITE, BLUE, "%d/%d/%d", date.month, date.day, date.year);
    // A shorter date than the last one (1/1/2027 after 12/31/2026) would
    // leave the old date's end standing behind it: blank the rest of the
    // field in the bottom bar's colours.
    const auto length = static_cast<std::size_t>(
        std::snprintf(nullptr, 0, "%d/%d/%d", date.month, date.day, date.year));
    if (length < date_field_cells) {
        char rest[date_field_cells + 1] = {};
        std::memset(rest, ' ', date_field_cells - length);
        scr_print_at(static_cast<std::int16_t>(length), clock_row, BLUE, BLUE, rest);
    }
}

}  // namespace app
