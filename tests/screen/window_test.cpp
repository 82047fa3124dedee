// SPDX-License-Identifier: MIT
// Windows: records, drawing into closed and open windows, and the copy rules.
#include <cstdlib>
#include <string>
#include <vector>

#include "screen/internal.h"
#include "screen_fixture.h"

namespace {

using screen_test::InitPc;

// A cell is two bytes, character then attribute, stored row by row in the window's own width. Cell
// (1, 1) of a window 51 wide is at byte (51 + 1) * 2 = 104. There is no range check, so c and r
// must lie inside the window.
std::uint8_t buf_char(const Window* w, int c, int r) { return w->cells[(r * w->cols + c) * 2]; }
std::uint8_t buf_attr(const Window* w, int c, int r) { return w->cells[(r * w->cols + c) * 2 + 1]; }
// Reads n characters and runs on into the next buffer row like the text output does. The caller
// keeps the last cell inside the buffer.
std::string buf_text(const Window* w, int c, int r, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s.push_back(static_cast<char>(w->cells[(r * w->cols + c + i) * 2]));
    return s;
}

TEST(WinCreate, GivesAZeroedClosedWindowWithTheLowestFreeNumber) {
    InitPc p;
    Window* a = nullptr;
    Window* b = nullptr;
    EXPECT_EQ(win_create(&a, 51, 9), 1);
    EXPECT_EQ(win_create(&b, 80, 25), 2);
    ASSERT_NE(a, nullptr);
    // Numbers start at 1 and are also the index in win_table.
    EXPECT_EQ(win_table[1], a);
    EXPECT_EQ(win_table[2], b);
    EXPECT_EQ(a->cols, 51);
    EXPECT_EQ(a->rows, 9);
    EXPECT_EQ(a->number, 1);
    EXPECT_EQ(a->level, 0);
    // Until a frame is drawn the interior is the whole buffer, so a fill reaches every cell.
    EXPECT_EQ(a->interior, a->cells);
    EXPECT_EQ(a->inner_cols, 51);
    EXPECT_EQ(a->inner_rows, 9);
    EXPECT_EQ(a->fill_colours, nullptr);
    EXPECT_EQ(a->frame_style, nullptr);
    EXPECT_EQ(a->left, 0);
    EXPECT_EQ(a->screen_offset, 0);
    for (int i = 0; i < 51 * 9 * 2; ++i) ASSERT_EQ(a->cells[i], 0);
}

TEST(WinCreate, The255thWindowGetsNoNumberAndNumbersAreNeverReused) {
    InitPc p;
    Window* w = nullptr;
    // 254 is the highest number a window can get; all of them are used up here.
    for (int n = 1; n <= 254; ++n) ASSERT_EQ(win_create(&w, 2, 2), n);
    EXPECT_EQ(win_table[254], w);
    Window* extra = nullptr;
    // -3 does not mean that nothing was created: the handle is set and the record is usable, but
    // its number stays 0 and win_table does not hold it.
    EXPECT_EQ(win_create(&extra, 3, 3), -3);
    ASSERT_NE(extra, nullptr) << "record and buffer stay, the handle refers to them";
    ASSERT_NE(extra->cells, nullptr);
    EXPECT_EQ(extra->number, 0);
    EXPECT_EQ(extra->cols, 3);
    for (const Window* t : win_table) EXPECT_NE(t, extra);
    EXPECT_EQ(win_create(&extra, 3, 3), -3);
    // Such a window is not opened.
    EXPECT_EQ(win_open(extra, 0, 0, 6, 0.0, 1), -4);
    EXPECT_EQ(extra->level, 0);
}

// How many allocations still succeed before failing_calloc starts to return null. Set it before
// each win_create.
int fail_after = 0;
void* failing_calloc(std::size_t n, std::size_t size) {
    // The counter is compared first and lowered afterwards: 0 fails the first call, 1 lets the
    // first through and fails the second. It goes on below 0, so later calls fail too.
    if (fail_after-- <= 0) return nullptr;
    return std::calloc(n, size);
}

TEST(WinCreate, AllocationFailures) {
    InitPc p;
    // The handle starts out pointing at a real object, so the null found after the failure must
    // have been written by win_create.
    Window dummy{};
    Window* w = &dummy;
    screen_detail::win_calloc = failing_calloc;
    fail_after = 0;
    EXPECT_EQ(win_create(&w, 10, 10), -1);
    EXPECT_EQ(w, nullptr);
    // The first allocation now succeeds and the second fails, which has its own result, -2.
    fail_after = 1;
    EXPECT_EQ(win_create(&w, 10, 10), -2);
    EXPECT_EQ(win_table[1], nullptr) << "no number taken";
    // With the real allocator back, the next window gets number 1, which shows that neither
    // failure used one up.
    screen_detail::win_calloc = std::calloc;
    EXPECT_EQ(win_create(&w, 10, 10), 1);
}

TEST(WinFrame, TitleWindowFrameAndInterior) {
    InitPc p;
    Window* w = nullptr;
    win_create(&w, 51, 9);
    FrameStyle style{};
    // Horizontal lines are double and vertical ones single, so the corners are the mixed glyphs
    // 0xD5, 0xB8, 0xBE and 0xD4. Cyan on blue is 3 + 1 * 16 = 0x13.
    win_frame(w, &style, 'd', 's', CYAN, BLUE);
    EXPECT_EQ(buf_char(w, 0, 0), 0xD5);
    EXPECT_EQ(buf_char(w, 50, 0), 0xB8);
    EXPECT_EQ(buf_char(w, 50, 8), 0xBE);
    EXPECT_EQ(buf_char(w, 0, 8), 0xD4);
    for (int c = 1; c <= 49; ++c) {
        EXPECT_EQ(buf_char(w, c, 0), 0xCD);
        EXPECT_EQ(buf_char(w, c, 8), 0xCD);
        EXPECT_EQ(buf_attr(w, c, 8), 0x13);
    }
    for (int r = 1; r <= 7; ++r) {
        EXPECT_EQ(buf_char(w, 0, r), 0xB3);
        EXPECT_EQ(buf_char(w, 50, r), 0xB3);
        EXPECT_EQ(buf_attr(w, 50, r), 0x13);
        // The buffer was zeroed at creation, so a 0 attribute shows that the frame wrote only its
        // ring.
        for (int c = 1; c <= 49; ++c) ASSERT_EQ(buf_attr(w, c, r), 0) << "inside untouched";
    }
    EXPECT_EQ(w->inner_cols, 49);
    EXPECT_EQ(w->inner_rows, 7);
    // The interior now starts one row and one cell further on: 52 cells, or 104 bytes, into the
    // buffer. Later fills and recolours work from this pointer.
    EXPECT_EQ(w->interior, w->cells + (51 + 1) * 2);
    // The window keeps the address of the record, not a copy. Later calls read and write it, so it
    // must live as long as the window is drawn into.
    EXPECT_EQ(w->frame_style, &style);
    EXPECT_EQ(style.fg, 3);
    EXPECT_EQ(style.bg, 1);
    EXPECT_EQ(style.hstyle, 'd');
    EXPECT_EQ(style.vstyle, 's');

    // Not given: from the remembered record; used values go back as low bytes.
    win_frame(w, nullptr, -1, 'd', -1, 0x104);
    EXPECT_EQ(buf_char(w, 0, 0), 0xC9);  // ('d', 'd'): double all round
    EXPECT_EQ(buf_char(w, 0, 1), 0xBA);
    EXPECT_EQ(buf_attr(w, 0, 0), 0x43);
    EXPECT_EQ(style.bg, 4);
    EXPECT_EQ(style.vstyle, 'd');
    // The interior shrinks only for the first frame; taking another ring off would give 47 columns
    // and leave old frame cells out of reach of a fill.
    EXPECT_EQ(w->inner_cols, 49) << "a second frame keeps the interior";
}

TEST(WinFill, KeepsTheFrameAndRemembersItsColours) {
    InitPc p;
    Window* w = nullptr;
    win_create(&w, 6, 4);
    ColourPair colours{};
    // Framing first reduces the interior to 4 x 2 cells, which is why the fill below leaves the
    // ring alone.
    win_frame(w, nullptr, 's', 's', 7, 0);
    win_fill(w, &colours, 0x10E, 1, 'x');
    EXPECT_EQ(colours.fg, 0x0E);
    EXPECT_EQ(colours.bg, 1);
    EXPECT_EQ(buf_char(w, 0, 0), 0xDA);
    EXPECT_EQ(buf_attr(w, 0, 0), 0x07);
    for (int r = 1; r <= 2; ++r)
        for (int c = 1; c <= 4; ++c) {
            EXPECT_EQ(buf_char(w, c, r), 'x');
            EXPECT_EQ(buf_attr(w, c, r), 0x1E);  // 0x10E + 16: the low 8 bits
        }
    // -1 colours from the record, -1 character a blank.
    win_fill(w, nullptr, -1, -1, -1);
    EXPECT_EQ(buf_char(w, 2, 2), ' ');
    EXPECT_EQ(buf_attr(w, 2, 2), 0x1E);
    EXPECT_EQ(buf_char(w, 5, 3), 0xD9);
}

TEST(WinFill, BeforeAFrameFillsEverythingAndTheFrameTakesOnlyTheRing) {
    InitPc p;
    Window* w = nullptr;
    win_create(&w, 5, 4);
    ColourPair colours{};
    // Without a frame the interior is the full 5 x 4 buffer, so all 20 cells get the character.
    win_fill(w, &colours, 2, 0, 'o');
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 5; ++c) ASSERT_EQ(buf_char(w, c, r), 'o');
    // Overwrites only the outer ring; the 3 x 2 cells inside keep the 'o' and its attribute 0x02.
    win_frame(w, nullptr, 'd', 'd', 7, 0);
    EXPECT_EQ(buf_char(w, 0, 0), 0xC9);
    EXPECT_EQ(buf_char(w, 1, 1), 'o');
    EXPECT_EQ(buf_attr(w, 3, 2), 0x02);
}

