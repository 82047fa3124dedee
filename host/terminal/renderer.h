// SPDX-License-Identifier: MIT
// renderer.h - frames of the emulated screen as bytes for the terminal.
// It keeps what it has sent (the cells, the SGR state, the cursor's place,
// visibility and shape), so that a frame costs only what changed: an
// unchanged attribute is never sent again and every cursor move is the
// cheapest the terminal description offers.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "host/terminal/caps.h"
#include "host/terminal/frame.h"
#include "host/terminal/terminal.h"

namespace host::term {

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
    bool fits(const Frame& frame) const { return frame.cols <= cols_ && frame.rows <= rows_; }

    // Appends the bytes that turn what the terminal shows into frame
    // (which must fit).
    void draw(const Frame& frame, std::string& out);
    // Appends a message on a cleared screen with the cursor hidden.
    void draw_notice(const std::vector<std::string>& lines, std::string& out);

    ColourDepth depth() const { return depth_; }

private:
    void resolve(const Frame& frame);
    void repaint(const Frame& frame, std::string& out);
    void put(int col, int row, std::string& out);
    void put_bottom_right(int col, int row, std::string& out);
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

    // The styles of the 256 attributes for the display state they were made for.
    std::array<TermStyle, 256> styles_{};
    int styles_key_ = -1;

    // What the terminal shows now.
    bool valid_ = false;
    int shown_cols_ = 0;
    std::vector<Cell> front_, back_;
    std::vector<Run> runs_;
    bool pen_known_ = false;
    TermStyle pen_;
    int acs_on_ = -1;          // the line-drawing set selected: -1 unknown
    int col_ = -1, row_ = -1;  // the cursor: -1 unknown
    int cursor_visible_ = -1, cursor_shape_ = -1;
};

}  // namespace host::term
