// SPDX-License-Identifier: MIT
// renderer.h - frames of the emulated screen as bytes for the terminal.
// It keeps what it has sent (the cells, the SGR state, the cursor's place,
// visibility and shape), so that a frame costs only what changed: an
// unchanged attribute is never sent again and every cursor move is the
// cheapest the terminal description offers.
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/terminal/caps.h"
#include "host/terminal/frame.h"
#include "host/terminal/terminal.h"

namespace host::term {

// The rows a frame needs: all but its top one. A terminal one row short of
// the screen (80x24 for the usual 25 rows) shows it without that row, which
// on the PC's screens holds backdrop only.
int rows_needed(const Frame& frame);

// Rows and columns are 16-bit signed numbers to terminals and their
// libraries; a size beyond is no real window.
inline constexpr int max_window_size = 32767;
bool usable_window(int cols, int rows);
// "COLS x ROWS", as messages name a window's size.
std::string window_size_text(int cols, int rows);

// What a terminal of cols x rows shows instead of a frame it cannot: that
// the window is too large to use, or what the frame needs of it.
std::vector<std::string> size_notice(const Frame& frame, int cols, int rows);

// text as lines of at most width characters, broken at spaces; a bracket
// stays on one line when it fits, and a word longer than a line is cut.
std::vector<std::string> wrap_text(std::string_view text, int width);

class Renderer {
public:
    // unicode: the terminal takes UTF-8; otherwise glyphs go out in the
    // locale's character set or the line-drawing set.
    Renderer(const TermCaps& caps, ColourDepth depth, bool unicode);

    // The terminal's size; the next frame repaints everything.
    void set_size(int cols, int rows);
    // What the terminal shows and its modes are unknown (a resume, a
    // notice): the next frame repaints everything.
    void invalidate();
    bool fits(const Frame& frame) const {
        return frame.cols <= cols_ && rows_needed(frame) <= rows_;
    }
    // Called with the bytes so far whenever a repaint has made more than
    // spill_bytes of them, to send them and empty the string: the border
    // of a large terminal then costs no memory per cell. False stops the
    // border there, for a key or a newer size to be seen first.
    static constexpr std::size_t spill_bytes = 8 * 1024;
    void set_spill(std::function<bool(std::string&)> spill) { spill_ = std::move(spill); }

    // Appends the bytes that turn what the terminal shows into frame
    // (which must fit): the screen in the middle of the terminal, the area
    // around it black as a monitor's border. False when the spill stopped
    // the border: the next draw goes on where it stopped, unless the size
    // has changed meanwhile and the border with it.
    bool draw(const Frame& frame, std::string& out);
    // Appends a message on a cleared screen with the cursor hidden, each
    // paragraph wrapped to the terminal's width.
    void draw_notice(const std::vector<std::string>& paragraphs, std::string& out);
    // The same with size_notice for the terminal's size.
    void draw_size_notice(const Frame& frame, std::string& out) {
        draw_notice(size_notice(frame, cols_, rows_), out);
    }

    ColourDepth depth() const { return depth_; }

private:
    struct Styled {
        TermStyle style;
        bool blank = false;  // the glyph cannot show: a blank is drawn instead
    };

    void resolve(const Frame& frame);
    bool repaint(const Frame& frame, std::string& out);
    bool paint_border(std::string& out);
    void blanks(int from, int to, int row, std::string& out);
    void put(int col, int row, std::string& out);
    void put_bottom_right(std::string& out);
    // The index in the cell buffers of a terminal cell the screen covers.
    std::optional<std::size_t> cell_at(int col, int row) const;
    Cell shown_at(int col, int row) const;
    void glyph(const Cell& cell, std::string& out);
    void set_pen(const TermStyle& style, bool acs, std::string& out);
    void move_to(int col, int row, std::string& out);
    std::string horizontal(int from, int to, int row) const;
    std::string vertical(int from, int to) const;
    void show_cursor(const Frame& frame, std::string& out);
    void colour_codes(int colour, bool fg, std::string& codes) const;

    TermCaps caps_;
    ColourDepth depth_;
    std::array<std::string, 256> glyphs_;  // the bytes of each code page 437 character
    std::array<bool, 256> acs_{};          // ... drawn in the line-drawing set
    int cols_ = 80, rows_ = 25;            // the terminal's
    TermStyle border_;                     // the PC's black
    std::function<bool(std::string&)> spill_;

    // The styles of the 256 attributes for the display state they were made for.
    std::array<Styled, 256> styles_{};
    int styles_key_ = -1;

    // What the terminal shows now: the screen's cells (terminal cells
    // outside it are border), its size and where it stands.
    bool valid_ = false;
    int shown_cols_ = 0, shown_rows_ = 0;
    int top_ = 0;                          // the screen's rows left out above
    int origin_col_ = 0, origin_row_ = 0;  // the terminal cell of the first shown one
    int border_row_ = 0;                   // the first row of border still to paint
    std::vector<Cell> front_, back_;
    std::vector<Run> runs_;
    bool pen_known_ = false;
    TermStyle pen_;
    int acs_on_ = -1;          // the line-drawing set selected: -1 unknown
    int col_ = -1, row_ = -1;  // the cursor: -1 unknown
    int cursor_visible_ = -1, cursor_shape_ = -1;
};

}  // namespace host::term
