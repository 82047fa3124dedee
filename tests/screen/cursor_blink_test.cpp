// SPDX-License-Identifier: MIT
// Blink, clearing, the cursor and the exit restore.
#include <optional>
#include <string>

#include "screen_fixture.h"

namespace {

using screen_test::InitPc;
using screen_test::Pc;

// Exercises blink control, clearing, cursor placement and shape, and the final restore on emulated
// adapters, judging each by the BIOS calls and port writes it logs, the bytes it changes in video
// memory and the resulting display state. Tests usually start from an InitPc, clear the log after
// their own setup and then make the call under test, so the recorded events belong to that call
// alone. Where memory is checked, the segment is first filled with a marker byte, so that written
// cells stand out. The helper here changes the mode through the BIOS without telling the library.
void set_mode(std::uint8_t mode) {
    pc::Regs r;
    r.ax = mode;
    pc::int86(0x10, r);
}

// A row expects one of three outcomes: a BIOS call if bios_bl is set, a port write if port is
// nonzero, or neither. The port and value fields are not read when bios_bl is set.
struct BlinkCase {
    pc::Adapter adapter;
    std::uint8_t mode;  // set after scr_init; 0xFF keeps the start mode
    std::int16_t on;
    std::optional<std::uint8_t> bios_bl;  // INT 10h AX=1003h with this BL
    std::uint16_t port;                   // else this port gets value (0: none)
    std::uint8_t value;
};

// The port values combine mode register bits: 01h for 80 columns, 04h for black and white, 08h for
// video on and 20h for blink. Mode 2 with blink on is 01h + 04h + 08h + 20h = 2Dh; mode 0, with 40
// columns, is 2Ch. Graphics modes 4 and 6 expect no write.
const BlinkCase blink_cases[] = {
    {pc::Adapter::vga, 0xFF, 0, 0, 0, 0},
    {pc::Adapter::vga, 0xFF, 1, 1, 0, 0},
    {pc::Adapter::mcga, 0xFF, 0, 0, 0, 0},
    {pc::Adapter::ega, 0xFF, 0, 0, 0, 0},
    {pc::Adapter::ega_mono, 0xFF, 1, 1, 0, 0},
    {pc::Adapter::cga, 0xFF, 0, std::nullopt, 0x3D8, 0x09},
    {pc::Adapter::cga, 0xFF, 1, std::nullopt, 0x3D8, 0x29},
    {pc::Adapter::cga, 2, 0, std::nullopt, 0x3D8, 0x0D},
    {pc::Adapter::cga, 2, 1, std::nullopt, 0x3D8, 0x2D},
    {pc::Adapter::cga, 1, 0, std::nullopt, 0x3D8, 0x08},
    {pc::Adapter::cga, 0, 1, std::nullopt, 0x3D8, 0x2C},
    {pc::Adapter::cga, 4, 0, std::nullopt, 0, 0},
    {pc::Adapter::cga, 6, 1, std::nullopt, 0, 0},
    {pc::Adapter::mda, 0xFF, 0, std::nullopt, 0x3B8, 0x09},
    {pc::Adapter::mda, 0xFF, 1, std::nullopt, 0x3B8, 0x29},
};

TEST(ScrSetBlink, UsesTheAdaptersMethod) {
    for (const BlinkCase& c : blink_cases) {
        SCOPED_TRACE(std::string(pc::adapter_name(c.adapter)) + " mode " + std::to_string(c.mode) +
                     " on " + std::to_string(c.on));
        InitPc p(c.adapter);
        // Runs after InitPc and bypasses the library, so the mode it recorded earlier no longer
        // matches the machine.
        if (c.mode != 0xFF) set_mode(c.mode);
        // Must follow the mode set, or that setup's own events would be counted among those of
        // scr_set_blink.
        p.emu.log.clear();
        scr_set_blink(c.on);

        const auto blink_calls = p.video_calls(0x10);
        if (c.bios_bl) {
            ASSERT_EQ(blink_calls.size(), 1u);
            EXPECT_EQ(blink_calls[0].in.al(), 0x03);
            EXPECT_EQ(blink_calls[0].in.bl(), *c.bios_bl);
            EXPECT_TRUE(p.port_writes().empty());
        } else {
            EXPECT_TRUE(blink_calls.empty());
            const auto writes = p.port_writes();
            if (c.port == 0) {
                EXPECT_TRUE(writes.empty());
            } else {
                ASSERT_EQ(writes.size(), 1u);
                EXPECT_EQ(writes[0].first, c.port);
                EXPECT_EQ(writes[0].second, c.value);
            }
        }
        if (c.adapter == pc::Adapter::cga) {
            // The CGA's mode is read again first, so a mode set since scr_init counts.
            EXPECT_FALSE(p.video_calls(0x0F).empty());
            // Shows that the reread also updates scr_mode; rows that keep the start mode have
            // nothing to compare.
            if (c.mode != 0xFF) {
                EXPECT_EQ(scr_mode, c.mode);
            }
        }
        // Left out for the CGA graphics rows, where nothing is sent and so the blink state need
        // not match the request.
        if (c.port != 0 || c.bios_bl) {
            EXPECT_EQ(p.machine().display().blink_enabled, c.on != 0);
        }
    }
}

TEST(ScrClear, FillsTheWholeDisplayedPageOnly) {
    InitPc p(pc::Adapter::vga);
    scr_goto(5, 7);
    // Every byte becomes EEh, which the clear never writes: it stores 20h and 00h. Any byte that
    // differs afterwards was therefore written by scr_clear.
    p.fill_segment(pc::colour_text_seg, 0xEE);
    p.emu.log.clear();
    scr_clear(BLACK, BLACK);
    const auto changed = p.changed(pc::colour_text_seg, 0xEE);
    ASSERT_EQ(changed.size(), 4096u) << "2048 cells: the visible 2000 and the rest of the page";
    // 4096 changed bytes with the first at 0 and the last at 4095 leave no gap, and no byte beyond
    // the page was touched.
    EXPECT_EQ(changed.front(), 0);
    EXPECT_EQ(changed.back(), 4095);
    for (int i = 0; i < 2048; ++i) {
        // Each cell is two bytes, the character at the even offset and its attribute at the odd
        // one.
        ASSERT_EQ(p.byte_at({pc::colour_text_seg, static_cast<std::uint16_t>(2 * i)}), 0x20);
        ASSERT_EQ(p.byte_at({pc::colour_text_seg, static_cast<std::uint16_t>(2 * i + 1)}), 0x00);
    }
    EXPECT_TRUE(p.interrupts(0x10).empty()) << "no BIOS call";
    EXPECT_EQ(p.machine().display().cursor_col, 5);
    EXPECT_EQ(p.machine().display().cursor_row, 7);
}

TEST(ScrClear, AttributeIsBackgroundOrForeground) {
    struct Case {
        std::int16_t fg, bg;
        std::uint8_t attr;
    };
    // The third case tells OR from addition: 8 << 4 is 80h, and 80h | 8Eh stays 8Eh, while a sum
    // would overflow the byte and leave 0Eh.
    for (const Case c :
         {Case{7, 0, 0x07}, Case{1, 1, 0x11}, Case{142, 8, 0x8E}, Case{15, 4, 0x4F}}) {
        InitPc p;
        scr_clear(c.fg, c.bg);
        // Samples the last visible cell, so a fill that stopped early would show.
        EXPECT_EQ(p.emu.attr_at(79, 24), c.attr) << c.fg << " on " << c.bg;
    }
}

TEST(ScrClear, WorksOnTheDisplayedPage) {
    InitPc p;
    scr_show_page(1);
    p.fill_segment(pc::colour_text_seg, 0xEE);
    scr_clear(WHITE, BLACK);
    const auto changed = p.changed(pc::colour_text_seg, 0xEE);
    ASSERT_EQ(changed.size(), 4096u);
    // With 4096 bytes changed from offset 4096 on, page 1 was cleared and page 0 kept its marker.
    EXPECT_EQ(changed.front(), 4096);
}

TEST(ScrClearEol, BlanksFromTheCursorAndLeavesItThere) {
    struct Case {
        std::int16_t col;
        std::uint16_t count;
    };
    // The count is 80 - col, so it includes the cursor's own cell: column 70 blanks 10 cells and
    // column 79 still blanks one.
    for (const Case c : {Case{0, 80}, Case{70, 10}, Case{79, 1}}) {
        SCOPED_TRACE(c.col);
        InitPc p;
        // Fills two rows: row 24 is the one to blank, and row 23 above it must come through
        // unchanged.
        scr_fill_rect(0, 23, 79, 24, 7, 0, 'x');
        scr_goto(c.col, 24);
        p.emu.log.clear();
        scr_clear_eol(BLUE, BLUE);
        const auto calls = p.video_calls(0x09);
        // A single call with a repeat count does the whole job. Function 09h does not move the
        // cursor, which is why the position needs no restoring afterwards.
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].in.al(), 0x20);
        EXPECT_EQ(calls[0].in.bl(), 0x11);
        EXPECT_EQ(calls[0].in.bh(), 0);
        EXPECT_EQ(calls[0].in.cx, c.count);
        for (int col = 0; col < 80; ++col) {
            const bool blanked = col >= c.col;
            EXPECT_EQ(p.emu.char_at(col, 24), blanked ? 0x20 : 'x') << col;
            EXPECT_EQ(p.emu.attr_at(col, 24), blanked ? 0x11 : 0x07) << col;
        }
        EXPECT_EQ(p.emu.text_at(0, 23, 80), std::string(80, 'x'));
        EXPECT_EQ(p.machine().display().cursor_col, c.col);
        EXPECT_EQ(p.machine().display().cursor_row, 24);
    }
}

