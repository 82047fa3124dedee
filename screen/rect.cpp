// SPDX-License-Identifier: MIT
// rect.cpp - filled rectangles, box borders and the border character sets.
#include <cstdint>

#include "platform/dos.h"
#include "screen/internal.h"
#include "screen/screen.h"

using screen_detail::cell_ptr;

namespace {

enum SetIndex { single_single, double_double, single_double, double_single, custom, set_count };

// Rewritten on every scr_border_set call; the custom entry reflects the latest
// call's arguments.
BorderSet border_sets[set_count];

std::uint8_t fold_upper(std::int16_t c) {
    const auto b = static_cast<std::uint8_t>(c);
    return (b >= 'a' && b <= 'z') ? static_cast<std::uint8_t>(b - 32) : b;
}

void put_char(std::int32_t col, std::int32_t row, std::uint8_t ch) {
    pc::pokeb(cell_ptr(col, row), ch);
}
void put_attr(std::int32_t col, std::int32_t row, std::uint8_t attr) {
    pc::pokeb(cell_ptr(col, row) + 1, attr);
}

}  // namespace

const BorderSet* scr_border_set(std::int16_t hstyle, std::int16_t vstyle) {
    //                                top-left horiz  top-right vert  bot-right bot-left
    border_sets[single_single] = {0xDA, 0xC4, 0xBF, 0xB3, 0xD9, 0xC0};  // ┌ ─ ┐ │ ┘ └
    border_sets[double_double] = {0xC9, 0xCD, 0xBB, 0xBA, 0xBC, 0xC8};  // ╔ ═ ╗ ║ ╝ ╚
    border_sets[single_double] = {0xD6, 0xC4, 0xB7, 0xBA, 0xBD, 0xD3};  // ╓ ─ ╖ ║ ╜ ╙
    border_sets[double_single] = {0xD5, 0xCD, 0xB8, 0xB3, 0xBE, 0xD4};  // ╒ ═ ╕ │ ╛ ╘
    const auto h = static_cast<std::uint8_t>(hstyle);
    const auto v = static_cast<std::uint8_t>(vstyle);
    border_sets[custom] = {h, h, h, v, h, h};

    const std::uint8_t first = fold_upper(hstyle);
    const std::uint8_t second = fold_upper(vstyle);
    // S or D followed by anything but S or D has no set of its own: the
    // first letter's line style is used on all four sides.
    if (first == 'D') return &border_sets[second == 'S' ? double_single : double_double];
    if (first == 'S') return &border_sets[second == 'D' ? single_double : single_single];
    return &border_sets[custom];
}

void scr_fill_rect(std::int16_t left, std::int16_t top, std::int16_t right, std::int16_t bottom,
                   std::int16_t fg, std::int16_t bg, std::int16_t ch) {
    const std::int32_t width = right - left + 1;
    const std::int32_t height = bottom - top + 1;
    const auto cell = static_cast<std::uint16_t>(screen_detail::attr_or(fg, bg) << 8 |
                                                 static_cast<std::uint8_t>(ch));
    for (std::int32_t y = 0; y < height; ++y) {
        pc::FarPtr p = cell_ptr(left, top + y);
        for (std::int32_t x = 0; x < width; ++x) {
            pc::pokew(p, cell);
            p = p + 2;
        }
    }
}

std::int16_t scr_box(std::int16_t left, std::int16_t top, std::int16_t right, std::int16_t bottom,
                     std::int16_t hstyle, std::int16_t vstyle, std::int16_t fg, std::int16_t bg) {
    const std::uint8_t attr = screen_detail::attr_add(fg, bg);
    const BorderSet set = *scr_border_set(hstyle, vstyle);
    // An inverted rectangle has no border to draw.
    if (right < left || bottom < top) return 0;

    // The order of the writes decides what a one-row or one-column box shows.
    put_char(left, top, set.top_left);
    for (std::int32_t c = left; c <= right; ++c) put_attr(c, top, attr);
    for (std::int32_t c = left + 1; c < right; ++c) put_char(c, top, set.horizontal);
    for (std::int32_t c = left; c <= right; ++c) put_attr(c, bottom, attr);
    for (std::int32_t c = left + 1; c < right; ++c) put_char(c, bottom, set.horizontal);
    put_char(right, top, set.top_right);
    for (std::int32_t r = top + 1; r < bottom; ++r) {
        put_attr(left, r, attr);
        put_char(left, r, set.vertical);
        put_attr(right, r, attr);
        put_char(right, r, set.vertical);
    }
    put_char(right, bottom, set.bottom_right);
    put_char(left, bottom, set.bottom_left);
    return 0;
}
