// SPDX-License-Identifier: MIT
// Adapter detection, geometry and colour names, on each emulated adapter.
#include <array>
#include <string>

#include "screen_fixture.h"

namespace {

using screen_test::Pc;

// Builds emulated PCs, runs scr_init on them and compares the globals it leaves (mode, adapter
// flags, segment bases, geometry, cursor shape, colour names) with tables, the BIOS data area and
// the machine's own display state. Where a test needs an unusual start, it sets a mode or page
// through INT 10h, or overwrites a data area field, before scr_init, because scr_init takes its
// values from that state. The later tests turn to scr_video_mode and scr_show_page, checking the
// order of the BIOS calls and how the page base follows the page size.
struct DetectCase {
    pc::Adapter adapter;
    std::int16_t start_mode;
    std::int16_t ega_class, ega_active, vga_active, cga_active, mono;
    std::uint16_t base_seg;
    std::int16_t char_height;
};

// At most one of the ega, vga and cga flags is set in a row, and mda sets none of them. The class
// flag is wider: it covers vga, mcga and both EGA rows. Only the two rows that start in mode 7
// expect the monochrome segment.
const DetectCase detect_cases[] = {
    // adapter            mode class ega  vga  cga  mono  base    height
    {pc::Adapter::vga, 3, 1, 0, 1, 0, 0, pc::colour_text_seg, 16},
    {pc::Adapter::mcga, 3, 1, 0, 1, 0, 0, pc::colour_text_seg, 16},
    {pc::Adapter::ega, 3, 1, 1, 0, 0, 0, pc::colour_text_seg, 14},
    {pc::Adapter::ega_mono, 7, 1, 1, 0, 0, 1, pc::mono_text_seg, 14},
    {pc::Adapter::cga, 3, 0, 0, 0, 1, 0, pc::colour_text_seg, 8},
    {pc::Adapter::mda, 7, 0, 0, 0, 0, 1, pc::mono_text_seg, 14},
};

TEST(ScrInit, DetectsEachAdapterWithItsGeometry) {
    for (const DetectCase& c : detect_cases) {
        SCOPED_TRACE(std::string(pc::adapter_name(c.adapter)));
        Pc p(c.adapter);
        EXPECT_EQ(scr_init(), c.start_mode);
        EXPECT_EQ(scr_start_mode, c.start_mode);
        EXPECT_EQ(vid_ega_class, c.ega_class);
        EXPECT_EQ(vid_ega_active, c.ega_active);
        EXPECT_EQ(vid_vga_active, c.vga_active);
        EXPECT_EQ(vid_cga_active, c.cga_active);
        EXPECT_EQ(vid_mono, c.mono);
        EXPECT_EQ(scr_video_base, (pc::FarPtr{c.base_seg, 0}));
        EXPECT_EQ(scr_base, scr_video_base);
        EXPECT_EQ(scr_page_base, scr_video_base);
        EXPECT_EQ(scr_char_height, c.char_height);
        // The character height word in the data area belongs to EGA and later BIOSes, so for cga
        // and mda only the table's value is checked.
        if (c.ega_class) {
            EXPECT_EQ(scr_char_height, pc::peekw(Pc::bda(pc::bda::char_height)));
        }
        EXPECT_EQ(scr_cols, 80);
        EXPECT_EQ(scr_rows, 25);
        // The page is larger than the visible text: 80 x 25 cells take 4000 bytes of the 4096.
        // Dividing 4096 by 160 bytes a row still gives 25 rows, with 96 bytes left over.
        EXPECT_EQ(scr_page_bytes, 4096);
        EXPECT_EQ(scr_display_page, 0);
        EXPECT_EQ(scr_mode, c.start_mode);
        // The shape the BIOS reports for page 0 is the one recorded.
        EXPECT_EQ(scr_cursor_shape, scr_get_cursor_shape());
        // Without this check the comparison above would also pass if both sides were 0.
        EXPECT_NE(scr_cursor_shape, 0);
        EXPECT_EQ(scr_start_cursor_top, pc::peekb(Pc::bda(pc::bda::cursor_start)));
        EXPECT_EQ(scr_start_cursor_bottom, pc::peekb(Pc::bda(pc::bda::cursor_end)));
    }
}

TEST(ScrInit, ColourNamesFollowTheStartMode) {
    // Holds pointers, not values, because scr_init rewrites these variables for each adapter after
    // the array is built. The two tables below match it index by index.
    const std::array<std::uint8_t*, 19> names = {
        &BLACK,  &BLUE,        &GREEN,     &CYAN,        &RED,       &MAGENTA,  &BROWN,
        &WHITE,  &DARKGRAY,    &LIGHTBLUE, &LIGHTGREEN,  &LIGHTCYAN, &LIGHTRED, &LIGHTMAGENTA,
        &YELLOW, &BRIGHTWHITE, &BRIGHT,    &COLORBRIGHT, &BLINK};
    const std::array<std::uint8_t, 19> colour = {0,  1,  2,  3,  4,  5,  6, 7, 8,  9,
                                                 10, 11, 12, 13, 14, 15, 8, 8, 128};
    // The first seven names become 0 and the next nine, WHITE to BRIGHTWHITE, become 7. BRIGHT
    // keeps its 8 while COLORBRIGHT and BLINK drop to 0.
    const std::array<std::uint8_t, 19> mono = {0, 0, 0, 0, 0, 0, 0, 7, 7, 7,
                                               7, 7, 7, 7, 7, 7, 8, 0, 0};
    struct Case {
        pc::Adapter adapter;
        bool mono;
    };
    for (const Case c : {Case{pc::Adapter::vga, false}, Case{pc::Adapter::cga, false},
                         Case{pc::Adapter::mda, true}, Case{pc::Adapter::ega_mono, true}}) {
        SCOPED_TRACE(std::string(pc::adapter_name(c.adapter)));
        Pc p(c.adapter);
        scr_init();
        for (std::size_t i = 0; i < names.size(); ++i)
            EXPECT_EQ(*names[i], c.mono ? mono[i] : colour[i]) << "name " << i;
        // 8 + 7 holds in both tables, so this sum gives the same attribute value on colour and
        // monochrome adapters.
        EXPECT_EQ(BRIGHT + WHITE, 15);
    }
}

TEST(ScrInit, StartMode0FhGivesMonochromeNamesOnGraphicsMemory) {
    Pc p(pc::Adapter::ega_mono);
    pc::Regs r;
    r.ax = 0x000F;  // set mode 0Fh, monochrome graphics
    pc::int86(0x10, r);
    // Stops the test if the emulated BIOS did not take the mode, since the checks below would then
    // describe the ordinary start mode.
    ASSERT_EQ(p.machine().display().mode, 0x0F);
    EXPECT_EQ(scr_init(), 0x0F);
    EXPECT_EQ(vid_mono, 1);
    // The segment follows the graphics mode while the names follow vid_mono, so monochrome names
    // do not imply the monochrome text segment.
    EXPECT_EQ(scr_video_base, (pc::FarPtr{pc::graphics_seg, 0}));
    EXPECT_EQ(WHITE, 7);
    EXPECT_EQ(BLUE, 0);
    EXPECT_EQ(BLINK, 0);
}

TEST(ScrInit, StartedOnPage1ShowsPage0AndWritesThere) {
    Pc p(pc::Adapter::vga);
    pc::Regs r;
    // AH=05h selects the display page in AL, here page 1. The offset of 4096 checked next proves
    // the switch happened before scr_init runs.
    r.ax = 0x0501;
    pc::int86(0x10, r);
    ASSERT_EQ(pc::peekw(Pc::bda(pc::bda::page_offset)), 4096);
    scr_init();
    EXPECT_EQ(scr_start_page, 0);
    EXPECT_EQ(scr_display_page, 0);
    EXPECT_EQ(scr_page_base, (pc::FarPtr{pc::colour_text_seg, 0}));
    // Compares the emulated display as well, since resetting only the library's variables would
    // leave page 1 on the screen.
    EXPECT_EQ(p.machine().display().page_base, (pc::FarPtr{pc::colour_text_seg, 0}));
    scr_print_at(0, 0, 7, 0, "P");
    EXPECT_EQ(p.emu.char_at(0, 0), 'P');
}

TEST(ScrInit, RowsComeFromThePageSizeNotTheFontCall) {
    Pc p(pc::Adapter::vga);
    p.set_byte(Pc::bda(pc::bda::rows_minus_1), 42);  // the font call now reports 43 rows
    scr_init();
    const auto fonts = p.video_calls(0x11);
    ASSERT_FALSE(fonts.empty());
    // Proves the font call really returned 42. Rows taken from it would be 43, whereas 4096 / 160
    // gives the expected 25.
    ASSERT_EQ(fonts.back().out.dl(), 42);
    EXPECT_EQ(scr_rows, 25);
}

TEST(ScrInit, FortyColumnPageGives25Rows) {
    Pc p(pc::Adapter::cga);
    pc::Regs r;
    r.ax = 0x0001;  // 40 x 25 colour
    pc::int86(0x10, r);
    scr_init();
    EXPECT_EQ(scr_cols, 40);
    EXPECT_EQ(scr_page_bytes, 2048);
    // 2048 bytes / (40 columns x 2 bytes) = 25, with 48 bytes left over.
    EXPECT_EQ(scr_rows, 25);
    EXPECT_EQ(vid_cga_active, 1);
}

// What the data area or the mode may report that the PC never would.
TEST(ScrInit, ZeroColumnsOrPageSizeGiveNoRowsAndNoDivision) {
    struct Case {
        const char* name;
        std::uint16_t offset;
    };
    for (const Case c :
         {Case{"columns", pc::bda::columns}, Case{"page size", pc::bda::page_size}}) {
        SCOPED_TRACE(c.name);
        Pc p(pc::Adapter::vga);
        // One word is zeroed per case: zero columns would be a zero divisor in the row
        // calculation, and a zero page size is a zero dividend. Both must end as 0 rows.
        p.set_word(Pc::bda(c.offset), 0);
        scr_init();
        EXPECT_EQ(scr_rows, 0);
        EXPECT_EQ(scr_start_page, 0);
        scr_clear(7, 0);  // writes scr_page_bytes / 2 cells: nothing beyond the segment
        // This call and the clear above have no expectation on their result; the case only needs
        // them to return with zero geometry.
        scr_print_at(-1, 3, 7, 0, "x");
    }
}

TEST(ScrInit, AboveMode13hFallsBackToColourTextMemory) {
    Pc p(pc::Adapter::vga);
    p.set_byte(Pc::bda(pc::bda::video_mode), 0x6A);
    pc::Regs r;
    r.set_ah(0x0F);
    pc::int86(0x10, r);
    if (r.al() != 0x6A)
        GTEST_SKIP() << "the emulated BIOS reports its own mode, not the data area's";
    EXPECT_EQ(scr_video_mode(-1), -1);
    EXPECT_TRUE(scr_video_base.is_null());  // left as it was, and no page selected
    scr_init();
    EXPECT_EQ(scr_start_mode, -1);
    EXPECT_EQ(scr_base, (pc::FarPtr{pc::colour_text_seg, 0}));
    // Plants a marker at 0000:0000. A print through a null base would replace 5Ah with 41h, the
    // code of 'A'.
    p.set_byte({0, 0}, 0x5A);
    scr_print_at(0, 0, 7, 0, "A");
    EXPECT_EQ(p.byte_at({0, 0}), 0x5A) << "nothing written through a null base";
}

TEST(ScrVideoMode, SetsThenRereadsAndSelectsTheLibrarysPage) {
    Pc p(pc::Adapter::vga);
    scr_init();
    // Drops the calls made by scr_init, so that log[0] below is the first call of scr_video_mode.
    p.emu.log.clear();
    EXPECT_EQ(scr_video_mode(7), 7);
    const auto& log = p.machine_log();
    ASSERT_GE(log.size(), 4u);
    EXPECT_EQ(log[0].in.ax, 0x0007);
    EXPECT_EQ(log[1].in.ah(), 0x0F);
    EXPECT_EQ(log[2].in.ax, 0x1130);
    EXPECT_EQ(log[2].in.bh(), 0);
    // 18h is 24, which is 25 rows in the rows-minus-one form that this font call returns in DL.
    EXPECT_EQ(log[2].in.dl(), 0x18);
    EXPECT_EQ(log[3].in.ax, 0x0500);
    EXPECT_EQ(scr_video_base, (pc::FarPtr{pc::mono_text_seg, 0}));
    EXPECT_EQ(vid_mono, 1);
    EXPECT_EQ(scr_mode, 7);
}

TEST(ScrShowPage, SetsPageBaseBySize) {
    Pc p(pc::Adapter::vga);
    scr_init();
    scr_show_page(2);
    EXPECT_EQ(scr_display_page, 2);
    // Page 2 x 4096 bytes = 8192. Only scr_page_base moves with the shown page; scr_base stays
    // put.
    EXPECT_EQ(scr_page_base, (pc::FarPtr{pc::colour_text_seg, 8192}));
    EXPECT_EQ(pc::peekw(Pc::bda(pc::bda::page_offset)), 8192);
    EXPECT_EQ(scr_base, (pc::FarPtr{pc::colour_text_seg, 0})) << "direct output stays on page 0";
}

}  // namespace