TEST(WinFillAndFrame, WithoutARecordMissingValuesAreZero) {
    InitPc p;
    Window* w = nullptr;
    win_create(&w, 4, 3);
    // With no record to read, the missing foreground becomes 0: 0 + 5 * 16 = 0x50.
    win_fill(w, nullptr, -1, 5, -1);
    EXPECT_EQ(buf_attr(w, 0, 0), 0x50);
    EXPECT_EQ(buf_char(w, 0, 0), ' ');
    win_frame(w, nullptr, -1, 's', 7, -1);  // horizontal style 0: the custom set
    EXPECT_EQ(buf_char(w, 0, 0), 0x00);
    // In the custom set the style value itself is the side character, so 's' appears as a letter
    // and not as a single line.
    EXPECT_EQ(buf_char(w, 0, 1), 's');
    EXPECT_EQ(buf_attr(w, 0, 1), 0x07);
}

TEST(WinRecolour, ChangesOnlyInteriorAttributes) {
    InitPc p;
    Window* w = nullptr;
    win_create(&w, 5, 5);
    ColourPair colours{};
    win_frame(w, nullptr, 's', 's', 7, 0);
    win_fill(w, &colours, 1, 2, 'r');
    // Writes the new colours through the record that win_fill attached, so a later fill with -1
    // would use 14 on 4. Characters and the frame stay as they were.
    win_recolour(w, 14, 4);
    EXPECT_EQ(colours.fg, 14);
    EXPECT_EQ(colours.bg, 4);
    EXPECT_EQ(buf_char(w, 2, 2), 'r');
    EXPECT_EQ(buf_attr(w, 2, 2), 0x4E);
    EXPECT_EQ(buf_attr(w, 0, 2), 0x07);
    // No -1 convention: -1 is just a colour.
    win_recolour(w, -1, 0);
    // -1 + 0 * 16 cut to 8 bits is 0xFF; the remembered colours are not used.
    EXPECT_EQ(buf_attr(w, 1, 1), 0xFF);

    Window* bare = nullptr;
    win_create(&bare, 3, 1);
    win_recolour(bare, 2, 3);  // never filled: no record to write
    EXPECT_EQ(buf_attr(bare, 2, 0), 0x32);
    EXPECT_EQ(bare->fill_colours, nullptr);
}

