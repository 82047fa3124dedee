// SPDX-License-Identifier: MIT
// text.cpp - direct text output into video memory.
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "platform/dos.h"
#include "screen/internal.h"
#include "screen/screen.h"

namespace {

// One buffer shared by every scr_printf_at call: 265 characters and the NUL.
char printf_buffer[266];

}  // namespace

void scr_print_at(std::int16_t col, std::int16_t row, std::int16_t fg, std::int16_t bg,
                  const char* text) {
    const std::size_t length = std::strlen(text);
    if (col == -1) {
        // 16-bit difference, halved rounding down: a text longer than the row
        // starts before its first column (81 characters at 80 columns: -1).
        const auto room = static_cast<std::int16_t>(scr_cols - length);
        col = static_cast<std::int16_t>(room >> 1);
    }
    pc::FarPtr cell = screen_detail::cell_ptr(col, row);
    const std::uint8_t attr = screen_detail::attr_add(fg, bg);
    for (std::size_t i = 0; i < length; ++i) {
        pc::pokeb(cell, static_cast<std::uint8_t>(text[i]));
        pc::pokeb(cell + 1, attr);
        cell = cell + 2;
    }
}

void scr_printf_at(std::int16_t col, std::int16_t row, std::int16_t fg, std::int16_t bg,
                   const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    // A longer result is cut to what fits instead of overrunning the buffer.
    std::vsnprintf(printf_buffer, sizeof printf_buffer, format, args);
    va_end(args);
    scr_print_at(col, row, fg, bg, printf_buffer);
}
