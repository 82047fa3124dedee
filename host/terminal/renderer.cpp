// SPDX-License-Identifier: MIT
// The renderer: the cells that changed, each run with the cheapest cursor
// move, each change of style with one SGR that says only what changed.
#include "host/terminal/renderer.h"

#include <algorithm>
#include <climits>
#include <cwchar>
#include <optional>

namespace host::term {

namespace {

void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | c >> 6));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xE0 | c >> 12));
        out.push_back(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

// What a line-drawing character looks like in plain ASCII, for terminals
// without the set (the usual stand-ins).
char ascii_of_acs(char acs) {
    switch (acs) {
    case 'q': return '-';
    case 'x': return '|';
    case 'a':
    case 'h':
    case '0':
    case 'g': return '#';
    case '~': return 'o';
    case 'f': return '\'';
    case ',':
    case 'y': return '<';
    case '+':
    case 'z': return '>';
    case '-': return '^';
    case '.': return 'v';
    case '{': return '*';
    case '}': return 'f';
    default: return '+';  // corners, tees, crosses, the diamond
    }
}

// The character the terminal shows for acs in its line-drawing set, or 0.
char acs_char(const std::string& acsc, char acs) {
    for (std::size_t i = 0; i + 1 < acsc.size(); i += 2)
        if (acsc[i] == acs) return acsc[i + 1];
    return 0;
}

void repeat(std::string& out, const std::string& s, int n) {
    for (int i = 0; i < n; ++i) out += s;
}

// Every SGR of ours is ECMA-48's: one sequence, its codes joined by ';'.
void add_code(std::string& codes, int code) {
    if (!codes.empty()) codes.push_back(';');
    codes += std::to_string(code);
}

}  // namespace

int rows_needed(const Frame& frame) { return frame.rows > 1 ? frame.rows - 1 : frame.rows; }

std::vector<std::string> wrap_text(std::string_view text, int width) {
    std::vector<std::string> lines;
    if (width <= 0) return lines;
    const auto w = static_cast<std::size_t>(width);
    std::string line;
    auto add = [&](std::string_view word) {
        if (!line.empty() && line.size() + 1 + word.size() <= w) {
            line += ' ';
            line += word;
            return;
        }
        if (!line.empty()) lines.push_back(std::move(line));
        line.clear();
        for (; word.size() > w; word.remove_prefix(w)) lines.emplace_back(word.substr(0, w));
        line = word;
    };
    auto words = [&](std::string_view unit) {
        for (std::size_t at = 0; at <= unit.size();) {
            const std::size_t end = std::min(unit.find(' ', at), unit.size());
            if (end > at) add(unit.substr(at, end - at));
            at = end + 1;
        }
    };
    // Units are the words, a bracket with its words one unit: it is broken
    // up only when it is longer than a line.
    int depth = 0;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        const char c = i < text.size() ? text[i] : ' ';
        if (c == '(') ++depth;
        if (c == ')' && depth > 0) --depth;
        if (c != ' ' || depth > 0) continue;
        if (i > start) {
            const std::string_view unit = text.substr(start, i - start);
            if (unit.size() <= w)
                add(unit);
            else
                words(unit);
        }
        start = i + 1;
    }
    if (!line.empty()) lines.push_back(std::move(line));
    return lines;
}

Renderer::Renderer(const TermCaps& caps, ColourDepth depth, bool unicode)
    : caps_(caps), depth_(depth), border_(style_of(CellLook{7, 0}, depth)) {
    for (int code = 0; code < 256; ++code) {
        const auto c = static_cast<std::uint8_t>(code);
        std::string& g = glyphs_[c];
        const char32_t glyph = cp437_glyph(c);
        if (unicode) {
            append_utf8(g, glyph);
        } else if (glyph < 0x7F) {
            g.push_back(static_cast<char>(glyph));
        } else if (const char acs = acs_fallback(c)) {
            const char shown = caps_.smacs.empty() ? 0 : acs_char(caps_.acsc, acs);
            acs_[c] = shown != 0;
            g.push_back(shown ? shown : ascii_of_acs(acs));
        } else {
            // The locale's own character set may still have it (Latin-1).
            char mb[MB_LEN_MAX];
            std::mbstate_t st{};
            const std::size_t n = std::wcrtomb(mb, static_cast<wchar_t>(glyph), &st);
            if (n == static_cast<std::size_t>(-1))
                g = "?";
            else
                g.assign(mb, n);
        }
    }
}

