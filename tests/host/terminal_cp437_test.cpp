// SPDX-License-Identifier: MIT
// Code page 437 as the terminal shows it: the glyph of every byte, typed
// characters back to bytes, and the line-drawing fallbacks.
#include <gtest/gtest.h>

#include <set>

#include "host/terminal/terminal.h"

namespace {

using host::term::acs_fallback;
using host::term::cp437_from_unicode;
using host::term::cp437_glyph;

TEST(Cp437, GlyphsAtTheCodesThatMatter) {
    struct Case {
        std::uint8_t code;
        char32_t glyph;
    };
    const Case cases[] = {
        {0x00, U' '},      {0x01, U'\u263A'}, {0x02, U'\u263B'}, {0x07, U'\u2022'},
        {0x0A, U'\u25D9'}, {0x0D, U'\u266A'}, {0x10, U'\u25BA'}, {0x1A, U'\u2192'},
        {0x1B, U'\u2190'}, {0x1F, U'\u25BC'}, {0x20, U' '},      {0x41, U'A'},
        {0x7E, U'~'},      {0x7F, U'\u2302'}, {0x80, U'\u00C7'}, {0x9C, U'\u00A3'},
        {0x9E, U'\u20A7'}, {0xA9, U'\u2310'}, {0xB0, U'\u2591'}, {0xB1, U'\u2592'},
        {0xB2, U'\u2593'}, {0xB3, U'\u2502'}, {0xB4, U'\u2524'}, {0xB5, U'\u2561'},
        {0xBA, U'\u2551'}, {0xC3, U'\u251C'}, {0xC4, U'\u2500'}, {0xC6, U'\u255E'},
        {0xC9, U'\u2554'}, {0xCD, U'\u2550'}, {0xD9, U'\u2518'}, {0xDA, U'\u250C'},
        {0xDB, U'\u2588'}, {0xDF, U'\u2580'}, {0xE0, U'\u03B1'}, {0xE1, U'\u00DF'},
        {0xE3, U'\u03C0'}, {0xEF, U'\u2229'}, {0xF8, U'\u00B0'}, {0xFA, U'\u00B7'},
        {0xFE, U'\u25A0'}, {0xFF, U'\u00A0'},
    };
    for (const Case& c : cases)
        EXPECT_EQ(static_cast<std::uint32_t>(cp437_glyph(c.code)),
                  static_cast<std::uint32_t>(c.glyph))
            << "code " << std::hex << int{c.code};
}

// A row shifted by one, a duplicate or a control character left in the
// table would show here.
TEST(Cp437, EveryCodeHasItsOwnPrintableGlyph) {
    std::set<char32_t> seen;
    for (int code = 1; code < 256; ++code) {
        const char32_t g = cp437_glyph(static_cast<std::uint8_t>(code));
        EXPECT_FALSE(g < 0x20 || (g >= 0x7F && g < 0xA0)) << "control character at " << code;
        EXPECT_TRUE(seen.insert(g).second) << "glyph of " << code << " used twice";
    }
    EXPECT_EQ(seen.size(), 255u);
}

TEST(Cp437, TypedCharactersGiveTheirByte) {
    for (int code = 0x20; code < 0x100; ++code) {
        if (code == 0x7F) continue;
        EXPECT_EQ(cp437_from_unicode(cp437_glyph(static_cast<std::uint8_t>(code))), code) << code;
    }
    // The control-code glyphs are not typed as control keys.
    EXPECT_EQ(cp437_from_unicode(U'\u263A'), -1);
    EXPECT_EQ(cp437_from_unicode(U'\u2302'), -1);
    EXPECT_EQ(cp437_from_unicode(0x1B), -1);
    EXPECT_EQ(cp437_from_unicode(U'\u20AC'), -1) << "the euro sign is not in code page 437";
}

TEST(Cp437, LineDrawingFallsBackToTheAlternateSet) {
    struct Case {
        std::uint8_t code;
        char acs;
    };
    const Case cases[] = {
        {0xC4, 'q'}, {0xCD, 'q'}, {0xB3, 'x'}, {0xBA, 'x'}, {0xDA, 'l'},  {0xC9, 'l'},
        {0xBF, 'k'}, {0xBB, 'k'}, {0xC0, 'm'}, {0xD9, 'j'}, {0xC3, 't'},  {0xC6, 't'},
        {0xB4, 'u'}, {0xB5, 'u'}, {0xC2, 'w'}, {0xC1, 'v'}, {0xC5, 'n'},  {0xB0, 'h'},
        {0xB1, 'a'}, {0xB2, 'a'}, {0xDB, '0'}, {0xF8, 'f'}, {0x41, '\0'}, {0x82, '\0'},
    };
    for (const Case& c : cases)
        EXPECT_EQ(acs_fallback(c.code), c.acs) << "code " << std::hex << int{c.code};
    // Every line and corner of the box-drawing block draws as a line.
    for (int code = 0xB3; code <= 0xDA; ++code)
        EXPECT_NE(acs_fallback(static_cast<std::uint8_t>(code)), '\0')
            << "code " << std::hex << code;
}

}  // namespace
