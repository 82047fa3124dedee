// SPDX-License-Identifier: MIT
// window_open.cpp - opening a window: its place, the front-to-back order, the
// owner map and the eight opening effects.
#include <algorithm>
#include <cstdint>

#include "platform/dos.h"
#include "screen/internal.h"
#include "screen/screen.h"

std::array<Window*, win_level_slots> win_levels{};
std::uint16_t win_level_count = 0;

namespace screen_detail {
CellTrace effect_trace = nullptr;
}

namespace {

constexpr std::int32_t back_level = 255;
constexpr std::int32_t deepest_counted_level = 254;

// The window's extent in screen cells, kept in 32 bits so that a window placed
// near the ends of the 16-bit range does not wrap back onto the screen.
struct Extent {
    std::int32_t left, top, right, bottom;
};

Extent extent_of(const Window* w) {
    return {w->left, w->top, w->left + w->cols - 1, w->top + w->rows - 1};
}

void mark_owner(const Window* w) {
    const Extent e = extent_of(w);
    const auto number = static_cast<std::uint8_t>(w->number);
    for (std::int32_t r = std::max(e.top, 0); r <= std::min(e.bottom, win_map_rows - 1); ++r)
        for (std::int32_t c = std::max(e.left, 0); c <= std::min(e.right, win_map_cols - 1); ++c)
            win_owner_map[static_cast<std::size_t>(r) * win_map_cols +
                          static_cast<std::size_t>(c)] = number;
}

// Whether the window can enter the order at this level without writing past
// win_levels or pushing another window out of it.
bool order_has_room(std::int32_t level) {
    if (level == back_level) return win_levels[back_level] == nullptr;
    // Every counted level in use: the entries cannot move one place further back.
    if (level <= win_level_count && win_level_count >= deepest_counted_level) return false;
    return true;
}

void enter_order(Window* w, std::int32_t level) {
    const std::int32_t count = win_level_count;
    if (level < back_level && level > count) {
        if (Window* back = win_levels[back_level]) {
            for (std::int32_t n = 1; n <= deepest_counted_level; ++n) {
                if (win_levels[static_cast<std::size_t>(n)] == back) {
                    win_levels[static_cast<std::size_t>(n)] = nullptr;
                    break;
                }
            }
            win_levels[static_cast<std::size_t>(level + 1)] = back;
            back->level = static_cast<std::uint16_t>(level + 1);
        }
        win_level_count = static_cast<std::uint16_t>(level);
    } else {
        for (std::int32_t n = count + 1; n >= level; --n) {
            // Entry 255 is the back window's own; an empty entry moving back
            // must not push it out (this happens only with 253 counted levels).
            if (n + 1 > back_level) continue;
            Window* moved = win_levels[static_cast<std::size_t>(n)];
            if (n + 1 == back_level && moved == nullptr) continue;
            win_levels[static_cast<std::size_t>(n + 1)] = moved;
            if (moved != nullptr) moved->level = static_cast<std::uint16_t>(n + 1);
        }
        if (level < back_level) ++win_level_count;
    }
    win_levels[static_cast<std::size_t>(level)] = w;
    w->level = static_cast<std::uint16_t>(level);

    // Back to front, so that each cell ends with the front-most window's number.
    for (std::int32_t n = std::min(level + 1, back_level); n >= 1; --n)
        if (const Window* marked = win_levels[static_cast<std::size_t>(n)]) mark_owner(marked);
}

// Draws the cells of one opening step and pauses after each step.
class EffectPainter {
public:
    EffectPainter(const Window* w, double step_delay)
        : w_(w), e_(extent_of(w)), delay_(step_delay) {}

    // Screen cell (c, r): drawn when it is the window's, on the screen and
    // named by the owner map (also for the front-most window); anything else,
    // the effects' counting past the window's edges included, is skipped.
    void cell(std::int32_t c, std::int32_t r) const {
        if (c < e_.left || c > e_.right || r < e_.top || r > e_.bottom) return;
        if (!screen_detail::in_map(c, r)) return;
        if (screen_detail::owner_at(c, r) != static_cast<std::uint8_t>(w_->number)) return;
        if (!screen_detail::on_screen(c, r)) return;
        screen_detail::put_screen_cell(c, r,
                                       screen_detail::window_cell(w_, c - e_.left, r - e_.top));
        if (screen_detail::effect_trace != nullptr) screen_detail::effect_trace(c, r);
    }
    // Column c from row r0 to row r1, in that direction.
    void column(std::int32_t c, std::int32_t r0, std::int32_t r1) const {
        const std::int32_t step = r1 >= r0 ? 1 : -1;
        for (std::int32_t r = r0;; r += step) {
            cell(c, r);
            if (r == r1) break;
        }
    }
    // Row r from column c0 to column c1, in that direction.
    void row(std::int32_t r, std::int32_t c0, std::int32_t c1) const {
        const std::int32_t step = c1 >= c0 ? 1 : -1;
        for (std::int32_t c = c0;; c += step) {
            cell(c, r);
            if (c == c1) break;
        }
    }
    void pause() const { delay_hook(delay_); }

