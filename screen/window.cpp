// SPDX-License-Identifier: MIT
// window.cpp - windows: records, cell buffers, drawing into them and copying
// them to the screen.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/dos.h"
#include "screen/internal.h"
#include "screen/screen.h"

using screen_detail::in_map;
using screen_detail::owner_at;
using screen_detail::put_screen_cell;
using screen_detail::window_cell;

std::array<Window*, win_table_size> win_table{};
std::array<std::uint8_t, win_map_cols * win_map_rows> win_owner_map{};

namespace screen_detail {

Allocator win_calloc = std::calloc;

namespace {
// Every record win_create has made, numbered or not, so that a reset can free
// them (and a leak checker sees them as reachable: windows live for the run).
std::vector<Window*>& made_windows() {
    static std::vector<Window*> windows;
    return windows;
}
}  // namespace

void release_windows() {
    for (Window* w : made_windows()) {
        std::free(w->cells);
        std::free(w);
    }
    made_windows().clear();
}

}  // namespace screen_detail

namespace {
void note_window(Window* w) { screen_detail::made_windows().push_back(w); }
}  // namespace

namespace {

std::size_t cell_count(const Window* w) { return static_cast<std::size_t>(w->cols) * w->rows; }

// The interior's top-left cell as window column and row: (1, 1) once framed.
// The pointer itself cannot tell: in a window one column wide, cell (1, 1) has
// the same cell number as (0, 2).
void interior_origin(const Window* w, std::int32_t& col, std::int32_t& row) {
    const bool framed = w->interior != w->cells;
    col = framed ? 1 : 0;
    row = framed ? 1 : 0;
}

// Sets every interior cell: the character unless ch is negative, and the
// attribute. Interior sizes that a frame on a 0- or 1-cell-wide window wraps
// to 65534 and more are kept to the window's own cells.
void paint_interior(Window* w, std::int32_t ch, std::uint8_t attr) {
    if (cell_count(w) == 0) return;
    std::int32_t c0 = 0, r0 = 0;
    interior_origin(w, c0, r0);
    for (std::int32_t r = 0; r < w->inner_rows; ++r) {
        for (std::int32_t c = 0; c < w->inner_cols; ++c) {
            std::uint8_t* cell = window_cell(w, c0 + c, r0 + r);
            if (cell == nullptr) break;
            if (ch >= 0) cell[0] = static_cast<std::uint8_t>(ch);
            cell[1] = attr;
        }
    }
}

// The copy rule shared by the three refresh operations: the front-most window
// is copied whole; any other window, and every single-cell copy, only where
// the owner map names it. Cells off the screen or outside the map are skipped.
void copy_cell(const Window* w, std::int32_t c, std::int32_t r, bool consult_map) {
    const std::uint8_t* cell = window_cell(w, c, r);
    if (cell == nullptr) return;
    const std::int32_t col = w->left + c;
    const std::int32_t row = w->top + r;
    if (consult_map &&
        (!in_map(col, row) || owner_at(col, row) != static_cast<std::uint8_t>(w->number)))
        return;
    put_screen_cell(col, row, cell);
}

}  // namespace

std::int16_t win_create(Window** handle, std::uint16_t cols, std::uint16_t rows) {
    auto* w = static_cast<Window*>(screen_detail::win_calloc(1, sizeof(Window)));
    *handle = w;
    if (w == nullptr) return -1;
    // A window without cells still gets a buffer, so that only a real
    // allocation failure reports -2.
    const std::size_t cells = static_cast<std::size_t>(cols) * rows;
    w->cells = static_cast<std::uint8_t*>(screen_detail::win_calloc(cells == 0 ? 1 : cells, 2));
    if (w->cells == nullptr) {
        std::free(w);
        *handle = nullptr;
        return -2;
    }
    note_window(w);
    w->cols = cols;
    w->rows = rows;
    w->interior = w->cells;
    w->inner_cols = cols;
    w->inner_rows = rows;
    w->level = 0;

    // Numbers are never given back, so the lowest free one is the next unused.
    std::int32_t number = 1;
    while (number < win_table_size && win_table[static_cast<std::size_t>(number)] != nullptr)
        ++number;
    if (number == win_table_size) return -3;  // record and buffer stay, unnumbered

    win_table[static_cast<std::size_t>(number)] = w;
    w->number = static_cast<std::uint16_t>(number);
    w->fill_colours = nullptr;
    w->frame_style = nullptr;
    return static_cast<std::int16_t>(number);
}