void Renderer::set_size(int cols, int rows) {
    cols_ = cols;
    rows_ = rows;
    valid_ = false;
}

void Renderer::invalidate() {
    valid_ = false;
    pen_known_ = false;
    acs_on_ = -1;
    col_ = row_ = -1;
    cursor_visible_ = cursor_shape_ = -1;
}

void Renderer::resolve(const Frame& frame) {
    const int key = (frame.monochrome ? 1 : 0) | (frame.blink_enabled ? 2 : 0);
    if (key != styles_key_) {
        styles_key_ = key;
        for (int a = 0; a < 256; ++a) {
            const CellLook look =
                look_of(static_cast<std::uint8_t>(a), frame.monochrome, frame.blink_enabled);
            // A glyph the PC does not show: invisible attributes, and a
            // foreground the same as the background.
            styles_[static_cast<std::size_t>(a)] = {
                style_of(look, depth_), look.hidden || (look.fg == look.bg && !look.underline)};
        }
    }
    const std::size_t n =
        static_cast<std::size_t>(frame.cols) * static_cast<std::size_t>(frame.rows);
    back_.resize(n);
    for (std::size_t i = 0; i < n && 2 * i + 1 < frame.page.size(); ++i) {
        const Styled& s = styles_[frame.page[2 * i + 1]];
        const std::uint8_t code = frame.page[2 * i];
        back_[i] = {code == 0 || s.blank ? std::uint8_t{' '} : code, s.style};
    }
}

bool Renderer::repaint(const Frame& frame, std::string& out) {
    out += caps_.sgr0;
    pen_ = {};
    pen_known_ = true;
    acs_on_ = !caps_.rmacs.empty() && caps_.sgr0.find(caps_.rmacs) != std::string::npos ? 0 : -1;
    shown_cols_ = frame.cols;
    shown_rows_ = frame.rows;
    top_ = std::max(0, frame.rows - rows_);
    // In the middle, as on a monitor; an odd cell to spare goes right and below.
    origin_col_ = (cols_ - frame.cols) / 2;
    origin_row_ = (rows_ - (frame.rows - top_)) / 2;
    const std::size_t n = back_.size();
    if (!caps_.clear.empty()) {
        out += caps_.clear;  // clears and homes the cursor
        col_ = row_ = 0;
        front_.assign(n, Cell{});
    } else {
        // Nothing is known of the screen: every cell is drawn.
        front_.assign(n, Cell{0, TermStyle{-2, -2}});
    }
    valid_ = true;
    border_row_ = 0;
    return paint_border(out);
}

bool Renderer::paint_border(std::string& out) {
    // Black written as spaces: an erase gives the terminal's own background
    // where the description has no bce (screen, tmux), and without colour
    // the cleared screen is all there is.
    if (border_ == TermStyle{} && !caps_.clear.empty()) border_row_ = rows_;
    const int right = origin_col_ + shown_cols_;
    const int bottom = origin_row_ + shown_rows_ - top_;
    while (border_row_ < rows_) {
        const int row = border_row_++;
        if (row >= origin_row_ && row < bottom) {
            blanks(0, origin_col_, row, out);
            blanks(right, cols_, row, out);
        } else {
            blanks(0, cols_, row, out);
        }
        if (spill_ && out.size() >= spill_bytes && !spill_(out)) return border_row_ == rows_;
    }
    return true;
}