TEST(WinFrame, WindowsTooSmallForAnInteriorStayInsideTheirBuffers) {
    // Taking a ring off a width of 2 leaves 0 columns, and off a width of 1 would leave -1. Both
    // must count as an empty interior, or the loops of the fill and the recolour would run outside
    // the buffer.
    for (const std::uint16_t cols : {std::uint16_t{1}, std::uint16_t{2}}) {
        for (const std::uint16_t rows : {std::uint16_t{1}, std::uint16_t{2}, std::uint16_t{3}}) {
            InitPc p;
            Window* w = nullptr;
            win_create(&w, cols, rows);
            win_frame(w, nullptr, 's', 's', 7, 0);
            win_fill(w, nullptr, 1, 1, 'z');  // interior is empty
            win_recolour(w, 2, 2);
            for (int r = 0; r < rows; ++r)
                for (int c = 0; c < cols; ++c)
                    EXPECT_NE(buf_char(w, c, r), 'z') << cols << "x" << rows;
        }
    }
}

TEST(WinPrintAt, CentringAndRows) {
    struct Case {
        std::uint16_t cols, rows;
        std::size_t length;
        std::int16_t row;
        int start_col, start_row;
    };
    // The column is half of what is left over: 51 - 14 = 37 gives 18. Row -1 means the middle,
    // (rows - 1) / 2, which is 4 for 9 rows and also 4, not 5, for 10 rows.
    const Case cases[] = {
        {51, 9, 14, 2, 18, 2}, {51, 9, 39, 2, 6, 2},  {51, 9, 41, 2, 5, 2},
        {51, 9, 51, 2, 0, 2},  {51, 9, 3, -1, 24, 4}, {20, 10, 4, -1, 8, 4},
    };
    for (const Case& c : cases) {
        InitPc p;
        Window* w = nullptr;
        win_create(&w, c.cols, c.rows);
        const std::string text(c.length, 't');
        win_print_at(w, -1, c.row, 1, 7, text.c_str());
        EXPECT_EQ(buf_text(w, c.start_col, c.start_row, static_cast<int>(c.length)), text);
        EXPECT_EQ(buf_attr(w, c.start_col, c.start_row), 0x71);
        // The neighbouring cells must still be 0. They are read only where they exist in the same
        // row.
        if (c.start_col > 0) {
            EXPECT_EQ(buf_char(w, c.start_col - 1, c.start_row), 0);
        }
        const int end = c.start_col + static_cast<int>(c.length);
        if (end < c.cols) {
            EXPECT_EQ(buf_char(w, end, c.start_row), 0);
        }
    }
}