void win_frame(Window* w, FrameStyle* style, std::int16_t hstyle, std::int16_t vstyle,
               std::int16_t fg, std::int16_t bg) {
    if (style != nullptr) w->frame_style = style;
    // Values not given come from the remembered record; without one they are
    // 0, as from a fresh zeroed record.
    const FrameStyle* kept = w->frame_style;
    if (hstyle == -1) hstyle = kept ? static_cast<std::int16_t>(kept->hstyle) : 0;
    if (vstyle == -1) vstyle = kept ? static_cast<std::int16_t>(kept->vstyle) : 0;
    if (fg == -1) fg = kept ? static_cast<std::int16_t>(kept->fg) : 0;
    if (bg == -1) bg = kept ? static_cast<std::int16_t>(kept->bg) : 0;

    const BorderSet set = *scr_border_set(hstyle, vstyle);
    const std::uint8_t attr = screen_detail::attr_add(fg, bg);
    const std::int32_t last_col = w->cols - 1;
    const std::int32_t last_row = w->rows - 1;
    auto put = [w](std::int32_t c, std::int32_t r, std::uint8_t ch) {
        if (std::uint8_t* cell = window_cell(w, c, r)) cell[0] = ch;
    };
    auto colour = [w, attr](std::int32_t c, std::int32_t r) {
        if (std::uint8_t* cell = window_cell(w, c, r)) cell[1] = attr;
    };

    if (cell_count(w) != 0) {
        put(0, 0, set.top_left);
        for (std::int32_t c = 0; c <= last_col; ++c) {
            colour(c, 0);
            colour(c, last_row);
        }
        for (std::int32_t c = 1; c < last_col; ++c) {
            put(c, 0, set.horizontal);
            put(c, last_row, set.horizontal);
        }
        for (std::int32_t r = 1; r < last_row; ++r) {
            put(0, r, set.vertical);
            colour(0, r);
            put(last_col, r, set.vertical);
            colour(last_col, r);
        }
        put(last_col, 0, set.top_right);
        put(last_col, last_row, set.bottom_right);
        put(0, last_row, set.bottom_left);
    }

    if (w->frame_style != nullptr) {
        w->frame_style->fg = static_cast<std::uint8_t>(fg);
        w->frame_style->bg = static_cast<std::uint8_t>(bg);
        w->frame_style->hstyle = static_cast<std::uint8_t>(hstyle);
        w->frame_style->vstyle = static_cast<std::uint8_t>(vstyle);
    }

    w->inner_cols = static_cast<std::uint16_t>(w->cols - 2);
    w->inner_rows = static_cast<std::uint16_t>(w->rows - 2);
    // Cell (1, 1); on a window too small for it, the end of the buffer.
    const std::size_t first_inner = std::min(static_cast<std::size_t>(w->cols) + 1, cell_count(w));
    w->interior = w->cells + first_inner * 2;

    if (w->level != 0)
        for (std::int32_t r = 0; r < w->rows; ++r) win_refresh_row(w, static_cast<std::int16_t>(r));
}

void win_fill(Window* w, ColourPair* colours, std::int16_t fg, std::int16_t bg, std::int16_t ch) {
    if (colours != nullptr) w->fill_colours = colours;
    const ColourPair* kept = w->fill_colours;
    if (fg == -1) fg = kept ? static_cast<std::int16_t>(kept->fg) : 0;
    if (bg == -1) bg = kept ? static_cast<std::int16_t>(kept->bg) : 0;
    if (ch == -1) ch = 0x20;
    paint_interior(w, static_cast<std::uint8_t>(ch), screen_detail::attr_add(fg, bg));
    if (w->fill_colours != nullptr) {
        w->fill_colours->fg = static_cast<std::uint8_t>(fg);
        w->fill_colours->bg = static_cast<std::uint8_t>(bg);
    }
    if (w->level != 0) win_refresh(w);
}

void win_recolour(Window* w, std::int16_t fg, std::int16_t bg) {
    if (w->fill_colours != nullptr) {
        w->fill_colours->fg = static_cast<std::uint8_t>(fg);
        w->fill_colours->bg = static_cast<std::uint8_t>(bg);
    }
    paint_interior(w, -1, screen_detail::attr_add(fg, bg));
    if (w->level != 0) win_refresh(w);
}

void win_print_at(Window* w, std::int16_t col, std::int16_t row, std::int16_t fg, std::int16_t bg,
                  const char* text) {
    const std::size_t length = std::strlen(text);
    // Unsigned halving on the full width: a text wider than the window gets a
    // column far to the right, and its characters fall past the buffer's end.
    std::int32_t c = col;
    std::int32_t r = row;
    if (col == -1) c = static_cast<std::uint16_t>(w->cols - length) / 2;
    if (row == -1) r = static_cast<std::uint16_t>(w->rows - 1) / 2;

    const auto total = static_cast<std::int64_t>(cell_count(w));
    std::int64_t index = static_cast<std::int64_t>(r) * w->cols + c;
    const std::uint8_t attr = screen_detail::attr_add(fg, bg);
    for (std::size_t i = 0; i < length && index < total; ++i, ++index) {
        if (index < 0) continue;  // before the buffer: skipped
        std::uint8_t* cell = w->cells + index * 2;
        cell[0] = static_cast<std::uint8_t>(text[i]);
        cell[1] = attr;
    }
    if (w->level != 0) win_refresh_row(w, static_cast<std::int16_t>(r));
}

void win_refresh(Window* w) {
    const bool front = w->level == 1;
    for (std::int32_t r = 0; r < w->rows; ++r)
        for (std::int32_t c = 0; c < w->cols; ++c) copy_cell(w, c, r, !front);
}

void win_refresh_row(Window* w, std::int16_t r) {
    const bool front = w->level == 1;
    for (std::int32_t c = 0; c < w->cols; ++c) copy_cell(w, c, r, !front);
}

void win_refresh_cell(Window* w, std::int16_t c, std::int16_t r) { copy_cell(w, c, r, true); }
