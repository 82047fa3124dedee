// SPDX-License-Identifier: MIT
// Direct text output: centring, run-on, glyphs, attributes and wrap-around.
#include <string>

#include "screen_fixture.h"

namespace {

using screen_test::InitPc;

TEST(ScrPrintAt, CentringRoundsDownAlsoForTextsLongerThanTheRow) {
    struct Case {
        std::size_t length;
        int start;  // cell number from (0, row 5)
    };
    // The start is (80 - length) / 2 rounded towards minus infinity. Length 23 leaves 57, so 28.
    // Length 81 leaves -1, which C++ integer division would turn into 0, but the text has to start
    // at -1, the last cell of row 4.
    const Case cases[] = {{23, 28}, {21, 29}, {41, 19}, {80, 0}, {1, 39}, {81, -1}, {83, -2}};
    for (const Case c : cases) {
        SCOPED_TRACE(c.length);
        InitPc p;
        scr_clear(7, 0);
        const std::string text(c.length, 'c');
        scr_print_at(-1, 5, 7, 0, text.c_str());
        // The text's cells, counted from the row start, run on across rows.
        const int row_start = 5 * 80;
        // Three cells on either side are read too. scr_clear made them blanks, so a text that
        // starts one cell off or runs too long fails here.
        for (int i = -3; i < static_cast<int>(c.length) + 3; ++i) {
            const int cell = row_start + c.start + i;
            const bool inside = i >= 0 && i < static_cast<int>(c.length);
            EXPECT_EQ(p.emu.char_at(cell % 80, cell / 80), inside ? 'c' : ' ') << "offset " << i;
        }
    }
}

TEST(ScrPrintAt, FramedLabelKeepsItsJointsInTheFirstColours) {
    InitPc p;
    // This text has 23 characters and starts at column 28; the next has 21 and starts at 29. The
    // second covers columns 29 to 49 and leaves the joints at 28 and 50 in blue on white, 0x71.
    scr_print_at(-1, 1, BLUE, WHITE, "\xB4 PRINTER STATUS PORT \xC3");
    scr_print_at(-1, 1, WHITE, BLUE, " PRINTER STATUS PORT ");
    EXPECT_EQ(p.emu.char_at(28, 1), 0xB4);
    EXPECT_EQ(p.emu.attr_at(28, 1), 0x71);
    EXPECT_EQ(p.emu.char_at(50, 1), 0xC3);
    EXPECT_EQ(p.emu.attr_at(50, 1), 0x71);
    EXPECT_EQ(p.emu.text_at(29, 1, 21), " PRINTER STATUS PORT ");
    for (int col = 29; col <= 49; ++col) EXPECT_EQ(p.emu.attr_at(col, 1), 0x17) << col;
}

TEST(ScrPrintAt, RunsOnAndStoresControlBytesAsGlyphs) {
    InitPc p;
    scr_clear(7, 0);
    // "ab" takes columns 78 and 79. The newline then lands in column 0 of row 4 because the text
    // runs on, not because it breaks the line.
    scr_print_at(78, 3, 7, 0, "ab\ncd\r\t\a");
    EXPECT_EQ(p.emu.text_at(78, 3, 2), "ab");
    EXPECT_EQ(p.emu.text_at(0, 4, 6), "\ncd\r\t\a");
    EXPECT_EQ(p.emu.char_at(6, 4), ' ');

    scr_print_at(0, 10, 7, 0, std::string(80, 'z').c_str());
    EXPECT_EQ(p.emu.text_at(0, 10, 80), std::string(80, 'z'));
    EXPECT_EQ(p.emu.char_at(79, 9), ' ');
    EXPECT_EQ(p.emu.char_at(0, 11), ' ');

    // All of 1-255 are stored unchanged.
    std::string all;
    // 0 is left out because it ends a C string. The 255 characters fill cells 960 to 1214, ending
    // at column 14 of row 15.
    for (int b = 1; b < 256; ++b) all.push_back(static_cast<char>(b));
    scr_print_at(0, 12, 7, 0, all.c_str());
    for (int b = 1; b < 256; ++b) {
        const int cell = 12 * 80 + b - 1;
        ASSERT_EQ(p.emu.char_at(cell % 80, cell / 80), b);
    }
}

TEST(ScrPrintAt, EmptyTextWritesNothingAndTheCursorStays) {
    InitPc p;
    scr_goto(12, 13);
    p.fill_segment(pc::colour_text_seg, 0xEE);
    // Drops whatever scr_goto logged, so the interrupt check below sees only the print calls.
    p.emu.log.clear();
    scr_print_at(-1, 2, 7, 0, "");
    scr_print_at(5, 5, 7, 0, "");
    EXPECT_TRUE(p.changed(pc::colour_text_seg, 0xEE).empty());
    scr_print_at(5, 5, 7, 0, "text");
    scr_printf_at(-1, 6, 7, 0, "%d", 42);
    // Has to come before scr_get_cursor, which could log an INT 10h call of its own.
    EXPECT_TRUE(p.interrupts(0x10).empty());
    std::int16_t col = 0, row = 0;
    scr_get_cursor(&col, &row);
    EXPECT_EQ(col, 12);
    EXPECT_EQ(row, 13);
}

TEST(ScrPrintAt, AttributeIsBackgroundTimes16PlusForeground) {
    struct Case {
        std::int16_t fg, bg;
        std::uint8_t attr;
    };
    // The sum is cut to 8 bits, not each colour: 142 + 8 * 16 = 270 = 0x10E, which leaves 0x0E.
    for (const Case c :
         {Case{15, 3, 0x3F}, Case{1, 7, 0x71}, Case{142, 8, 0x0E}, Case{0, 15, 0xF0}}) {
        InitPc p;
        scr_print_at(0, 0, c.fg, c.bg, "a");
        EXPECT_EQ(p.emu.attr_at(0, 0), c.attr) << c.fg << " on " << c.bg;
    }
}

TEST(ScrPrintAt, CellsOutsideThePageWrapWithinTheVideoSegment) {
    InitPc p;
    p.fill_segment(pc::colour_text_seg, 0xEE);
    // The bytes just below and above the segment (linear B7FFFh and C8000h).
    const pc::FarPtr before_segment{0xB000, 0x7FFF};
    const pc::FarPtr after_segment{0xC800, 0x0000};
    const std::uint8_t below = p.byte_at(before_segment);
    const std::uint8_t above = p.byte_at(after_segment);
    // 83 characters centred on row 0 start two cells before cell 0.
    scr_print_at(-1, 0, 7, 0, std::string(83, 'w').c_str());
    // Cell -2 is byte offset -4, which wraps to 0xFFFC; the third character is the first one at
    // offset 0.
    EXPECT_EQ(p.byte_at({pc::colour_text_seg, 0xFFFC}), 'w');
    EXPECT_EQ(p.byte_at({pc::colour_text_seg, 0xFFFE}), 'w');
    EXPECT_EQ(p.byte_at({pc::colour_text_seg, 0}), 'w');
    // A row far past the page lands at its offset modulo 64 KiB.
    scr_print_at(0, 1000, 7, 0, "q");
    // 1000 * 160 = 160000, less 2 * 65536, is offset 28928.
    EXPECT_EQ(p.byte_at({pc::colour_text_seg, static_cast<std::uint16_t>(1000 * 160)}), 'q');
    EXPECT_EQ(p.byte_at(before_segment), below);
    EXPECT_EQ(p.byte_at(after_segment), above);
}

TEST(ScrPrintfAt, FormatsThenCentresTheResult) {
    InitPc p;
    scr_clear(7, 0);
    scr_printf_at(72, 24, WHITE, BLUE, "%2d:%2d:%2d", 9, 5, 7);
    EXPECT_EQ(p.emu.text_at(72, 24, 8), " 9: 5: 7");
    EXPECT_EQ(p.emu.attr_at(79, 24), 0x17);

    // The format string has 4 characters in all three calls, so only centring by the formatted
    // length puts the last result at column 37.
    scr_printf_at(-1, 3, 7, 0, "n=%d", 7);    // 3 characters: column 38
    scr_printf_at(-1, 4, 7, 0, "n=%d", 17);   // 4 characters: column 38
    scr_printf_at(-1, 5, 7, 0, "n=%d", 117);  // 5 characters: column 37
    EXPECT_EQ(p.emu.text_at(38, 3, 3), "n=7");
    EXPECT_EQ(p.emu.text_at(38, 4, 4), "n=17");
    EXPECT_EQ(p.emu.text_at(37, 5, 5), "n=117");
}

TEST(ScrPrintfAt, ResultsBeyond265CharactersAreCut) {
    InitPc p;
    scr_clear(7, 0);
    scr_printf_at(0, 2, 7, 0, "%s|", std::string(300, 'x').c_str());
    for (int i = 0; i < 265; ++i) {
        const int cell = 160 + i;
        ASSERT_EQ(p.emu.char_at(cell % 80, cell / 80), 'x') << i;
    }
    // The full result would have 301 characters. The 265 that are kept end at cell 424, so cell
    // 425, column 25 of row 5, must still be blank.
    const int after = 160 + 265;
    EXPECT_EQ(p.emu.char_at(after % 80, after / 80), ' ');
}

}  // namespace