TEST(ScrGoto, PlacesTheCursorOfPage0) {
    InitPc p;
    scr_goto(39, 16);
    const auto calls = p.video_calls(0x02);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].in.bh(), 0);
    EXPECT_EQ(calls[0].in.dh(), 16);
    EXPECT_EQ(calls[0].in.dl(), 39);
    // The cursor is read back through the out pointers; starting at 0 makes sure that 39 and 16
    // really came from the call.
    std::int16_t col = 0, row = 0;
    scr_get_cursor(&col, &row);
    EXPECT_EQ(col, 39);
    EXPECT_EQ(row, 16);
}

TEST(ScrShowCursor, HideTwiceThenShow) {
    InitPc p;
    // Kept in a local because hiding sets scr_cursor_shape to 0.
    const std::uint16_t start_shape = scr_cursor_shape;
    ASSERT_NE(start_shape, 0);
    EXPECT_EQ(scr_show_cursor(0), 0);
    auto shapes = p.video_calls(0x01);
    ASSERT_EQ(shapes.size(), 1u);
    // Bit 5 of CH, the 20h in 21h, is what turns the cursor off.
    EXPECT_EQ(shapes[0].in.cx, 0x2100);
    EXPECT_EQ(scr_cursor_shape, 0);
    EXPECT_EQ(scr_saved_cursor, start_shape);
    EXPECT_TRUE(p.machine().display().cursor_hidden);

    p.emu.log.clear();
    EXPECT_EQ(scr_show_cursor(0), -1);
    EXPECT_TRUE(p.machine_log().empty()) << "the second hide changes nothing";
    // If the second hide saved again it would store the 0 of the hidden state, and the next show
    // would have no shape to bring back.
    EXPECT_EQ(scr_saved_cursor, start_shape);

    EXPECT_EQ(scr_show_cursor(1), 0);
    shapes = p.video_calls(0x01);
    ASSERT_EQ(shapes.size(), 1u);
    EXPECT_EQ(shapes[0].in.cx, start_shape);
    EXPECT_EQ(scr_cursor_shape, start_shape);
    EXPECT_FALSE(p.machine().display().cursor_hidden);
    // The saved shape stays, so showing again gives it again.
    p.emu.log.clear();
    EXPECT_EQ(scr_show_cursor(1), 0);
    EXPECT_EQ(p.video_calls(0x01).at(0).in.cx, start_shape);
}

