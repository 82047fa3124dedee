// SPDX-License-Identifier: MIT
// Attribute bytes in terminal colours: the PC's order against ANSI's, the
// nearest of xterm's 256 colours, the monochrome adapter's rules and the
// stand-ins of 8-colour terminals.
#include <gtest/gtest.h>

#include "host/terminal/terminal.h"

namespace {

using namespace host::term;

// The two orders differ by swapping bits 0 and 2: the PC has blue in bit 0 and red in bit 2, ANSI
// the reverse, while green and intensity stay put. PC 6 is 110 in binary and becomes 011, which is
// 3; PC 12 is 1100 and becomes 1001, which is 9. The hand-picked pairs pin known colours, and the
// loop then checks the table against the palette.
TEST(TerminalColour, AnsiNumbersRedBeforeBlue) {
    EXPECT_EQ(ansi_of_pc[1], 4) << "PC blue";
    EXPECT_EQ(ansi_of_pc[4], 1) << "PC red";
    EXPECT_EQ(ansi_of_pc[6], 3) << "PC brown takes ANSI yellow's place";
    EXPECT_EQ(ansi_of_pc[3], 6) << "PC cyan";
    EXPECT_EQ(ansi_of_pc[12], 9) << "PC light red";
    EXPECT_EQ(ansi_of_pc[14], 11) << "PC yellow";
    // ANSI's bits are red 1, green 2, blue 4, intense 8: each PC colour's
    // ANSI number must have the channels its VGA value has.
    for (int c = 0; c < 16; ++c) {
        const Rgb v = vga_palette[static_cast<std::size_t>(c)];
        const int a = ansi_of_pc[static_cast<std::size_t>(c)];
        const bool intense = c >= 8;
        // A lit channel is 0xAA in the dark half of the palette and 0xFF in the bright half. An
        // unlit channel of a bright colour is 0x55, not 0, so the test has to be equality with the
        // lit level and not merely non-zero.
        const int on = intense ? 0xFF : 0xAA;
        // Green is left out on purpose: brown, PC 6, has its green halved to 0x55, so the equality
        // would fail there although ANSI 3 has the green bit set.
        EXPECT_EQ((a & 1) != 0, v.r == on) << "red of " << c;
        EXPECT_EQ((a & 4) != 0, v.b == on) << "blue of " << c;
        EXPECT_EQ((a & 8) != 0, intense) << "intensity of " << c;
    }
}

// A cube index is 16 + 36r + 6g + b, with each channel a step from 0 to 5. The VGA levels 0, 0x55,
// 0xAA and 0xFF fall nearest steps 0, 1, 3 and 5, so brown (170, 85, 0) gives 16 + 108 + 6 + 0 =
// 130. The two middle greys go to the ramp instead: 170 is 2 away from 168 at 248, but 5 away from
// the cube's 175. Black and white must come out as 16 and 231, not as numbers from the first 16.
TEST(TerminalColour, NearestOf256HoldsTheVgaLevels) {
    // Cube levels 0, 95, 135, 175, 215, 255; greys 8 + 10n from 232.
    const int expected[16] = {16,  19, 34, 37, 124, 127, 130, 248,
                              240, 63, 83, 87, 203, 207, 227, 231};
    for (int c = 0; c < 16; ++c)
        EXPECT_EQ(nearest_xterm256(vga_palette[static_cast<std::size_t>(c)]), expected[c])
            << "PC colour " << c;
    EXPECT_EQ(xterm256_rgb(130), (Rgb{175, 95, 0}));
    EXPECT_EQ(xterm256_rgb(231), (Rgb{255, 255, 255}));
    // The ramp has 24 greys and reaches neither black nor white: its last entry is 8 + 10 * 23 =
    // 238.
    EXPECT_EQ(xterm256_rgb(232), (Rgb{8, 8, 8}));
    EXPECT_EQ(xterm256_rgb(255), (Rgb{238, 238, 238}));
    // Entry 241 is 8 + 10 * 9 = 98, a distance of 2 per channel, against 5 for the cube's grey of
    // 95.
    EXPECT_EQ(nearest_xterm256({100, 100, 100}), 241) << "a grey nearer the ramp than the cube";
}

// The cases fix an order of precedence. NO_COLOR or a terminal without colour gives none, even if
// COLORTERM promises more. Next, "truecolor" or "24bit" gives direct whatever the colour count,
// and other values, the empty one included, change nothing. Then 256 colours win over the
// terminal's name, and the name decides only below that.
TEST(TerminalColour, DepthFromTerminfoColortermTypeAndNoColor) {
    struct Case {
        bool has;
        int colours;
        const char* colorterm;
        const char* term;
        bool no_color;
        ColourDepth depth;
    };
    // A family name counts when it is the whole of TERM or is followed by a separator, as in
    // "rxvt-unicode" or "screen.xterm-new". A bare prefix match would wrongly accept "xtermx" and
    // "linuxish".
    const Case cases[] = {
        {false, 0, nullptr, "vt100", false, ColourDepth::none},
        {false, 256, "truecolor", "xterm", false, ColourDepth::none},
        {true, 256, nullptr, "xterm-256color", false, ColourDepth::xterm256},
        {true, 256, "truecolor", "xterm-256color", false, ColourDepth::direct},
        {true, 256, "24bit", "xterm-256color", false, ColourDepth::direct},
        {true, 8, "truecolor", "xterm", false, ColourDepth::direct},
        {true, 256, "yes", "xterm-256color", false, ColourDepth::xterm256},
        {true, 256, "", "xterm-256color", false, ColourDepth::xterm256},
        {true, 16, nullptr, "xterm-16color", false, ColourDepth::ansi16},
        // 8 colours: the families that take SGR 90-107 get all 16.
        {true, 8, nullptr, "xterm", false, ColourDepth::ansi16},
        {true, 8, nullptr, "screen", false, ColourDepth::ansi16},
        {true, 8, nullptr, "screen.xterm-new", false, ColourDepth::ansi16},
        {true, 8, nullptr, "tmux", false, ColourDepth::ansi16},
        {true, 8, nullptr, "rxvt-unicode", false, ColourDepth::ansi16},
        {true, 8, nullptr, "vte", false, ColourDepth::ansi16},
        {true, 8, nullptr, "konsole", false, ColourDepth::ansi16},
        {true, 8, nullptr, "xtermx", false, ColourDepth::ansi8_nearest},  // no family of ours
        {true, 8, nullptr, "ansi", false, ColourDepth::ansi8_nearest},
        {true, 8, nullptr, "vt220-color", false, ColourDepth::ansi8_nearest},
        // The Linux console, whatever its description's count.
        {true, 8, nullptr, "linux", false, ColourDepth::ansi8},
        {true, 16, nullptr, "linux-16color", false, ColourDepth::ansi8},
        {true, 256, nullptr, "linux-256", false, ColourDepth::xterm256},
        {true, 8, nullptr, "linuxish", false, ColourDepth::ansi8_nearest},
        // NO_COLOR wins over everything.
        {true, 256, "truecolor", "xterm-256color", true, ColourDepth::none},
        {true, 8, nullptr, "linux", true, ColourDepth::none},
    };
    for (const Case& c : cases)
        EXPECT_EQ(choose_depth(c.has, c.colours, c.colorterm, c.term, c.no_color), c.depth)
            << c.colours << " colours, COLORTERM=" << (c.colorterm ? c.colorterm : "(unset)")
            << ", TERM=" << c.term << (c.no_color ? ", NO_COLOR" : "");
}

// One row for both look tests, which supply the monochrome flag themselves. The look's colours are
// PC numbers, not ANSI ones.
struct LookCase {
    std::uint8_t attr;
    bool blink_enabled;
    CellLook look;  // fg, bg, blink, underline, hidden
};

// The low four bits are the foreground and bits 4 to 6 the background. Bit 7 has two meanings:
// 0x9F is background 1 with blink while blinking is enabled, and background 1 + 8 = 9 without
// blink otherwise.
TEST(TerminalLook, ColourAttributes) {
    const LookCase cases[] = {
        {0x07, true, {7, 0, false, false, false}},   {0x1F, true, {15, 1, false, false, false}},
        {0x9F, true, {15, 1, true, false, false}},    // blinking foreground
        {0x9F, false, {15, 9, false, false, false}},  // bright background instead
        {0xF0, false, {0, 15, false, false, false}}, {0x70, true, {0, 7, false, false, false}},
    };
    // The attribute is widened to int because a stream prints a std::uint8_t as a character.
    for (const LookCase& c : cases)
        EXPECT_EQ(look_of(c.attr, false, c.blink_enabled), c.look)
            << "attribute " << std::hex << int{c.attr}
            << (c.blink_enabled ? " blinking" : " bright");
}

// With bits 3 and 7 masked off, 0x00 is invisible, 0x70 reverse and 0x01 underline; the other
// values here are normal. So 0x11 is not underlined, although its foreground is 1. Bit 3 brightens
// normal and underlined text but not the black of reverse, and an invisible cell neither blinks
// nor underlines, whatever its other bits.
TEST(TerminalLook, MonochromeAttributes) {
    const LookCase cases[] = {
        {0x07, true, {7, 0, false, false, false}},   // normal
        {0x0F, true, {15, 0, false, false, false}},  // intense
        {0x17, true, {7, 0, false, false, false}},   // colour bits the MDA ignores
        {0x70, true, {0, 7, false, false, false}},   // reverse
        {0x78, true, {0, 7, false, false, false}},
        {0xF0, true, {0, 7, true, false, false}},     // reverse, blinking
        {0xF8, false, {0, 15, false, false, false}},  // reverse, intense background
        {0x01, true, {7, 0, false, true, false}},     // underline
        {0x09, true, {15, 0, false, true, false}},
        {0x81, true, {7, 0, true, true, false}},
        {0x89, false, {15, 0, false, true, false}},
        {0x11, true, {7, 0, false, false, false}},  // foreground 1 on a background: no underline
        {0x00, true, {0, 0, false, false, true}},   // invisible
        {0x08, true, {0, 0, false, false, true}},
        {0x80, true, {0, 0, false, false, true}},
        {0x88, false, {0, 0, false, false, true}},
    };
    for (const LookCase& c : cases)
        EXPECT_EQ(look_of(c.attr, true, c.blink_enabled), c.look)
            << "attribute " << std::hex << int{c.attr}
            << (c.blink_enabled ? " blinking" : " bright");
}

// Colours are packed RGB at direct depth, palette indexes at the indexed depths and -1 where none
// is set. ANSI 11, yellow, has to fit in 8 colours: both such depths take 11 - 8 = 3, but ansi8
// adds bold for the lost intensity, while ansi8_nearest adds it only if foreground and background
// would coincide. Without colours, bold stands for a bright foreground and reverse for black on a
// light background.
TEST(TerminalStyle, EachDepthShowsTheLook) {
    struct Case {
        CellLook look;
        ColourDepth depth;
        TermStyle style;  // fg, bg, bold, blink, underline, reverse
    };
    const CellLook yellow_on_blue{14, 1, false, false, false};
    const CellLook black_on_bright_white{0, 15, false, false, false};
    const CellLook underlined{7, 0, false, true, false};
    // Blink and underline are set here to show that hiding overrides them: either would reveal the
    // cell even with equal foreground and background.
    const CellLook hidden{0, 0, true, true, true};
    // Two colours that become one at 8 colours: bold keeps them apart.
    const CellLook grey_on_bright_white{7, 15, false, false, false};
    const CellLook dark_grey_on_black{8, 0, false, false, false};
    const Case cases[] = {
        {yellow_on_blue, ColourDepth::direct, {0xFFFF55, 0x0000AA, false, false, false, false}},
        {yellow_on_blue, ColourDepth::xterm256, {227, 19, false, false, false, false}},
        {yellow_on_blue, ColourDepth::ansi16, {11, 4, false, false, false, false}},
        {yellow_on_blue, ColourDepth::ansi8, {3, 4, true, false, false, false}},
        {yellow_on_blue, ColourDepth::none, {-1, -1, true, false, false, false}},
        {black_on_bright_white, ColourDepth::ansi16, {0, 15, false, false, false, false}},
        // 8 colours: never blink for a bright background.
        {black_on_bright_white, ColourDepth::ansi8, {0, 7, false, false, false, false}},
        {black_on_bright_white, ColourDepth::ansi8_nearest, {0, 7, false, false, false, false}},
        {yellow_on_blue, ColourDepth::ansi8_nearest, {3, 4, false, false, false, false}},
        {grey_on_bright_white, ColourDepth::ansi8_nearest, {7, 7, true, false, false, false}},
        {dark_grey_on_black, ColourDepth::ansi8, {0, 0, true, false, false, false}},
        {dark_grey_on_black, ColourDepth::ansi8_nearest, {0, 0, true, false, false, false}},
        {black_on_bright_white, ColourDepth::none, {-1, -1, false, false, false, true}},
        {underlined, ColourDepth::xterm256, {248, 16, false, false, true, false}},
        {hidden, ColourDepth::xterm256, {16, 16, false, false, false, false}},
        {hidden, ColourDepth::none, {-1, -1, false, false, false, false}},
    };
    for (const Case& c : cases) {
        const TermStyle s = style_of(c.look, c.depth);
        EXPECT_EQ(s, c.style) << "depth " << static_cast<int>(c.depth) << " fg " << int{c.look.fg}
                              << " bg " << int{c.look.bg} << ": got fg " << s.fg << " bg " << s.bg
                              << " bold " << s.bold << " blink " << s.blink << " underline "
                              << s.underline << " reverse " << s.reverse;
    }
}

// Blink only where the PC blinks: with blinking off, no attribute at any
// depth, colour or monochrome, asks the terminal to blink.
TEST(TerminalStyle, BlinkOnlyWhereThePcBlinks) {
    // This covers every attribute, since bit 7 can reach the style by two routes, as blink or as a
    // bright background, and only the first may blink.
    for (ColourDepth depth : {ColourDepth::none, ColourDepth::ansi8_nearest, ColourDepth::ansi8,
                              ColourDepth::ansi16, ColourDepth::xterm256, ColourDepth::direct})
        for (bool monochrome : {false, true})
            for (int a = 0; a < 256; ++a) {
                // The loop counts in int because a std::uint8_t counter would wrap from 255 to 0
                // and never end.
                const auto attr = static_cast<std::uint8_t>(a);
                const CellLook off = look_of(attr, monochrome, false);
                const CellLook on = look_of(attr, monochrome, true);
                EXPECT_FALSE(style_of(off, depth).blink)
                    << "depth " << static_cast<int>(depth) << (monochrome ? " mono" : "")
                    << " attribute " << std::hex << a << " blinks with blinking off";
                // Blink must survive at each depth, even without colours. Hidden cells are the
                // exception: monochrome 0x80 has bit 7 set but shows nothing, so it must not
                // blink, whereas monochrome 0xF0 must.
                EXPECT_EQ(style_of(on, depth).blink, (a & 0x80) != 0 && !on.hidden)
                    << "depth " << static_cast<int>(depth) << (monochrome ? " mono" : "")
                    << " attribute " << std::hex << a;
            }
}

}  // namespace
