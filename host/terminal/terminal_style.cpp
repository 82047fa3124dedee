// SPDX-License-Identifier: MIT
// How an attribute byte of the emulated display looks in a terminal: the
// PC's colours and monochrome rules, mapped to what the terminal can show.
#include <strings.h>

#include <cstring>
#include <string_view>

#include "host/terminal/terminal.h"

namespace host::term {

namespace {

// The levels of xterm's 6x6x6 colour cube.
constexpr int cube_levels[6] = {0, 95, 135, 175, 215, 255};

int distance2(Rgb a, Rgb b) {
    const int dr = a.r - b.r, dg = a.g - b.g, db = a.b - b.b;
    return dr * dr + dg * dg + db * db;
}

// Perceived brightness, for terminals that can only swap foreground and
// background.
int luminance(std::uint8_t pc_colour) {
    const Rgb c = vga_palette[pc_colour & 15];
    return 299 * c.r + 587 * c.g + 114 * c.b;
}

}  // namespace

Rgb xterm256_rgb(int index) {
    if (index < 16 || index > 255) return {};
    if (index >= 232) {
        const auto v = static_cast<std::uint8_t>(8 + 10 * (index - 232));
        return {v, v, v};
    }
    const int i = index - 16;
    return {static_cast<std::uint8_t>(cube_levels[i / 36]),
            static_cast<std::uint8_t>(cube_levels[i / 6 % 6]),
            static_cast<std::uint8_t>(cube_levels[i % 6])};
}

int nearest_xterm256(Rgb c) {
    int best = 16, best_d = distance2(c, xterm256_rgb(16));
    for (int i = 17; i < 256; ++i) {
        const int d = distance2(c, xterm256_rgb(i));
        if (d < best_d) {
            best = i;
            best_d = d;
        }
    }
    return best;
}

bool takes_bright_sgr(std::string_view term) {
    // aixterm's SGR 90-97 and 100-107, which xterm took up and these
    // families follow whatever colour count their description gives.
    static constexpr std::string_view families[] = {
        "xterm", "screen", "tmux", "rxvt", "vte", "gnome", "konsole", "alacritty", "kitty", "foot",
    };
    for (std::string_view family : families)
        if (term.starts_with(family) && (term.size() == family.size() ||
                                         term[family.size()] == '-' || term[family.size()] == '.'))
            return true;
    return false;
}

bool is_linux_console(std::string_view term) {
    return term == "linux" || term.starts_with("linux-");
}

ColourDepth choose_depth(bool has_colours, int colours, const char* colorterm,
                         std::string_view term, bool no_color) {
    if (no_color || !has_colours || colours < 8) return ColourDepth::none;
    if (colorterm &&
        (strcasecmp(colorterm, "truecolor") == 0 || strcasecmp(colorterm, "24bit") == 0))
        return ColourDepth::direct;
    if (colours >= 256) return ColourDepth::xterm256;
    // Even its 16-colour description cannot give the console's bright
    // backgrounds: SGR 100-107 show normal ones there.
    if (is_linux_console(term)) return ColourDepth::ansi8;
    if (colours >= 16 || takes_bright_sgr(term)) return ColourDepth::ansi16;
    return ColourDepth::ansi8_nearest;
}

CellLook look_of(std::uint8_t attr, bool monochrome, bool blink_enabled) {
    CellLook look;
    const bool bit7 = (attr & 0x80) != 0;
    look.blink = blink_enabled && bit7;
    if (!monochrome) {
        look.fg = attr & 0x0F;
        look.bg = static_cast<std::uint8_t>((attr >> 4) & (blink_enabled ? 0x07 : 0x0F));
        return look;
    }
    // The MDA decodes only a few attribute patterns; bit 3 intensifies the
    // foreground and, with blinking off, bit 7 the background.
    const int pattern = attr & 0x77;
    if (pattern == 0x00) {
        look = {0, 0, false, false, true};
    } else if (pattern == 0x70) {
        look.fg = 0;
        look.bg = (!blink_enabled && bit7) ? 15 : 7;
    } else {
        look.fg = (attr & 0x08) ? 15 : 7;
        look.bg = 0;
        look.underline = pattern == 0x01;
    }
    return look;
}

TermStyle style_of(const CellLook& look, ColourDepth depth) {
    TermStyle s;
    // An invisible cell shows its background only.
    const std::uint8_t fg = look.hidden ? look.bg : look.fg;
    const std::uint8_t bg = look.bg;
    s.blink = look.blink && !look.hidden;
    s.underline = look.underline && !look.hidden;
    switch (depth) {
    case ColourDepth::direct: {
        const Rgb f = vga_palette[fg & 15], b = vga_palette[bg & 15];
        s.fg = f.r << 16 | f.g << 8 | f.b;
        s.bg = b.r << 16 | b.g << 8 | b.b;
        break;
    }
    case ColourDepth::xterm256:
        s.fg = nearest_xterm256(vga_palette[fg & 15]);
        s.bg = nearest_xterm256(vga_palette[bg & 15]);
        break;
    case ColourDepth::ansi16:
        s.fg = ansi_of_pc[fg & 15];
        s.bg = ansi_of_pc[bg & 15];
        break;
    case ColourDepth::ansi8:
    case ColourDepth::ansi8_nearest:
        // A bright colour as its normal form. The Linux console brightens a
        // foreground with bold; a background stays normal there, since
        // blink is a bright background only on the frame buffer console and
        // really blinks on the VGA text console, and no one can tell which.
        s.fg = ansi_of_pc[fg & 15] & 7;
        s.bg = ansi_of_pc[bg & 15] & 7;
        s.bold = depth == ColourDepth::ansi8 && fg >= 8 && !look.hidden;
        // Two colours that became one: bold keeps the text apart.
        if (s.fg == s.bg && fg != bg) s.bold = true;
        break;
    case ColourDepth::none:
        s.reverse = !look.hidden && luminance(bg) > luminance(fg);
        s.bold = !look.hidden && !s.reverse && fg >= 8;
        break;
    }
    return s;
}

int decscusr_of(CursorLook look) {
    return look == CursorLook::underline ? 3 : 1;  // blinking underline, blinking block
}

}  // namespace host::term