TEST(WinPrintAt, RunsOnInTheBufferAndStopsAtItsEnd) {
    InitPc p;
    Window* w = nullptr;
    win_create(&w, 5, 3);
    // Only columns 3 and 4 are left in row 0, so "cd" continues at the start of row 1.
    win_print_at(w, 3, 0, 7, 0, "abcd");
    EXPECT_EQ(buf_text(w, 3, 0, 2), "ab");
    EXPECT_EQ(buf_text(w, 0, 1, 2), "cd");
    win_print_at(w, 2, 2, 7, 0, "0123456789");  // 3 cells left in the buffer
    EXPECT_EQ(buf_text(w, 2, 2, 3), "012");
    // A centred text wider than the window goes to a column far past the end.
    Window* narrow = nullptr;
    win_create(&narrow, 4, 2);
    // This differs from scr_print_at, which starts a text that is too long to the left of the row:
    // here none of it is drawn and all 16 bytes stay 0.
    win_print_at(narrow, -1, 0, 7, 0, "toolong");
    for (int i = 0; i < 4 * 2 * 2; ++i) EXPECT_EQ(narrow->cells[i], 0);
    // Negative places are skipped until the text reaches the buffer.
    win_print_at(narrow, -2, 0, 7, 0, "xyAB");
    EXPECT_EQ(buf_text(narrow, 0, 0, 2), "AB");
}

