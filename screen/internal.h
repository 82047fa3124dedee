// SPDX-License-Identifier: MIT
// internal.h - helpers shared by the screen library's sources; not part of
// the public interface.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/dos.h"
#include "screen/screen.h"

namespace screen_detail {

constexpr pc::FarPtr bda(std::uint16_t offset) { return {pc::bios_data_seg, offset}; }

// Cell (col, row) counted from scr_base, with the byte offset computed modulo
// 64 KiB as the 16-bit original did: a cell before cell 0 or past the page
// lands elsewhere in the video segment, never outside it.
inline pc::FarPtr cell_ptr(std::int32_t col, std::int32_t row) {
    const std::uint32_t cell =
        static_cast<std::uint32_t>(row) * scr_cols + static_cast<std::uint32_t>(col);
    return {scr_base.seg, static_cast<std::uint16_t>(scr_base.off + cell * 2u)};
}

// The two attribute formulas: the whole-area fills OR the background into
// place, everything else adds. They differ only for colours above 15.
inline std::uint8_t attr_or(std::int32_t fg, std::int32_t bg) {
    return static_cast<std::uint8_t>((bg * 16) | fg);
}
inline std::uint8_t attr_add(std::int32_t fg, std::int32_t bg) {
    return static_cast<std::uint8_t>(bg * 16 + fg);
}

// True when screen cell (col, row) is on the screen and inside the owner map,
// so that it may be written and its owner looked up.
inline bool on_screen(std::int32_t col, std::int32_t row) {
    return col >= 0 && row >= 0 && col < scr_cols && row < scr_rows;
}
inline bool in_map(std::int32_t col, std::int32_t row) {
    return col >= 0 && row >= 0 && col < win_map_cols && row < win_map_rows;
}
inline std::uint8_t owner_at(std::int32_t col, std::int32_t row) {
    return win_owner_map[static_cast<std::size_t>(row) * win_map_cols +
                         static_cast<std::size_t>(col)];
}

// Cell (c, r) of a window's buffer, or null when it lies outside the buffer.
inline std::uint8_t* window_cell(const Window* w, std::int32_t c, std::int32_t r) {
    if (c < 0 || r < 0 || c >= w->cols || r >= w->rows) return nullptr;
    return w->cells + (static_cast<std::size_t>(r) * w->cols + static_cast<std::size_t>(c)) * 2;
}

// Stores one window cell (character and attribute) into screen cell (col, row)
// with one 16-bit store; off-screen cells are skipped.
inline void put_screen_cell(std::int32_t col, std::int32_t row, const std::uint8_t* cell) {
    if (!on_screen(col, row)) return;
    pc::pokew(cell_ptr(col, row), static_cast<std::uint16_t>(cell[0] | cell[1] << 8));
}

// The allocator win_create uses (calloc); tests replace it to reach the
// allocation failures.
using Allocator = void* (*)(std::size_t count, std::size_t size);
extern Allocator win_calloc;

// Called with the screen column and row of every cell an opening effect
// draws, in drawing order; null except in tests that record the order.
using CellTrace = void (*)(std::int32_t col, std::int32_t row);
extern CellTrace effect_trace;

// Frees every window record and buffer win_create has made (scr_library_reset).
void release_windows();

}  // namespace screen_detail