TEST(ScrShowCursor, ShowWithoutHideSetsTheStartShape) {
    InitPc p;
    // Changes the shape without a hide, so nothing has been saved. The show must then use the
    // start lines, not 2 and 5.
    scr_set_cursor_shape(2, 5);
    p.emu.log.clear();
    scr_show_cursor(1);
    const auto shapes = p.video_calls(0x01);
    ASSERT_EQ(shapes.size(), 1u);
    EXPECT_EQ(shapes[0].in.ch(), scr_start_cursor_top);
    EXPECT_EQ(shapes[0].in.cl(), scr_start_cursor_bottom);
}

TEST(ScrShowCursor, BiosShape0000IsSavedAsNoneAndNotHidden) {
    InitPc p;
    pc::Regs r;
    r.set_ah(0x01);
    // Set through the BIOS, so scr_cursor_shape still holds the old nonzero shape while the BIOS
    // reports 0. The hide saves the reported value, and a saved 0 later makes the show fall back
    // to the start shape.
    r.cx = 0x0000;
    pc::int86(0x10, r);
    ASSERT_EQ(scr_get_cursor_shape(), 0);
    p.emu.log.clear();
    EXPECT_EQ(scr_show_cursor(0), 0);
    EXPECT_EQ(scr_saved_cursor, 0);
    EXPECT_TRUE(p.video_calls(0x01).empty()) << "not hidden";
    EXPECT_NE(scr_cursor_shape, 0);
    scr_show_cursor(1);
    const auto shapes = p.video_calls(0x01);
    ASSERT_EQ(shapes.size(), 1u);
    EXPECT_EQ(shapes[0].in.ch(), scr_start_cursor_top);
    EXPECT_EQ(shapes[0].in.cl(), scr_start_cursor_bottom);
}