TEST(ClosedWindow, DrawingLeavesTheScreenAlone) {
    InitPc p;
    Window* w = nullptr;
    win_create(&w, 10, 5);
    // Every byte of the video segment is marked, so any copy to the screen by the four drawing
    // calls below would be found.
    p.fill_segment(pc::colour_text_seg, 0xEE);
    ColourPair colours{};
    FrameStyle style{};
    win_frame(w, &style, 's', 's', 7, 1);
    win_fill(w, &colours, 2, 3, 'f');
    win_recolour(w, 4, 5);
    win_print_at(w, 1, 1, 7, 0, "text");
    EXPECT_TRUE(p.changed(pc::colour_text_seg, 0xEE).empty());
}

// Opens w at (col, row) level 1 with a column wipe, no pause.
void open_plain(Window* w, std::int16_t col, std::int16_t row, std::uint16_t level = 1) {
    // A hook that does nothing keeps win_open from installing delay_precise, which it does when
    // the hook is empty.
    delay_hook = [](double) {};
    // A failed ASSERT leaves only this helper; the calling test runs on with a closed window.
    ASSERT_EQ(win_open(w, col, row, 6, 0.0, level), 0);
}

TEST(OpenWindow, ABlankWindowShowsCharacter0OnBlack) {
    InitPc p;
    // The screen shows something else first, so the zeros below can only come from the window's
    // untouched buffer.
    scr_fill_rect(0, 0, 79, 24, 7, 1, 'b');
    Window* w = nullptr;
    win_create(&w, 80, 25);
    open_plain(w, 0, 0);
    for (int r = 0; r < 25; ++r)
        for (int c = 0; c < 80; ++c) {
            ASSERT_EQ(p.emu.char_at(c, r), 0);
            ASSERT_EQ(p.emu.attr_at(c, r), 0);
        }
}

TEST(OpenWindow, FrontMostPrintCopiesTheWholeRowOnly) {
    InitPc p;
    Window* w = nullptr;
    win_create(&w, 10, 5);
    win_frame(w, nullptr, 's', 's', 7, 1);
    open_plain(w, 20, 3);
    scr_fill_rect(0, 0, 79, 24, 7, 0, '.');  // the screen no longer shows the window
    // The buffer gets two characters, but the whole window row is copied to the screen, which
    // brings back the frame cells at columns 20 and 29. The rows above and below keep their dots.
    win_print_at(w, 1, 2, 15, 4, "hi");
    EXPECT_EQ(p.emu.char_at(20, 5), 0xB3) << "the frame cell of that row too";
    EXPECT_EQ(p.emu.text_at(21, 5, 2), "hi");
    EXPECT_EQ(p.emu.attr_at(21, 5), 0x4F);
    EXPECT_EQ(p.emu.char_at(29, 5), 0xB3);
    EXPECT_EQ(p.emu.char_at(30, 5), '.');
    EXPECT_EQ(p.emu.char_at(20, 4), '.');
    EXPECT_EQ(p.emu.char_at(20, 6), '.');
    // Run-on into the next buffer row: only the starting row is copied.
    win_print_at(w, 8, 0, 7, 0, "wxyz");
    EXPECT_EQ(buf_text(w, 0, 1, 2), "yz");
    EXPECT_EQ(p.emu.text_at(28, 3, 2), "wx");
    EXPECT_EQ(p.emu.char_at(20, 4), '.');
}

