// SPDX-License-Identifier: MIT
// The renderer: two 80x25 screens from the input (the second often a few
// edits of the first), at every colour depth. The first is drawn from an
// unknown terminal state, then the difference to the second; libvterm, fed
// both in turn, must then show the second screen cell by cell: each glyph,
// and the colours and attributes style_of gives the cell's attribute byte.
//
// Not yet a check of the program: its renderer draws through ncurses, which
// cannot be fed in-process. Until the terminal layer's byte-buffer renderer
// exists, Renderer below is a reference painter of this file (a cursor move,
// a complete SGR and the glyph for each changed cell) that keeps the libvterm
// side of the check honest. To check the real renderer, make Renderer::draw
// call it; nothing else changes.
#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "host/terminal/terminal.h"
#include "vterm_screen.h"

namespace {

namespace term = host::term;
using term::ColourDepth;

constexpr int cols = 80, rows = 25;

struct Screen {
    std::array<std::uint8_t, cols * rows> ch{}, attr{};
    bool monochrome = false;
    bool blink_enabled = true;
};

constexpr ColourDepth depths[] = {ColourDepth::none, ColourDepth::ansi8, ColourDepth::ansi16,
                                  ColourDepth::xterm256, ColourDepth::direct};

void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | cp >> 6);
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | cp >> 12);
        out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

std::string sgr(const term::TermStyle& s, ColourDepth depth) {
    if (depth == ColourDepth::direct) return term::direct_sgr(s);
    std::string out = "\x1b[0";
    if (s.bold) out += ";1";
    if (s.underline) out += ";4";
    if (s.blink) out += ";5";
    if (s.reverse) out += ";7";
    if (depth == ColourDepth::xterm256) {
        out += ";38;5;" + std::to_string(s.fg) + ";48;5;" + std::to_string(s.bg);
    } else if (depth != ColourDepth::none) {
        out += s.fg < 8 ? ";3" + std::to_string(s.fg) : ";9" + std::to_string(s.fg - 8);
        out += s.bg < 8 ? ";4" + std::to_string(s.bg) : ";10" + std::to_string(s.bg - 8);
    }
    return out + "m";
}

// The style of every attribute byte, worked out once for each depth and
// display kind (the nearest 256-colour search is slow).
const term::TermStyle& style_at(const Screen& s, std::size_t i, ColourDepth depth) {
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
        static_cast<std::size_t>(depth) * 4 + (s.monochrome ? 1 : 0) + (s.blink_enabled ? 2 : 0);
    return tables[k][s.attr[i]];
}

// The renderer under test: the bytes that take the terminal from what the
// previous call drew (on the first call: from anything) to next.
class Renderer {
public:
    explicit Renderer(ColourDepth depth) : depth_(depth) {}
    std::string draw(const Screen& next) {
        std::string out = shown_ ? "" : "\x1b[0m\x1b[H\x1b[2J";
        for (std::size_t i = 0; i < next.ch.size(); ++i) {
            if (shown_ && shown_->ch[i] == next.ch[i] &&
                style_at(*shown_, i, depth_) == style_at(next, i, depth_))
                continue;
            char move[16];
            std::snprintf(move, sizeof move, "\x1b[%zu;%zuH", i / cols + 1, i % cols + 1);
            out += move;
            std::string& set =
                sgr_[(next.monochrome ? 512 : 0) + (next.blink_enabled ? 256 : 0) + next.attr[i]];
            if (set.empty()) set = sgr(style_at(next, i, depth_), depth_);
            out += set;
            append_utf8(out, term::cp437_glyph(next.ch[i]));
        }
        shown_ = next;
        return out;
    }

private:
    ColourDepth depth_;
    std::optional<Screen> shown_;
    std::array<std::string, 1024> sgr_;  // by display kind and attribute
};

fuzz::SeenColour expected_colour(int value, ColourDepth depth) {
    using Kind = fuzz::SeenColour::Kind;
    switch (depth) {
    case ColourDepth::none: return {};
    case ColourDepth::direct: return {Kind::rgb, value};
    default: return {Kind::indexed, value};
    }
}

// Whether the terminal shows cell i of the screen. A hidden cell (foreground
// and background alike) may show any glyph.
bool shows(const fuzz::SeenCell& seen, const Screen& s, std::size_t i, ColourDepth depth) {
    const term::CellLook look = term::look_of(s.attr[i], s.monochrome, s.blink_enabled);
    const term::TermStyle& style = style_at(s, i, depth);
    if (!look.hidden && seen.ch != term::cp437_glyph(s.ch[i])) return false;
    return seen.fg == expected_colour(style.fg, depth) &&
           seen.bg == expected_colour(style.bg, depth) && seen.bold == style.bold &&
           seen.underline == style.underline && seen.blink == style.blink &&
           seen.reverse == style.reverse;
}

Screen random_screen(FuzzedDataProvider& in) {
    Screen s;
    s.monochrome = in.ConsumeBool();
    s.blink_enabled = in.ConsumeBool();
    for (std::size_t i = 0; i < s.ch.size(); ++i) {
        s.ch[i] = in.ConsumeIntegral<std::uint8_t>();
        s.attr[i] = in.ConsumeIntegral<std::uint8_t>();
    }
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    const bool edits_only = in.ConsumeBool();
    const Screen first = random_screen(in);
    Screen second = first;
    if (edits_only) {
        for (int n = in.ConsumeIntegralInRange(0, 64); n > 0; --n) {
            const auto i = in.ConsumeIntegralInRange<std::size_t>(0, second.ch.size() - 1);
            second.ch[i] = in.ConsumeIntegral<std::uint8_t>();
            second.attr[i] = in.ConsumeIntegral<std::uint8_t>();
        }
        if (in.ConsumeBool()) second.blink_enabled = !second.blink_enabled;
    } else {
        second = random_screen(in);
    }

    for (const ColourDepth depth : depths) {
        fuzz::VtermScreen terminal(cols, rows);
        Renderer renderer(depth);
        terminal.feed(renderer.draw(first));
        terminal.feed(renderer.draw(second));
        for (std::size_t i = 0; i < second.ch.size(); ++i) {
            const fuzz::SeenCell seen =
                terminal.cell(static_cast<int>(i % cols), static_cast<int>(i / cols));
            if (!shows(seen, second, i, depth)) {
                std::fprintf(stderr,
                             "renderer: depth %d, cell (%zu, %zu) shows U+%04X, want %02X "
                             "attribute %02X\n",
                             static_cast<int>(depth), i % cols, i / cols,
                             static_cast<unsigned>(seen.ch), second.ch[i], second.attr[i]);
                std::abort();
            }
        }
    }
    return 0;
}