    const Extent& extent() const { return e_; }
    const Window* window() const { return w_; }

private:
    const Window* w_;
    Extent e_;
    double delay_;
};

// Effects 1-4: step k draws column (corner column +- k) from the corner row to
// k rows away, then row (corner row +- k) from the column back to the corner.
void corner_wipe(const EffectPainter& p, bool from_right, bool from_bottom) {
    const Extent& e = p.extent();
    const std::int32_t steps = std::max<std::int32_t>(p.window()->cols, p.window()->rows);
    for (std::int32_t k = 0; k < steps; ++k) {
        const std::int32_t col = from_right ? e.right - k : e.left + k;
        const std::int32_t corner_col = from_right ? e.right : e.left;
        const std::int32_t corner_row = from_bottom ? e.bottom : e.top;
        const std::int32_t row = from_bottom ? e.bottom - k : e.top + k;
        p.column(col, corner_row, row);
        if (from_right)
            p.row(row, corner_col, col);
        else
            p.row(row, col, corner_col);
        p.pause();
    }
}

// Effect 5: columns mx + k and mx - k, while either lies within the window.
void split(const EffectPainter& p) {
    const Extent& e = p.extent();
    const std::int32_t mx = e.left + p.window()->cols / 2;
    for (std::int32_t k = 0; mx + k <= e.right || mx - k >= e.left; ++k) {
        if (e.top <= e.bottom) {
            p.column(mx + k, e.top, e.bottom);
            p.column(mx - k, e.top, e.bottom);
        }
        p.pause();
    }
}

// Effects 6 and 7: one column a step.
void column_wipe(const EffectPainter& p, bool to_left) {
    const Extent& e = p.extent();
    for (std::int32_t k = 0; k < p.window()->cols; ++k) {
        if (e.top <= e.bottom) p.column(to_left ? e.right - k : e.left + k, e.top, e.bottom);
        p.pause();
    }
}

// Any other code: the explosion from the middle cell. The box's left and
// right edges run on past the window (steps 5 and 11 are not bounded); the
// step count follows from u and v alone.
void explosion(const EffectPainter& p) {
    const Extent& e = p.extent();
    const Window* w = p.window();
    const std::int32_t mx = e.left + w->cols / 2;
    const std::int32_t my = e.top + w->rows / 2;
    std::int32_t x0 = mx, x1 = mx, y0 = my, y1 = my;
    std::int32_t u = mx, v = my;
    // Only rows or columns of at least one cell are drawn; an empty range
    // (from a to a - 1) draws nothing.
    auto row_lr = [&p](std::int32_t r, std::int32_t from, std::int32_t to) {
        for (std::int32_t c = from; c <= to; ++c) p.cell(c, r);
    };
    auto row_rl = [&p](std::int32_t r, std::int32_t from, std::int32_t to) {
        for (std::int32_t c = from; c >= to; --c) p.cell(c, r);
    };
    auto col_down = [&p](std::int32_t c, std::int32_t from, std::int32_t to) {
        for (std::int32_t r = from; r <= to; ++r) p.cell(c, r);
    };
    auto col_up = [&p](std::int32_t c, std::int32_t from, std::int32_t to) {
        for (std::int32_t r = from; r >= to; --r) p.cell(c, r);
    };
    while (v >= e.top || u <= e.right) {
        if (x1 < e.right) ++x1;
        row_lr(y0, x0, x1 - 1);
        if (y1 < e.bottom) ++y1;
        col_down(x1, y0, y1 - 1);
        col_down(x1 + 1, y0, y1 - 1);
        ++x1;
        if (x0 > e.left) --x0;
        row_rl(y1, x1, x0 + 1);
        if (y0 > e.top) --y0;
        col_up(x0, y1, y0 + 1);
        col_up(x0 - 1, y1, y0 + 1);
        // A window one row high and one or two columns wide would end with its
        // left cell never drawn: the last step draws it before its pause.
        const bool last = !(v - 1 >= e.top || u + 1 <= e.right);
        if (last && w->rows == 1 && w->cols <= 2) p.cell(e.left, e.top);
        p.pause();
        ++u;
        --v;
        --x0;
    }
}

}  // namespace

std::int16_t win_open(Window* w, std::int16_t col, std::int16_t row, std::int16_t effect,
                      double step_delay, std::uint16_t level) {
    if (w->level != 0) return -1;
    if (level < 1 || level > back_level) return -2;
    if (!order_has_room(level)) return -3;
    if (w->number == 0) return -4;  // the unnumbered window of a failed create

    if (delay_hook == nullptr) delay_hook = delay_precise;
    if (col == -1)
        col = static_cast<std::int16_t>(static_cast<std::uint16_t>(scr_cols - w->cols) / 2);
    if (row == -1)
        row = static_cast<std::int16_t>(static_cast<std::uint16_t>(scr_rows - w->rows) / 2);
    w->screen_offset = static_cast<std::uint16_t>(row * scr_cols * 2 + col * 2);
    w->left = col;
    w->top = row;
    w->right = static_cast<std::int16_t>(col + w->cols - 1);
    w->bottom = static_cast<std::int16_t>(row + w->rows - 1);

    enter_order(w, level);

    const EffectPainter painter(w, step_delay);
    switch (effect) {
    case 1: corner_wipe(painter, false, false); break;
    case 2: corner_wipe(painter, true, false); break;
    case 3: corner_wipe(painter, false, true); break;
    case 4: corner_wipe(painter, true, true); break;
    case 5: split(painter); break;
    case 6: column_wipe(painter, false); break;
    case 7: column_wipe(painter, true); break;
    default: explosion(painter); break;
    }
    return 0;
}