void Renderer::blanks(int from, int to, int row, std::string& out) {
    if (from >= to) return;
    // A terminal that wraps at once takes its bottom-right cell apart.
    const bool corner = row == rows_ - 1 && to == cols_ && caps_.am && !caps_.xenl;
    const int end = corner ? to - 1 : to;
    if (from < end) {
        move_to(from, row, out);
        set_pen(border_, false, out);
        out.append(static_cast<std::size_t>(end - from), ' ');
        col_ = end;
        if (col_ >= cols_) col_ = row_ = -1;
    }
    if (corner) put_bottom_right(out);
}

bool Renderer::draw(const Frame& frame, std::string& out) {
    resolve(frame);
    if (!valid_ || frame.cols != shown_cols_ || frame.rows != shown_rows_ ||
        front_.size() != back_.size()) {
        if (!repaint(frame, out)) return false;
    } else if (!paint_border(out)) {
        return false;
    }
    changed_runs(front_, back_, frame.cols, runs_);
    for (const Run& r : runs_)
        if (r.row >= top_)
            for (int c = r.col; c < r.col + r.length; ++c) put(c, r.row, out);
    show_cursor(frame, out);
    return true;
}

std::optional<std::size_t> Renderer::cell_at(int col, int row) const {
    const int c = col - origin_col_, r = row - origin_row_ + top_;
    if (!valid_ || c < 0 || c >= shown_cols_ || r < top_ || r >= shown_rows_) return std::nullopt;
    const std::size_t i = static_cast<std::size_t>(r) * static_cast<std::size_t>(shown_cols_) +
                          static_cast<std::size_t>(c);
    if (i >= back_.size()) return std::nullopt;
    return i;
}

Cell Renderer::shown_at(int col, int row) const {
    const std::optional<std::size_t> i = cell_at(col, row);
    return i ? back_[*i] : Cell{' ', border_};
}

void Renderer::put(int col, int row, std::string& out) {
    const int tc = col + origin_col_, tr = row - top_ + origin_row_;
    if (tc == cols_ - 1 && tr == rows_ - 1 && caps_.am && !caps_.xenl) {
        put_bottom_right(out);
        return;
    }
    const std::size_t i = static_cast<std::size_t>(row) * static_cast<std::size_t>(shown_cols_) +
                          static_cast<std::size_t>(col);
    move_to(tc, tr, out);
    glyph(back_[i], out);
    front_[i] = back_[i];
    col_ = tc + 1;
    // In the last column the terminal wraps, at once or at the next
    // character: where the cursor stands is its own business.
    if (col_ >= cols_) col_ = row_ = -1;
}

void Renderer::put_bottom_right(std::string& out) {
    // A terminal that wraps at once would scroll after the last cell: the
    // cell is written one to the left and pushed into place by inserting
    // its left neighbour in front of it.
    const int col = cols_ - 1, row = rows_ - 1;
    const bool can_insert =
        !caps_.ich1.empty() || !caps_.ich.empty() || (!caps_.smir.empty() && !caps_.rmir.empty());
    if (col == 0 || !can_insert) return;  // left as it was: nothing can write it
    const Cell cell = shown_at(col, row), left = shown_at(col - 1, row);
    move_to(col - 1, row, out);
    glyph(cell, out);
    col_ = col;
    move_to(col - 1, row, out);
    if (!caps_.ich1.empty()) {
        out += caps_.ich1;
        glyph(left, out);
    } else if (!caps_.ich.empty()) {
        out += expand(caps_.ich, 1);
        glyph(left, out);
    } else {
        out += caps_.smir;
        glyph(left, out);
        out += caps_.rmir;
    }
    for (int c : {col, col - 1})
        if (const std::optional<std::size_t> i = cell_at(c, row)) front_[*i] = back_[*i];
    col_ = col;
}

void Renderer::glyph(const Cell& cell, std::string& out) {
    set_pen(cell.style, acs_[cell.code], out);
    out += glyphs_[cell.code];
}

