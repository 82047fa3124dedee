// SPDX-License-Identifier: MIT
// Border sets, filled rectangles and boxes.
#include <string>
#include <vector>

#include "screen_fixture.h"

namespace {

using screen_test::InitPc;

// Checks the characters chosen for borders, then the exact cells and attributes that filled
// rectangles and boxes write to emulated text memory. The border tests flatten a set into a
// six-character string, running from the top-left corner through to the bottom-left, so that one
// comparison covers it. The drawing tests mostly prepare the screen with a known background and
// then look both at what was written and at what had to stay untouched.
std::string chars(const BorderSet* s) {
    return {static_cast<char>(s->top_left),     static_cast<char>(s->horizontal),
            static_cast<char>(s->top_right),    static_cast<char>(s->vertical),
            static_cast<char>(s->bottom_right), static_cast<char>(s->bottom_left)};
}

TEST(ScrBorderSet, LettersChooseTheLineSets) {
    struct Case {
        char h, v;
        const char* set;  // top-left, horizontal, top-right, vertical, bottom-right, bottom-left
    };
    // The first letter picks the horizontal line, the second the vertical one, and the corners
    // join the two. Any other first character makes a custom set, which uses it for corners and
    // horizontals and takes the second as it is. That is why 'x' with 'S' keeps a literal S
    // instead of a line character.
    const Case cases[] = {
        {'s', 's', "\xDA\xC4\xBF\xB3\xD9\xC0"},  // ┌ ─ ┐ │ ┘ └
        {'S', 's', "\xDA\xC4\xBF\xB3\xD9\xC0"},
        {'d', 's', "\xD5\xCD\xB8\xB3\xBE\xD4"},  // ╒ ═ ╕ │ ╛ ╘
        {'s', 'd', "\xD6\xC4\xB7\xBA\xBD\xD3"},  // ╓ ─ ╖ ║ ╜ ╙
        {'D', 'd', "\xC9\xCD\xBB\xBA\xBC\xC8"},  // ╔ ═ ╗ ║ ╝ ╚
        {'*', '|', "***|**"},                    // custom: taken unchanged
        {'x', 's', "xxxsxx"},
        {'x', 'S', "xxxSxx"},
        // S or D with a second letter of no set: that line style all round.
        {'s', 'q', "\xDA\xC4\xBF\xB3\xD9\xC0"},
        {'D', '*', "\xC9\xCD\xBB\xBA\xBC\xC8"},
    };
    for (const Case& c : cases) EXPECT_EQ(chars(scr_border_set(c.h, c.v)), c.set) << c.h << c.v;
}

TEST(ScrBorderSet, TheCustomSetIsRewrittenByTheNextCall) {
    const BorderSet* first = scr_border_set('#', '!');
    EXPECT_EQ(chars(first), "###!##");
    const BorderSet* second = scr_border_set('+', '-');
    // Both calls return the same storage, so first now reads as the second set. A caller that
    // needs a custom set after another call has to copy it.
    EXPECT_EQ(first, second);
    EXPECT_EQ(chars(first), "+++-++");
    // A fixed set is rewritten too, so a caller's change does not last.
    BorderSet* single = const_cast<BorderSet*>(scr_border_set('s', 's'));
    // Alters the shared single-line set through the returned pointer; the next request for it must
    // bring back B3h.
    single->vertical = '?';
    EXPECT_EQ(scr_border_set('s', 's')->vertical, 0xB3);
}

TEST(ScrFillRect, FillsExactlyTheRectangle) {
    InitPc p;
    // The marker EEh differs from both bytes the fill writes, B0h and F0h, so untouched cells can
    // be told apart.
    p.fill_segment(pc::colour_text_seg, 0xEE);
    scr_fill_rect(11, 0, 66, 24, BLACK, BRIGHT + WHITE, 0xB0);
    for (int row = 0; row < 25; ++row)
        for (int col = 0; col < 80; ++col) {
            // Both edges belong to the rectangle, so it is 66 - 11 + 1 = 56 columns wide.
            const bool inside = col >= 11 && col <= 66;
            ASSERT_EQ(p.emu.char_at(col, row), inside ? 0xB0 : 0xEE) << col << "," << row;
            ASSERT_EQ(p.emu.attr_at(col, row), inside ? 0xF0 : 0xEE) << col << "," << row;
        }
    // Counts the changes in the whole segment, 56 x 25 cells of 2 bytes = 2800, which also catches
    // writes beyond the visible rows.
    EXPECT_EQ(p.changed(pc::colour_text_seg, 0xEE).size(), 56u * 25u * 2u);
}

TEST(ScrFillRect, EmptyRectanglesWriteNothing) {
    struct Case {
        std::int16_t left, top, right, bottom;
    };
    // Covers sizes of exactly zero and below: 20,4 gives a height of 4 - 5 + 1 = 0, and right edge
    // 3 gives a width of 3 - 10 + 1 = -6. A negative size taken as unsigned would fill far more
    // than the rectangle.
    for (const Case c :
         {Case{10, 5, 20, 4}, Case{10, 5, 9, 8}, Case{10, 5, 3, 8}, Case{0, 24, 79, 0}}) {
        InitPc p;
        p.fill_segment(pc::colour_text_seg, 0xEE);
        scr_fill_rect(c.left, c.top, c.right, c.bottom, 7, 1, 'f');
        EXPECT_TRUE(p.changed(pc::colour_text_seg, 0xEE).empty())
            << c.left << "," << c.top << " " << c.right << "," << c.bottom;
    }
}

TEST(ScrFillRect, WideRowsRunOnAndEachRowStartsAtItsOwnLeft) {
    InitPc p;
    scr_clear(7, 0);
    // Blanks the page first, so that column 10 of row 3 can show where the run-on stopped.
    scr_fill_rect(70, 2, 89, 3, 7, 0, '#');  // 20 wide from column 70
    EXPECT_EQ(p.emu.text_at(70, 2, 10), std::string(10, '#'));
    EXPECT_EQ(p.emu.text_at(0, 3, 10), std::string(10, '#'));  // row 2 ran on
    EXPECT_EQ(p.emu.text_at(70, 3, 10), std::string(10, '#'));
    EXPECT_EQ(p.emu.text_at(0, 4, 10), std::string(10, '#'));  // row 3 ran on
    // Row 2 spills 10 cells into row 3, columns 0 to 9. Row 3 then starts again at column 70 and
    // not where the spill ended, so this cell stays blank.
    EXPECT_EQ(p.emu.char_at(10, 3), ' ');
}

TEST(Attributes, FillUsesOrAndBoxUsesPlus) {
    struct Case {
        std::int16_t fg, bg;
        std::uint8_t fill, box;
    };
    // The methods agree as long as the foreground fits in four bits. With 16 on 1 both parts are
    // 10h: OR leaves 10h and addition gives 20h. With 142 on 8, 80h + 8Eh is 10Eh, of which the
    // byte keeps 0Eh, so the blink bit is lost.
    const Case cases[] = {
        {7, 1, 0x17, 0x17},
        {15, 15, 0xFF, 0xFF},
        {142, 8, 0x8E, 0x0E},  // YELLOW + BLINK on dark grey
        {16, 1, 0x10, 0x20},
    };
    for (const Case c : cases) {
        InitPc p;
        scr_fill_rect(0, 0, 0, 0, c.fg, c.bg, 'f');
        // Placed away from the filled cell at 0,0, so both attributes can be read from the same
        // screen.
        scr_box(2, 2, 4, 4, 's', 's', c.fg, c.bg);
        EXPECT_EQ(p.emu.attr_at(0, 0), c.fill) << c.fg << " on " << c.bg;
        EXPECT_EQ(p.emu.attr_at(2, 2), c.box) << c.fg << " on " << c.bg;
    }
}

// A picture of rows 0-4, columns 0-5: border characters as themselves, cells
// not written as '.'.
std::vector<std::string> picture(InitPc& p) {
    std::vector<std::string> rows;
    for (int r = 0; r < 5; ++r) {
        std::string s;
        for (int c = 0; c < 6; ++c) {
            const std::uint8_t ch = p.emu.char_at(c, r);
            // Relies on the segment having been filled with EEh before drawing; on any other
            // background, unwritten cells would not show as dots.
            s.push_back(ch == 0xEE ? '.' : static_cast<char>(ch));
        }
        rows.push_back(s);
    }
    return rows;
}

TEST(ScrBox, DegenerateBoxesShowWhatTheWriteOrderLeaves) {
    // Where corners share a cell, the picture shows which was written last. A single column keeps
    // 2 over 1 and 4 over 3, a single row keeps the bottom corners over the top ones, and a single
    // cell ends as 4, so the bottom-left corner comes last.
    struct Case {
        const char* name;
        std::int16_t left, top, right, bottom;
        std::vector<std::string> expect;
    };
    // ┌ ─ ┐ │ ┘ └ shown as 1 - 2 | 3 4.
    const Case cases[] = {
        {"one column", 1, 0, 1, 3, {".2....", ".|....", ".|....", ".4....", "......"}},
        {"one row", 0, 1, 4, 1, {"......", "4---3.", "......", "......", "......"}},
        {"one cell", 2, 2, 2, 2, {"......", "......", "..4...", "......", "......"}},
        {"two wide", 0, 0, 1, 3, {"12....", "||....", "||....", "43....", "......"}},
        {"two high", 0, 0, 4, 1, {"1---2.", "4---3.", "......", "......", "......"}},
        {"three by three", 0, 0, 2, 2, {"1-2...", "|.|...", "4-3...", "......", "......"}},
        {"inverted", 3, 3, 1, 1, {"......", "......", "......", "......", "......"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InitPc p;
        p.fill_segment(pc::colour_text_seg, 0xEE);
        // The return value is 0 for every shape here, including the inverted box that draws
        // nothing.
        EXPECT_EQ(scr_box(c.left, c.top, c.right, c.bottom, 's', 's', 1, 7), 0);
        std::vector<std::string> got = picture(p);
        for (std::string& row : got)
            for (char& ch : row) {
                // The cast matters where char is signed: DAh would then be negative and match none
                // of the case labels.
                switch (static_cast<std::uint8_t>(ch)) {
                case 0xDA: ch = '1'; break;
                case 0xBF: ch = '2'; break;
                case 0xD9: ch = '3'; break;
                case 0xC0: ch = '4'; break;
                case 0xC4: ch = '-'; break;
                case 0xB3: ch = '|'; break;
                default: break;
                }
            }
        EXPECT_EQ(got, c.expect);
        // Every written character carries the attribute; inner cells are untouched.
        for (int r = 0; r < 5; ++r)
            for (int col = 0; col < 6; ++col)
                if (p.emu.char_at(col, r) != 0xEE) {
                    // 71h is background 7 in the high four bits and foreground 1 in the low four.
                    EXPECT_EQ(p.emu.attr_at(col, r), 0x71);
                }
    }
}

TEST(ScrBox, TheTitleBoxLeavesItsInsideAlone) {
    InitPc p;
    // Gives the screen a background unlike the box in both character and attribute: 'i' with 43h,
    // which is 4 << 4 plus 3.
    scr_fill_rect(0, 0, 79, 24, 3, 4, 'i');
    scr_box(15, 1, 64, 11, 's', 's', BLUE, WHITE);
    EXPECT_EQ(p.emu.char_at(15, 1), 0xDA);
    EXPECT_EQ(p.emu.char_at(64, 1), 0xBF);
    EXPECT_EQ(p.emu.char_at(15, 11), 0xC0);
    EXPECT_EQ(p.emu.char_at(64, 11), 0xD9);
    // Runs over columns 16 to 63 only, because 15 and 64 hold the corners checked above.
    for (int col = 16; col <= 63; ++col) {
        EXPECT_EQ(p.emu.char_at(col, 1), 0xC4);
        EXPECT_EQ(p.emu.char_at(col, 11), 0xC4);
        EXPECT_EQ(p.emu.attr_at(col, 11), 0x71);
    }
    for (int row = 2; row <= 10; ++row) {
        EXPECT_EQ(p.emu.char_at(15, row), 0xB3);
        EXPECT_EQ(p.emu.char_at(64, row), 0xB3);
        EXPECT_EQ(p.emu.attr_at(64, row), 0x71);
        for (int col = 16; col <= 63; ++col) {
            ASSERT_EQ(p.emu.char_at(col, row), 'i');
            ASSERT_EQ(p.emu.attr_at(col, row), 0x43);
        }
    }
    // Looks one column outside two opposite corners, where an edge drawn one cell too far would
    // land.
    EXPECT_EQ(p.emu.char_at(14, 1), 'i');
    EXPECT_EQ(p.emu.char_at(65, 11), 'i');
}

}  // namespace
