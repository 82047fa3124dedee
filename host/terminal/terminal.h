// SPDX-License-Identifier: MIT
// terminal.h - the pieces of the terminal front end that need no terminal:
// code page 437 glyphs, the colour and attribute rules, and the key decoder.
// Internal to the host; terminal.cpp joins them to ncurses, and the unit
// tests check them without one.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/pc.h"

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
// For terminals without Unicode: the ncurses alternate character set key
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
    none,      // no colour: bold, underline and reverse only
    ansi8,     // 8 colours (the Linux console): bold and blink stand in for bright
    ansi16,    // 16 colours
    xterm256,  // the 256-colour palette
    direct,    // 24-bit colour, announced by COLORTERM
};

// colours: what terminfo reports (COLORS); colorterm: $COLORTERM or null.
ColourDepth choose_depth(bool has_colours, int colours, const char* colorterm);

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

// The SGR sequence that sets a direct-colour style from a reset state.
std::string direct_sgr(const TermStyle& style);

// ---------------------------------------------------------------- cursor

// The DECSCUSR parameter for a visible cursor: the PC's cursor blinks, and a
// terminal has no half-height cursor, so that one is shown as a block.
int decscusr_of(CursorLook look);

// ---------------------------------------------------------------- keys

// What a key press asks of the front end besides bytes for DOS.
struct KeyAction {
    enum class Kind { bytes, suspend } kind = Kind::bytes;
    std::string bytes;  // DOS bytes: one byte, or 0 and a scan code
    bool operator==(const KeyAction&) const = default;
};

// Turns what ncurses reads (characters, and keys it decoded from sequences)
// into the bytes DOS console input delivers. ncurses decodes the sequences
// terminfo names; this catches what it leaves as a bare ESC and the bytes
// after it: Alt+key (ESC and the key at once), the cursor keys' other mode,
// and sequences no key of ours sends (mouse and focus reports, keys of exotic
// terminals), which are dropped whole so that they never reach the program as
// an ESC.
class KeyDecoder {
public:
    // A character (wget_wch gave OK).
    void on_char(char32_t ch);
    // A key ncurses decoded, by its keyname() ("KEY_UP", "KEY_F(3)", "kLFT5").
    void on_key(std::string_view name);
    // Nothing more arrived within the escape time: a pending ESC was a lone
    // ESC key, a pending sequence was cut short and is dropped.
    void on_quiet();
    // True while a sequence is open: more of it may still arrive.
    bool in_sequence() const { return state_ != State::ground; }
    // True while only an ESC is pending (ncurses has already waited for what
    // follows it, so no further wait is needed to call it a lone ESC).
    bool only_escape_pending() const { return state_ == State::escape; }
    std::vector<KeyAction> take();

private:
    enum class State { ground, escape, csi, ss3, skip, mouse };
    void ground_char(char32_t ch);
    void finish_csi(char final_byte);
    void emit(std::string bytes);
    void emit_scan(std::uint8_t scan);

    State state_ = State::ground;
    std::string params_;  // CSI parameter and intermediate bytes so far
    bool overlong_ = false;
    int skip_ = 0;
    std::vector<KeyAction> out_;
};

// The PC scan code of the extended key ncurses names, or 0 when DOS would
// not deliver the key (F11 and F12 among them: the plain BIOS keyboard call
// behind DOS console input drops them). Keys that DOS gives as a plain byte
// (Enter, Backspace, keypad Enter) are not extended: see key_byte_of.
std::uint8_t scan_code_of_key(std::string_view name);
// The plain DOS byte of a key ncurses names (KEY_ENTER 0Dh, KEY_BACKSPACE
// 08h), or -1.
int key_byte_of(std::string_view name);
// Alt and a character typed with it: the scan code of the key, or 0.
std::uint8_t alt_scan_code(char32_t ch);

}  // namespace host::term