TEST(OpenWindow, FrameFillAndRecolourCopyWhenOpen) {
    InitPc p;
    Window* w = nullptr;
    win_create(&w, 6, 4);
    open_plain(w, 2, 2);
    ColourPair colours{};
    // The window covers columns 2 to 7 and rows 2 to 5, so its far corner is (7, 5). Drawing into
    // an open window reaches the screen without a separate refresh.
    win_frame(w, nullptr, 'd', 'd', 7, 0);
    EXPECT_EQ(p.emu.char_at(2, 2), 0xC9);
    EXPECT_EQ(p.emu.char_at(7, 5), 0xBC);
    win_fill(w, &colours, 1, 6, 'q');
    EXPECT_EQ(p.emu.char_at(3, 3), 'q');
    // Buffer cell (4, 2), the last one of the interior: 1 + 6 * 16 = 0x61.
    EXPECT_EQ(p.emu.attr_at(6, 4), 0x61);
    win_recolour(w, 2, 3);
    EXPECT_EQ(p.emu.attr_at(6, 4), 0x32);
    EXPECT_EQ(p.emu.char_at(6, 4), 'q');
}

TEST(OpenWindow, ACoveredWindowChangesOnlyItsVisibleCells) {
    InitPc p;
    Window* back = nullptr;
    Window* front = nullptr;
    win_create(&back, 10, 4);
    win_create(&front, 4, 2);
    win_fill(front, nullptr, 7, 0, 'F');
    open_plain(back, 10, 10);
    // Also goes in at level 1, which pushes back to level 2; from then on the map decides which of
    // its cells may be drawn.
    open_plain(front, 12, 11);  // covers columns 12-15 of rows 11-12
    ASSERT_EQ(back->level, 2);
    win_fill(back, nullptr, 7, 1, 'B');
    win_recolour(back, 2, 1);
    win_print_at(back, 0, 1, 4, 0, "0123456789");
    for (int r = 10; r <= 13; ++r)
        for (int c = 10; c <= 19; ++c) {
            const bool covered = c >= 12 && c <= 15 && r >= 11 && r <= 12;
            // Row 11 is the window's row 1, where the print replaced the fill with the digit of
            // each column: column 10 shows '0' and column 19 shows '9'.
            const std::uint8_t expect =
                covered ? 'F' : (r == 11 ? static_cast<std::uint8_t>('0' + c - 10) : 'B');
            EXPECT_EQ(p.emu.char_at(c, r), expect) << c << "," << r;
        }
    // The buffer changed everywhere.
    EXPECT_EQ(buf_text(back, 0, 1, 10), "0123456789");
    // Buffer cell (3, 2) is screen cell (13, 12), which is covered. It was filled all the same, so
    // it is ready when the window is copied again.
    EXPECT_EQ(buf_char(back, 3, 2), 'B');
}