TEST(ScrSetCursorShape, BottomMinusOneAndTheEga43RowAdjustment) {
    struct Case {
        pc::Adapter adapter;
        std::uint16_t rows;  // faked through the page size
        std::int16_t char_height;
        std::int16_t top, bottom;
        // cx is what the BIOS receives, while shape is what the library returns and records. The
        // two differ when the EGA adjustment applies or the cursor is hidden.
        std::uint16_t cx;
        std::uint16_t shape;
    };
    // A bottom of -1 means the last line of the character, so height 16 gives 0Fh and height 14 on
    // the MDA gives 0Dh; the EGA rows send FFh instead. At 43 rows the EGA gets bottom + 1, so 4,5
    // is sent as 0406h, and 6,7 becomes 0600h because 7 + 1 reaches the height of 8 and wraps to
    // 0.
    const Case cases[] = {
        {pc::Adapter::vga, 25, 16, 6, 7, 0x0607, 0x0607},
        {pc::Adapter::vga, 25, 16, 0, -1, 0x000F, 0x000F},
        {pc::Adapter::cga, 25, 8, 1, -1, 0x0107, 0x0107},
        {pc::Adapter::mda, 25, 14, 11, -1, 0x0B0D, 0x0B0D},
        {pc::Adapter::ega, 25, 14, 6, 7, 0x0607, 0x0607},
        {pc::Adapter::ega, 25, 14, 0, -1, 0x00FF, 0xFFFF},
        {pc::Adapter::ega, 43, 8, 6, 7, 0x0600, 0x0607},
        {pc::Adapter::ega, 43, 8, 4, 5, 0x0406, 0x0405},
        {pc::Adapter::ega, 43, 8, 0, -1, 0x00FF, 0xFFFF},
        {pc::Adapter::vga, 50, 8, 6, 7, 0x0607, 0x0607},  // only the EGA adjusts
        {pc::Adapter::ega, 43, 8, 0, 0, 0x2100, 0x0000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(pc::adapter_name(c.adapter)) + " rows " + std::to_string(c.rows) +
                     " shape " + std::to_string(c.top) + "," + std::to_string(c.bottom));
        Pc p(c.adapter);
        // 160 bytes make one 80-column row, so 43 rows need 43 x 160 = 6880. It has to be stored
        // before scr_init, which derives scr_rows from it.
        p.set_word(Pc::bda(pc::bda::page_size), static_cast<std::uint16_t>(c.rows * 160));
        if (c.adapter == pc::Adapter::ega || c.adapter == pc::Adapter::vga)
            p.set_word(Pc::bda(pc::bda::char_height), static_cast<std::uint16_t>(c.char_height));
        scr_init();
        // Confirms that the faked geometry was picked up; otherwise a 43-row case would quietly
        // test the 25-row path.
        ASSERT_EQ(scr_rows, c.rows);
        ASSERT_EQ(scr_char_height, c.char_height);
        const std::uint8_t control = pc::peekb(Pc::bda(pc::bda::ega_misc));
        p.emu.log.clear();
        EXPECT_EQ(scr_set_cursor_shape(c.top, c.bottom), c.shape);
        EXPECT_EQ(scr_cursor_shape, c.shape);
        const auto shapes = p.video_calls(0x01);
        ASSERT_EQ(shapes.size(), 1u);
        EXPECT_EQ(shapes[0].in.cx, c.cx);
        EXPECT_EQ(pc::peekb(Pc::bda(pc::bda::ega_misc)), control) << "control byte put back";
    }
}