void Renderer::colour_codes(int colour, bool fg, std::string& codes) const {
    switch (depth_) {
    case ColourDepth::none: break;
    case ColourDepth::ansi8:
    case ColourDepth::ansi8_nearest: add_code(codes, (fg ? 30 : 40) + colour); break;
    case ColourDepth::ansi16:
        add_code(codes, colour < 8 ? (fg ? 30 : 40) + colour : (fg ? 90 : 100) + colour - 8);
        break;
    case ColourDepth::xterm256:
        add_code(codes, fg ? 38 : 48);
        add_code(codes, 5);
        add_code(codes, colour);
        break;
    case ColourDepth::direct:
        add_code(codes, fg ? 38 : 48);
        add_code(codes, 2);
        add_code(codes, colour >> 16 & 255);
        add_code(codes, colour >> 8 & 255);
        add_code(codes, colour & 255);
        break;
    }
}

void Renderer::set_pen(const TermStyle& s, bool acs, std::string& out) {
    if (acs && acs_on_ != 1) {
        out += caps_.smacs;
        acs_on_ = 1;
    } else if (!acs && acs_on_ != 0) {
        out += caps_.rmacs;
        acs_on_ = 0;
    }
    if (pen_known_ && pen_ == s) return;
    // Attributes are only switched on by SGR: one that goes off, or a colour
    // back to the terminal's own, takes a reset and the rest again.
    const TermStyle& p = pen_;
    const bool reset = !pen_known_ || (p.bold && !s.bold) || (p.blink && !s.blink) ||
                       (p.underline && !s.underline) || (p.reverse && !s.reverse) ||
                       (p.fg != s.fg && s.fg < 0) || (p.bg != s.bg && s.bg < 0);
    const TermStyle from = reset ? TermStyle{} : p;
    std::string codes;
    if (reset) add_code(codes, 0);
    if (s.bold && !from.bold) add_code(codes, 1);
    if (s.underline && !from.underline) add_code(codes, 4);
    if (s.blink && !from.blink) add_code(codes, 5);
    if (s.reverse && !from.reverse) add_code(codes, 7);
    if (s.fg != from.fg && s.fg >= 0) colour_codes(s.fg, true, codes);
    if (s.bg != from.bg && s.bg >= 0) colour_codes(s.bg, false, codes);
    out += "\x1b[";
    out += codes;
    out += 'm';
    pen_ = s;
    pen_known_ = true;
}

std::string Renderer::horizontal(int from, int to, int row) const {
    // The cheapest way along the row; "\n" stands for "none" (it is no
    // horizontal move of any terminal).
    std::optional<std::string> best;
    auto consider = [&](std::string s) {
        if (!best || s.size() < best->size()) best = std::move(s);
    };
    const int n = to > from ? to - from : from - to;
    if (n == 0) return {};
    if (to > from) {
        if (!caps_.cuf.empty()) consider(expand(caps_.cuf, n));
        if (!caps_.cuf1.empty() && n <= 4) {
            std::string s;
            repeat(s, caps_.cuf1, n);
            consider(std::move(s));
        }
        // Writing the cells in between again, when they are in the pen as
        // it stands.
        if (valid_ && pen_known_ && acs_on_ >= 0 && n <= 8) {
            std::string s;
            bool ok = true;
            for (int c = from; c < to && ok; ++c) {
                const std::optional<std::size_t> i = cell_at(c, row);
                ok = i && front_[*i].style == pen_ && acs_[front_[*i].code] == (acs_on_ == 1);
                if (ok) s += glyphs_[front_[*i].code];
            }
            if (ok) consider(std::move(s));
        }
    } else {
        if (!caps_.cub.empty()) consider(expand(caps_.cub, n));
        if (!caps_.cub1.empty() && n <= 4) {
            std::string s;
            repeat(s, caps_.cub1, n);
            consider(std::move(s));
        }
    }
    return best ? *best : std::string("\n");
}

