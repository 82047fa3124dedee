// SPDX-License-Identifier: MIT
// terminal.h - the pieces of the terminal front end that need no terminal:
// code page 437 glyphs and the colour and attribute rules. Internal to the
// host; the renderer turns them into bytes.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "platform/machine.h"

namespace host::term {

using pc::Adapter;
using pc::CursorLook;
using pc::DisplayState;
using pc::Machine;
using pc::MachineConfig;
using pc::ProgramExit;

// ---------------------------------------------------------------- code page 437

// The Unicode glyph of each code page 437 byte. 00h is a blank; 01h-1Fh and
// 7Fh are the graphic glyphs the PC's character ROM shows for them.
char32_t cp437_glyph(std::uint8_t code);
// The byte a typed character stands for, or -1 when code page 437 has none.
// Only printable characters (20h-7Eh and 80h-FFh) are given back: a typed
// smiley is not Ctrl-A.
int cp437_from_unicode(char32_t ch);
// For terminals without Unicode: the alternate character set key
// (the acsc letter: 'q' horizontal line, 'a' checker board, ...) that comes
// closest to the glyph, or 0 when there is none. Double lines fall back to
// single ones, as the alternate set has no double lines.
char acs_fallback(std::uint8_t code);

// ---------------------------------------------------------------- colours

struct Rgb {
    std::uint8_t r = 0, g = 0, b = 0;
    constexpr bool operator==(const Rgb&) const = default;
};

// The 16 colours of the CGA, EGA and VGA in the PC's order (0 black, 1 blue,
// 2 green, 3 cyan, 4 red, 5 magenta, 6 brown, 7 light grey, then the intense
// forms), with the VGA's default palette values.
inline constexpr std::array<Rgb, 16> vga_palette{{
    {0x00, 0x00, 0x00},
    {0x00, 0x00, 0xAA},
    {0x00, 0xAA, 0x00},
    {0x00, 0xAA, 0xAA},
    {0xAA, 0x00, 0x00},
    {0xAA, 0x00, 0xAA},
    {0xAA, 0x55, 0x00},
    {0xAA, 0xAA, 0xAA},
    {0x55, 0x55, 0x55},
    {0x55, 0x55, 0xFF},
    {0x55, 0xFF, 0x55},
    {0x55, 0xFF, 0xFF},
    {0xFF, 0x55, 0x55},
    {0xFF, 0x55, 0xFF},
    {0xFF, 0xFF, 0x55},
    {0xFF, 0xFF, 0xFF},
}};

// ANSI numbers the same colours red before blue (1 red, 3 yellow, 4 blue,
// 6 cyan): the ANSI colour of each PC colour.
inline constexpr std::array<std::uint8_t, 16> ansi_of_pc{0, 4,  2,  6,  1, 5,  3,  7,
                                                         8, 12, 10, 14, 9, 13, 11, 15};

// The colour of an xterm 256-colour index from 16 up (the 6x6x6 cube, then
// the 24 greys). Indices below 16 are the terminal's own and have no fixed
// value; they give black here.
Rgb xterm256_rgb(int index);
// The index from 16 to 255 nearest to a colour (squared distance).
int nearest_xterm256(Rgb c);

enum class ColourDepth {
    none,           // no colour: bold, underline and reverse only
    ansi8_nearest,  // 8 colours: the bright ones as their normal forms
    ansi8,          // 8 colours on the Linux console: bold brightens the foreground
    ansi16,         // 16 colours (SGR 90-97 and 100-107 for the bright ones)
    xterm256,       // the 256-colour palette
    direct,         // 24-bit colour, announced by COLORTERM
};

// The depth to draw in. colours: what terminfo reports (COLORS); colorterm:
// $COLORTERM or null; term: the terminal type; no_color: a non-empty
// $NO_COLOR, which means none. At 8 colours the type decides the bright
// colours: terminals of the families that take SGR 90-107 (xterm, screen,
// tmux, rxvt and the VTE, Konsole, Alacritty, kitty and foot terminals) get
// all 16; the Linux console, where SGR 100-107 are normal backgrounds and
// blink is a bright background only on the frame buffer console, bold for
// a bright foreground; any other the nearest of its 8.
ColourDepth choose_depth(bool has_colours, int colours, const char* colorterm,
                         std::string_view term, bool no_color);

// The terminal type names one of the families that take SGR 90-107 at 8
// colours ("xterm", "screen.xterm-256color", "rxvt-unicode").
bool takes_bright_sgr(std::string_view term);
// The terminal type is the Linux console's ("linux", "linux-16color").
bool is_linux_console(std::string_view term);

// How one cell looks on the emulated display, before any terminal enters.
struct CellLook {
    std::uint8_t fg = 7, bg = 0;  // PC colours 0-15
    bool blink = false;           // the character blinks
    bool underline = false;       // the monochrome adapter's underline
    bool hidden = false;          // shown as a blank (monochrome invisible attributes)
    constexpr bool operator==(const CellLook&) const = default;
};

// The look of an attribute byte. colour: foreground in bits 0-3, background
// in bits 4-6, and bit 7 either blinking (blink_enabled) or the intense
// background. monochrome: the MDA's rules: 00h/08h/80h/88h invisible,
// 70h/78h/F0h/F8h reverse, 01h/09h/81h/89h underlined, bit 3 intense, bit 7
// blinking or (blinking off) the intense background of a reverse cell; every
// other attribute is normal light grey on black.
CellLook look_of(std::uint8_t attr, bool monochrome, bool blink_enabled);

// The look in the terminal's terms.
struct TermStyle {
    // ansi8/ansi16/xterm256: colour index; direct: 0xRRGGBB; none: -1.
    int fg = -1, bg = -1;
    bool bold = false, blink = false, underline = false, reverse = false;
    constexpr bool operator==(const TermStyle&) const = default;
};

TermStyle style_of(const CellLook& look, ColourDepth depth);

// ---------------------------------------------------------------- cursor

// The DECSCUSR parameter for a visible cursor: the PC's cursor blinks, and a
// terminal has no half-height cursor, so that one is shown as a block.
int decscusr_of(CursorLook look);

}  // namespace host::term