TEST(Refresh, OnlyTheSingleCellCopyConsultsTheMapAtLevel1) {
    InitPc p;
    Window* w = nullptr;
    win_create(&w, 3, 1);
    win_fill(w, nullptr, 7, 0, 'w');
    open_plain(w, 0, 0);
    scr_fill_rect(0, 0, 2, 0, 7, 0, '.');
    // A foreign number in the map is the only way to tell the copies apart: those that consult the
    // map skip column 1, the others draw it.
    win_owner_map[1] = 99;  // pretend another window owns (1, 0)
    win_refresh_cell(w, 1, 0);
    EXPECT_EQ(p.emu.char_at(1, 0), '.');
    win_refresh_cell(w, 0, 0);
    EXPECT_EQ(p.emu.char_at(0, 0), 'w');
    // At level 1 the row copy and the full copy take for granted that nothing covers the window,
    // so they draw over the foreign cell as well.
    win_refresh_row(w, 0);
    EXPECT_EQ(p.emu.text_at(0, 0, 3), "www");
    scr_fill_rect(0, 0, 2, 0, 7, 0, '.');
    win_refresh(w);
    EXPECT_EQ(p.emu.text_at(0, 0, 3), "www");
    // Behind another window the map decides for every copy.
    w->level = 2;
    scr_fill_rect(0, 0, 2, 0, 7, 0, '.');
    win_refresh(w);
    EXPECT_EQ(p.emu.text_at(0, 0, 3), "w.w");
}

TEST(OpenWindow, PartlyOffTheScreenDrawsOnlyWhatIsOnIt) {
    struct Case {
        std::int16_t col, row;
    };
    // In turn: over the bottom right corner, over the top left corner, over the right edge, and
    // wholly off the 80 x 25 screen but partly inside the 132 x 50 map. -3 and -2 are real
    // positions; only -1 asks for centring.
    for (const Case c : {Case{75, 22}, Case{-3, -2}, Case{78, 0}, Case{125, 47}}) {
        for (const std::int16_t effect : {std::int16_t{6}, std::int16_t{-1}, std::int16_t{4}}) {
            SCOPED_TRACE(std::to_string(c.col) + "," + std::to_string(c.row) + " effect " +
                         std::to_string(effect));
            InitPc p;
            p.fill_segment(pc::colour_text_seg, 0xEE);
            Window* w = nullptr;
            win_create(&w, 10, 5);
            win_fill(w, nullptr, 7, 1, 'o');
            delay_hook = [](double) {};
            ASSERT_EQ(win_open(w, c.col, c.row, effect, 0.0, 1), 0);
            // Prints the character the window already holds, so the expected picture is the same
            // after every kind of drawing.
            win_print_at(w, 0, 0, 7, 1, "oooooooooo");
            win_refresh(w);
            win_fill(w, nullptr, 7, 1, 'o');
            // Looks at the character byte of each cell in the whole segment, so a column past 79
            // that ran on into the next row would be found.
            for (std::uint32_t off = 0; off < 0x10000; off += 2) {
                const std::uint8_t ch =
                    p.byte_at({pc::colour_text_seg, static_cast<std::uint16_t>(off)});
                const int cell = static_cast<int>(off / 2);
                const int col = cell % 80, row = cell / 80;
                // 80 * 25 = 2000 cells are on the page. Without this limit rows 25 and 26 of the
                // window opened at (75, 22) would be expected in the memory behind it.
                const bool inside = cell < 2000 && col >= c.col && col < c.col + 10 &&
                                    row >= c.row && row < c.row + 5;
                ASSERT_EQ(ch, inside ? 'o' : 0xEE) << "offset " << off;
            }
            // The map holds the window's number exactly where it lies inside 132 x 50.
            for (int r = 0; r < win_map_rows; ++r)
                for (int col = 0; col < win_map_cols; ++col) {
                    // The map is larger than the screen and is filled by its own limits: the
                    // window at (125, 47) owns columns 125 to 131 of rows 47 to 49 although none
                    // of it shows.
                    const bool inside =
                        col >= c.col && col < c.col + 10 && r >= c.row && r < c.row + 5;
                    // Its number is 1 because it is the first window on a fresh machine; 0 means
                    // that no window owns the cell.
                    ASSERT_EQ(win_owner_map[static_cast<std::size_t>(r * win_map_cols + col)],
                              inside ? 1 : 0)
                        << col << "," << r;
                }
        }
    }
}

}  // namespace
