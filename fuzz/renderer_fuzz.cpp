// SPDX-License-Identifier: MIT
// The renderer: two 80x25 screens from the input (the second often a few
// edits of the first), at a colour depth the input picks, for terminal
// descriptions that differ in what the renderer may use (xterm's; one that
// wraps at once in the last column, so that the bottom-right cell must be
// inserted; one without clear, so that nothing is known of a fresh screen;
// one with few cursor moves). The first screen is drawn on a fresh
// terminal, then the second as the difference to it; libvterm, fed both in
// turn, must then show the second screen cell by cell (each glyph, its
// colours and attributes as style_of gives them for the cell's attribute
// byte), the cursor where and as the frame has it, and never have
// scrolled. Between the two the terminal may grow or the renderer be told
// to forget what it drew (a resume): both take a repaint.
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

constexpr ColourDepth depths[] = {ColourDepth::none, ColourDepth::ansi8, ColourDepth::ansi16,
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

// Whether the terminal shows cell i of the frame. A cell that cannot show
// its glyph (the MDA's invisible attributes; a foreground the same as the
// background, with nothing to set it off) may show any glyph.
bool shows(const fuzz::SeenCell& seen, const Frame& f, std::size_t i, ColourDepth depth) {
    const std::uint8_t attr = f.page[2 * i + 1];
    const term::CellLook look = term::look_of(attr, f.monochrome, f.blink_enabled);
    const term::TermStyle& style = style_at(f, i, depth);
    const bool unseen =
        look.hidden || (style.fg == style.bg && style.fg >= 0 && !style.bold && !style.underline);
    if (!unseen && seen.ch != term::cp437_glyph(f.page[2 * i])) return false;
    return seen.fg == expected_colour(style.fg, depth) &&
           seen.bg == expected_colour(style.bg, depth) && seen.bold == style.bold &&
           seen.underline == style.underline && seen.blink == style.blink &&
           seen.reverse == style.reverse;
}

// A page in stretches of one attribute, as screens are made: each either
// random characters or one character repeated (a line, a blank field).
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
    const int between = in.ConsumeIntegralInRange(0, 3);  // 0-1 nothing, 2 grow, 3 forget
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
    const int grown_cols = between == 2 ? cols + in.ConsumeIntegralInRange(1, 20) : cols;
    const int grown_rows = between == 2 ? rows + in.ConsumeIntegralInRange(1, 5) : rows;

    const term::TermCaps& caps = descriptions()[description];
    {
        fuzz::VtermScreen terminal(cols, rows);
        term::Renderer renderer(caps, depth, true);
        std::string bytes;
        renderer.draw(first, bytes);
        terminal.feed(bytes);
        if (between == 2) {
            terminal.resize(grown_cols, grown_rows);
            renderer.set_size(grown_cols, grown_rows);
        } else if (between == 3) {
            renderer.invalidate();
        }
        bytes.clear();
        renderer.draw(second, bytes);
        terminal.feed(bytes);

        for (std::size_t i = 0; i < cols * rows; ++i) {
            const int col = static_cast<int>(i % cols), row = static_cast<int>(i / cols);
            const fuzz::SeenCell seen = terminal.cell(col, row);
            if (!shows(seen, second, i, depth)) {
                char what[96];
                std::snprintf(what, sizeof what,
                              "cell (%d, %d) shows U+%04X, want %02X in attribute %02X", col, row,
                              static_cast<unsigned>(seen.ch), second.page[2 * i],
                              second.page[2 * i + 1]);
                fail(what, depth, description);
            }
        }
        // Around the screen on a larger terminal: the terminal's own blank,
        // where the description has a way to clear (a terminal fills what a
        // resize uncovers as it pleases).
        for (int row = 0; row < (caps.clear.empty() ? 0 : grown_rows); ++row)
            for (int col = row < rows ? cols : 0; col < grown_cols; ++col) {
                const fuzz::SeenCell seen = terminal.cell(col, row);
                if (seen.ch != U' ' || seen.bg != fuzz::SeenColour{})
                    fail("cell (" + std::to_string(col) + ", " + std::to_string(row) +
                             ") around the screen is not the terminal's blank",
                         depth, description);
            }
        if (terminal.scrolled() != 0) fail("the terminal scrolled", depth, description);
        const bool visible = second.cursor != pc::CursorLook::hidden;
        if (terminal.cursor_visible() != visible)
            fail("the cursor's visibility", depth, description);
        if (visible) {
            const auto [col, row] = terminal.cursor();
            if (col != second.cursor_col || row != second.cursor_row)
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
