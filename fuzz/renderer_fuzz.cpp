// SPDX-License-Identifier: MIT
// The renderer: two 80x25 screens from the input (the second often a few
// edits of the first), at a colour depth the input picks, for terminal
// descriptions that differ in what the renderer may use (xterm's; one that
// wraps at once in the last column, so that the bottom-right cell must be
// inserted; one without clear, so that nothing is known of a fresh screen;
// one with few cursor moves). The first screen is drawn on a fresh 80x25
// terminal, then the second as the difference to it; libvterm, fed both in
// turn, must then show the second screen cell by cell (each glyph, or a
// blank where the PC shows none; its colours and attributes as style_of
// gives them for the cell's attribute byte), the cursor where and as the
// frame has it, and must not have scrolled. Between the two the terminal
// may grow (the screen then stands in the middle, a black border around
// it), lose a row (the screen's top row is left out) or the renderer be
// told to forget what it drew (a resume).
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "host/terminal/frame.h"
#include "host/terminal/renderer.h"
#include "host/terminal/terminal.h"
#include "terminfo.h"
#include "vterm_screen.h"

namespace {

namespace term = host::term;
using term::ColourDepth;
using term::Frame;

constexpr int cols = 80, rows = 25;

constexpr ColourDepth depths[] = {ColourDepth::none,     ColourDepth::ansi8_nearest,
                                  ColourDepth::ansi8,    ColourDepth::ansi16,
                                  ColourDepth::xterm256, ColourDepth::direct};

const std::array<term::TermCaps, 4>& descriptions() {
    static const std::array<term::TermCaps, 4> d = [] {
        const term::TermCaps xterm = fuzz::load_description("xterm-256color");
        std::array<term::TermCaps, 4> t{xterm, xterm, xterm, xterm};
        t[1].xenl = false;
        t[2].clear.clear();
        t[3].cuf.clear();
        t[3].cub.clear();
        t[3].cuu.clear();
        t[3].cud.clear();
        t[3].hpa.clear();
        t[3].vpa.clear();
        t[3].home.clear();
        return t;
    }();
    return d;
}

// The style of every attribute byte for each depth and display kind,
// worked out once (the nearest 256-colour search is slow).
const term::TermStyle& style_at(const Frame& f, std::size_t cell, ColourDepth depth) {
    using Table = std::array<term::TermStyle, 256>;
    static const auto tables = [] {
        std::array<Table, std::size(depths) * 4> t{};
        for (std::size_t k = 0; k < t.size(); ++k)
            for (int a = 0; a < 256; ++a)
                t[k][static_cast<std::size_t>(a)] = term::style_of(
                    term::look_of(static_cast<std::uint8_t>(a), (k & 1) != 0, (k & 2) != 0),
                    depths[k / 4]);
        return t;
    }();
    const std::size_t k =
        static_cast<std::size_t>(depth) * 4 + (f.monochrome ? 1 : 0) + (f.blink_enabled ? 2 : 0);
    return tables[k][f.page[2 * cell + 1]];
}

fuzz::SeenColour expected_colour(int value, ColourDepth depth) {
    using Kind = fuzz::SeenColour::Kind;
    switch (depth) {
    case ColourDepth::none: return {};
    case ColourDepth::direct: return {Kind::rgb, value};
    default: return {Kind::indexed, value};
    }
}

bool shows_style(const fuzz::SeenCell& seen, const term::TermStyle& style, ColourDepth depth) {
    return seen.fg == expected_colour(style.fg, depth) &&
           seen.bg == expected_colour(style.bg, depth) && seen.bold == style.bold &&
           seen.underline == style.underline && seen.blink == style.blink &&
           seen.reverse == style.reverse;
}

// Whether the terminal shows cell i of the frame: its glyph, or a blank
// where the PC shows none (the MDA's invisible attributes; a foreground the
// same as the background, unless underlined).
bool shows(const fuzz::SeenCell& seen, const Frame& f, std::size_t i, ColourDepth depth) {
    const std::uint8_t attr = f.page[2 * i + 1];
    const term::CellLook look = term::look_of(attr, f.monochrome, f.blink_enabled);
    const bool unseen = look.hidden || (look.fg == look.bg && !look.underline);
    const char32_t glyph = unseen ? U' ' : term::cp437_glyph(f.page[2 * i]);
    return seen.ch == glyph && shows_style(seen, style_at(f, i, depth), depth);
}

void random_page(FuzzedDataProvider& in, Frame& f) {
    f.page.resize(2 * cols * rows);
    for (std::size_t i = 0; i < cols * rows;) {
        const std::size_t length = in.ConsumeIntegralInRange<std::size_t>(1, 2 * cols);
        const auto attr = in.ConsumeIntegral<std::uint8_t>();
        const bool repeated = in.ConsumeBool();
        const auto fill = in.ConsumeIntegral<std::uint8_t>();
        for (const std::size_t end = std::min(i + length, std::size_t{cols * rows}); i < end; ++i) {
            f.page[2 * i] = repeated ? fill : in.ConsumeIntegral<std::uint8_t>();
            f.page[2 * i + 1] = attr;
        }
    }
}

void random_cursor(FuzzedDataProvider& in, Frame& f) {
    f.cursor = in.PickValueInArray({pc::CursorLook::hidden, pc::CursorLook::underline,
                                    pc::CursorLook::half, pc::CursorLook::block});
    f.cursor_col = in.ConsumeIntegralInRange(0, cols - 1);
    f.cursor_row = in.ConsumeIntegralInRange(0, rows - 1);
}

[[noreturn]] void fail(const std::string& what, ColourDepth depth, std::size_t description) {
    std::fprintf(stderr, "renderer: depth %d, description %zu: %s\n", static_cast<int>(depth),
                 description, what.c_str());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    const ColourDepth depth = in.PickValueInArray(depths);
    const std::size_t description = in.ConsumeIntegralInRange<std::size_t>(0, 3);
    // 0-1 nothing, 2 the terminal grows, 3 one row short (and maybe wider),
    // 4 the renderer forgets what it drew.
    const int between = in.ConsumeIntegralInRange(0, 4);
    const bool edits_only = in.ConsumeBool();
    Frame first;
    first.monochrome = in.ConsumeBool();
    first.blink_enabled = in.ConsumeBool();
    random_cursor(in, first);
    random_page(in, first);
    Frame second = first;
    if (edits_only) {
        for (int n = in.ConsumeIntegralInRange(0, 64); n > 0; --n) {
            const auto i = in.ConsumeIntegralInRange<std::size_t>(0, cols * rows - 1);
            second.page[2 * i] = in.ConsumeIntegral<std::uint8_t>();
            second.page[2 * i + 1] = in.ConsumeIntegral<std::uint8_t>();
        }
        if (in.ConsumeBool()) second.blink_enabled = !second.blink_enabled;
        if (in.ConsumeBool()) random_cursor(in, second);
    } else {
        second.monochrome = in.ConsumeBool();
        second.blink_enabled = in.ConsumeBool();
        random_cursor(in, second);
        random_page(in, second);
    }
    const int term_cols =
        between == 2 || between == 3 ? cols + in.ConsumeIntegralInRange(0, 20) : cols;
    const int term_rows = between == 2   ? rows + in.ConsumeIntegralInRange(0, 5)
                          : between == 3 ? rows - 1
                                         : rows;
    // Where the screen stands on the terminal: its top row left out when
    // one row short, in the middle otherwise.
    const int top = std::max(0, rows - term_rows);
    const int origin_col = (term_cols - cols) / 2, origin_row = (term_rows - (rows - top)) / 2;

    const term::TermCaps& caps = descriptions()[description];
    {
        fuzz::VtermScreen terminal(cols, rows);
        term::Renderer renderer(caps, depth, true);
        std::string bytes;
        renderer.draw(first, bytes);
        terminal.feed(bytes);
        if (between == 2 || between == 3) {
            terminal.resize(term_cols, term_rows);
            renderer.set_size(term_cols, term_rows);
        } else if (between == 4) {
            renderer.invalidate();
        }
        bytes.clear();
        const int scrolled = terminal.scrolled();  // a shrinking terminal may push a line off
        renderer.draw(second, bytes);
        terminal.feed(bytes);

        // Every terminal cell: the screen's, or the border's black blank.
        const term::TermStyle border = term::style_of(term::CellLook{7, 0}, depth);
        for (int row = 0; row < term_rows; ++row)
            for (int col = 0; col < term_cols; ++col) {
                const fuzz::SeenCell seen = terminal.cell(col, row);
                const int c = col - origin_col, r = row - origin_row + top;
                const bool on_screen = c >= 0 && c < cols && r >= top && r < rows;
                const std::size_t i = static_cast<std::size_t>(r * cols + c);
                if (on_screen ? shows(seen, second, i, depth)
                              : seen.ch == U' ' && shows_style(seen, border, depth))
                    continue;
                char what[128];
                if (on_screen)
                    std::snprintf(what, sizeof what,
                                  "cell (%d, %d) shows U+%04X, want %02X in attribute %02X", c, r,
                                  static_cast<unsigned>(seen.ch), second.page[2 * i],
                                  second.page[2 * i + 1]);
                else
                    std::snprintf(what, sizeof what,
                                  "terminal cell (%d, %d) of the border shows U+%04X", col, row,
                                  static_cast<unsigned>(seen.ch));
                fail(what, depth, description);
            }
        if (terminal.scrolled() != scrolled) fail("the terminal scrolled", depth, description);
        // A cursor in a row left out is not shown.
        const bool visible = second.cursor != pc::CursorLook::hidden && second.cursor_row >= top;
        if (terminal.cursor_visible() != visible)
            fail("the cursor's visibility", depth, description);
        if (visible) {
            const auto [col, row] = terminal.cursor();
            if (col != second.cursor_col + origin_col ||
                row != second.cursor_row - top + origin_row)
                fail("the cursor stands at (" + std::to_string(col) + ", " + std::to_string(row) +
                         ")",
                     depth, description);
            if (terminal.cursor_shape() != (second.cursor == pc::CursorLook::underline
                                                ? fuzz::CursorShape::underline
                                                : fuzz::CursorShape::block))
                fail("the cursor's shape", depth, description);
        }
    }
    return 0;
}