TEST(ScrRestore, PutsBackPageModeAndCursor) {
    InitPc p(pc::Adapter::vga);
    // Taken before the hide below zeroes scr_cursor_shape, for the comparison at the end.
    const std::uint16_t start_shape = scr_cursor_shape;
    // These four calls disturb blink, cursor, screen contents and page, so that each later check
    // has something to undo.
    scr_set_blink(0);
    scr_show_cursor(0);
    scr_print_at(0, 0, 15, 1, "drawn");
    scr_show_page(1);
    p.emu.log.clear();
    scr_restore();

    const auto& log = p.machine_log();
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log.front().in.ax, 0x0500) << "page 0 first";
    const auto sets = p.video_calls(0x00);
    ASSERT_EQ(sets.size(), 1u);
    EXPECT_EQ(sets[0].in.al(), 3);
    // The order matters, as a BIOS mode set loads its own cursor shape and would override one set
    // earlier.
    EXPECT_EQ(log.back().in.ah(), 0x01) << "the cursor shape last";
    EXPECT_EQ(log.back().in.ch(), scr_start_cursor_top);
    EXPECT_EQ(log.back().in.cl(), scr_start_cursor_bottom);

    const pc::DisplayState d = p.machine().display();
    EXPECT_EQ(d.mode, 3);
    EXPECT_TRUE(d.blink_enabled);
    EXPECT_EQ(d.page_base, (pc::FarPtr{pc::colour_text_seg, 0}));
    EXPECT_FALSE(d.cursor_hidden);
    // Packs the two scan lines as the library does, top in the high byte and bottom in the low
    // byte.
    EXPECT_EQ(d.cursor_top << 8 | d.cursor_bottom, start_shape);
    EXPECT_EQ(p.emu.text_at(0, 0, 5), std::string(5, ' ')) << "the mode set blanked the screen";
}

}  // namespace