std::string Renderer::vertical(int from, int to) const {
    std::optional<std::string> best;
    auto consider = [&](std::string s) {
        if (!best || s.size() < best->size()) best = std::move(s);
    };
    const int n = to > from ? to - from : from - to;
    if (n == 0) return {};
    const std::string& by_count = to > from ? caps_.cud : caps_.cuu;
    const std::string& by_one = to > from ? caps_.cud1 : caps_.cuu1;
    if (!by_count.empty()) consider(expand(by_count, n));
    if (!by_one.empty() && n <= 4) {
        std::string s;
        repeat(s, by_one, n);
        consider(std::move(s));
    }
    return best ? *best : std::string("\n");
}

void Renderer::move_to(int col, int row, std::string& out) {
    if (col == col_ && row == row_) return;
    std::optional<std::string> best;
    auto consider = [&](std::string s) {
        if (!best || s.size() < best->size()) best = std::move(s);
    };
    if (!caps_.cup.empty()) consider(expand(caps_.cup, row, col));
    if (col == 0 && row == 0 && !caps_.home.empty()) consider(caps_.home);
    if (col_ >= 0 && row_ >= 0) {
        const std::string v = vertical(row_, row);
        if (v != "\n") {
            const std::string h = horizontal(col_, col, row);
            if (h != "\n") consider(v + h);
            if (!caps_.cr.empty()) {
                const std::string h0 = horizontal(0, col, row);
                if (h0 != "\n") consider(v + caps_.cr + h0);
            }
            if (!caps_.hpa.empty() && col != col_) consider(v + expand(caps_.hpa, col));
        }
        if (!caps_.vpa.empty() && row != row_) {
            const std::string h = horizontal(col_, col, row);
            if (h != "\n") consider(expand(caps_.vpa, row) + h);
        }
    }
    if (best) out += *best;
    col_ = col;
    row_ = row;
}

void Renderer::show_cursor(const Frame& frame, std::string& out) {
    const int col = frame.cursor_col + origin_col_, row = frame.cursor_row - top_ + origin_row_;
    // A cursor in the row left out is not shown at all.
    if (frame.cursor == CursorLook::hidden || !cell_at(col, row)) {
        if (cursor_visible_ != 0) out += caps_.civis;
        cursor_visible_ = 0;
        return;
    }
    move_to(col, row, out);
    if (cursor_visible_ != 1) out += caps_.cnorm;
    cursor_visible_ = 1;
    if (!caps_.ss.empty()) {
        const int shape = decscusr_of(frame.cursor);
        if (shape != cursor_shape_) out += expand(caps_.ss, shape);
        cursor_shape_ = shape;
    }
}

bool usable_window(int cols, int rows) {
    return cols <= max_window_size && rows <= max_window_size;
}

std::string window_size_text(int cols, int rows) {
    return std::to_string(cols) + " x " + std::to_string(rows);
}

std::vector<std::string> size_notice(const Frame& frame, int cols, int rows) {
    if (!usable_window(cols, rows))
        return {"vardelux cannot use a window of " + window_size_text(cols, rows) + "."};
    return {"vardelux needs a larger window.",
            "Please make this window at least " + std::to_string(frame.cols) +
                " columns wide and " + std::to_string(rows_needed(frame)) + " rows high (it is " +
                window_size_text(cols, rows) + " now)."};
}

void Renderer::draw_notice(const std::vector<std::string>& paragraphs, std::string& out) {
    out += caps_.sgr0;
    pen_ = {};
    pen_known_ = true;
    out += caps_.clear;
    col_ = row_ = 0;
    // A full line in the bottom row of a terminal that wraps at once would
    // scroll the notice.
    const int width = caps_.am && !caps_.xenl ? cols_ - 1 : cols_;
    int row = 0;
    for (const std::string& paragraph : paragraphs)
        for (const std::string& line : wrap_text(paragraph, width)) {
            if (row >= rows_) break;
            move_to(0, row++, out);
            out += line;
            col_ = row_ = -1;
        }
    if (cursor_visible_ != 0) out += caps_.civis;
    cursor_visible_ = 0;
    valid_ = false;
}

}  // namespace host::term
