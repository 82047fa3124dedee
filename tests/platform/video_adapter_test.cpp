// SPDX-License-Identifier: MIT
// The video adapters as a program sees them: the INT 10h answers of each
// adapter's BIOS, the data area it keeps, the mode control ports, and what
// the display shows as a result.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "support/emulated_pc.h"

namespace {

using pc::Adapter;
using pc::CursorLook;
using testing_pc::EmulatedPc;

// Runs one INT 10h call and returns the registers as the BIOS left them. AX carries the function
// in AH and its argument in AL; arguments left out are zero, which makes BH select page 0. No
// machine is passed in, so the test must have its EmulatedPc constructed before calling.
pc::Regs int10(std::uint16_t ax, std::uint16_t bx = 0, std::uint16_t cx = 0, std::uint16_t dx = 0) {
    pc::Regs r;
    r.ax = ax;
    r.bx = bx;
    r.cx = cx;
    r.dx = dx;
    pc::int86(0x10, r);
    return r;
}

// The offsets are relative to the BIOS data segment. Pick the reader by the field's width: a word
// read of a byte field would bring in its neighbour as well.
std::uint8_t bda8(std::uint16_t off) { return pc::peekb({pc::bios_data_seg, off}); }
std::uint16_t bda16(std::uint16_t off) { return pc::peekw({pc::bios_data_seg, off}); }

std::string name(Adapter a) { return std::string(pc::adapter_name(a)); }

// Only for failure messages. There is no default label, so a compiler can warn when an enumerator
// is added; a value outside the enumeration falls through to "?".
const char* look_name(CursorLook l) {
    switch (l) {
    case CursorLook::hidden: return "hidden";
    case CursorLook::underline: return "underline";
    case CursorLook::half: return "half";
    case CursorLook::block: return "block";
    }
    return "?";
}

// ---------------------------------------------------------------- identification calls

struct IdentityCase {
    Adapter adapter;
    pc::Regs dcc;        // after AX=1A00h
    pc::Regs ega_info;   // after AH=12h BL=10h (entry CX = FFFFh)
    pc::Regs font;       // after AX=1130h BH=0 DL=18h (entry CX = BEEFh)
    std::uint16_t mode;  // AX after AH=0Fh
    std::uint8_t page;   // BH after AH=0Fh
};

TEST(VideoBios, EachAdapterAnswersTheIdentificationCallsItsBiosKnows) {
    // clang-format off
    const IdentityCase cases[] = {
        {Adapter::vga, {0x1A1A, 0x0008, 0, 0}, {0x1200, 0x0003, 0x0009, 0}, {0x1130, 0x0000, 0x0010, 0x0018},
         0x5003, 0},
        {Adapter::mcga, {0x1A1A, 0x000C, 0, 0}, {0x1200, 0x0010, 0xFFFF, 0}, {0x1130, 0x0000, 0x0010, 0x0018},
         0x5003, 0},
        {Adapter::ega, {0x1A00, 0x0000, 0, 0}, {0x1200, 0x0003, 0x0009, 0}, {0x1130, 0x0000, 0x000E, 0x0018},
         0x5003, 0},
        {Adapter::ega_mono, {0x1A00, 0x0000, 0, 0}, {0x1200, 0x0103, 0x000B, 0}, {0x1130, 0x0000, 0x000E, 0x0018},
         0x5007, 0},
        {Adapter::cga, {0x1A00, 0x0000, 0, 0}, {0x1200, 0x0010, 0xFFFF, 0}, {0x1130, 0x0000, 0xBEEF, 0x0018},
         0x5003, 0},
        {Adapter::mda, {0x1A00, 0x0000, 0, 0}, {0x1200, 0x0010, 0xFFFF, 0}, {0x1130, 0x0000, 0xBEEF, 0x0018},
         0x5007, 0},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(name(c.adapter));
        // A new machine for each row, so nothing one adapter's calls leave behind can reach the
        // next one's answers.
        EmulatedPc pc(c.adapter);
        // An adapter that knows the call answers 1Ah in AL and a display code in BX. The others
        // must return AX and BX just as they went in, 1A00h and 0.
        EXPECT_EQ(int10(0x1A00), c.dcc);
        // CX goes in as FFFFh so that an unanswered call can be told from an answered one: the
        // MCGA, CGA and MDA rows expect BX = 0010h and CX = FFFFh, the very values passed.
        EXPECT_EQ(int10(0x1200, 0x0010, 0xFFFF), c.ega_info);
        // BEEFh serves as the marker here. The CGA and MDA rows expect it back, while the others
        // expect the font height, 10h or 0Eh. DL goes in as 18h and comes out as 18h in every row,
        // so CX is what tells them apart.
        EXPECT_EQ(int10(0x1130, 0x0000, 0xBEEF, 0x0018), c.font);
        // The local variable pc does not get in the way of pc::Regs, because a name before :: is
        // looked up among namespaces and types only. BX goes in as 1234h so that a page of 0 in BH
        // must have been written by the call.
        const pc::Regs mode = int10(0x0F00, 0x1234);
        EXPECT_EQ(mode.ax, c.mode);
        EXPECT_EQ(mode.bh(), c.page);
        EXPECT_EQ(mode.bl(), 0x34) << "BL is not an answer of AH=0Fh";
    }
}

TEST(VideoBios, UnknownCallsLeaveTheRegistersAlone) {
    for (Adapter a : {Adapter::vga, Adapter::cga, Adapter::mda}) {
        EmulatedPc pc(a);
        // 1131h differs in AL only from the 1130h call tested above, so a BIOS that looked at AH
        // alone would fail here.
        for (int ax : {0x0400, 0x1B00, 0x4F00, 0xFF00, 0x1005, 0x1131}) {
            // BX, CX and DX all start nonzero and different, so clearing one or swapping two shows
            // up in the comparison of the whole register set.
            const pc::Regs in{static_cast<std::uint16_t>(ax), 0x1234, 0x5678, 0x9ABC};
            pc::Regs r = in;
            pc::int86(0x10, r);
            EXPECT_EQ(r, in) << name(a) << " AX=" << std::hex << ax;
        }
    }
}

// ---------------------------------------------------------------- data area

struct DataAreaCase {
    Adapter adapter;
    std::uint8_t mode;
    std::uint16_t page_size;
    std::uint8_t cursor_end, cursor_start;
    std::uint16_t crtc_port;
    // Zero in the CGA and MDA rows, as is char_height: these fields stay unset there, although the
    // display still has a cell height, given separately in cell_height.
    std::uint8_t rows_minus_1;
    std::uint16_t char_height;
    std::uint8_t ega_control, ega_switches;
    std::uint16_t equipment_video;  // bits 5-4 of the equipment word
    std::uint16_t segment;
    std::uint8_t cell_height;  // what the display shows
};

TEST(VideoBios, DataAreaAfterPowerOn) {
    const DataAreaCase cases[] = {
        {Adapter::vga, 3, 4096, 7, 6, 0x3D4, 24, 16, 0x60, 0x09, 0x20, 0xB800, 16},
        {Adapter::mcga, 3, 4096, 7, 6, 0x3D4, 24, 16, 0x00, 0x00, 0x20, 0xB800, 16},
        {Adapter::ega, 3, 4096, 7, 6, 0x3D4, 24, 14, 0x60, 0x09, 0x20, 0xB800, 14},
        {Adapter::ega_mono, 7, 4096, 12, 11, 0x3B4, 24, 14, 0x62, 0x0B, 0x30, 0xB000, 14},
        {Adapter::cga, 3, 4096, 7, 6, 0x3D4, 0, 0, 0x00, 0x00, 0x20, 0xB800, 8},
        {Adapter::mda, 7, 4096, 12, 11, 0x3B4, 0, 0, 0x00, 0x00, 0x30, 0xB000, 14},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(name(c.adapter));
        EmulatedPc pc(c.adapter);
        EXPECT_EQ(bda8(pc::bda::video_mode), c.mode);
        EXPECT_EQ(bda16(pc::bda::columns), 80);
        EXPECT_EQ(bda16(pc::bda::page_size), c.page_size);
        EXPECT_EQ(bda16(pc::bda::page_offset), 0);
        EXPECT_EQ(bda8(pc::bda::cursor_end), c.cursor_end);
        EXPECT_EQ(bda8(pc::bda::cursor_start), c.cursor_start);
        EXPECT_EQ(bda8(pc::bda::active_page), 0);
        EXPECT_EQ(bda16(pc::bda::crtc_port), c.crtc_port);
        // The same value for all six adapters. In the CGA's register layout 29h is bit 5 for
        // blink, bit 3 for video enable and bit 0 for 80-column text.
        EXPECT_EQ(bda8(pc::bda::mode_ctrl), 0x29);
        EXPECT_EQ(bda8(pc::bda::rows_minus_1), c.rows_minus_1);
        EXPECT_EQ(bda16(pc::bda::char_height), c.char_height);
        EXPECT_EQ(bda8(pc::bda::ega_misc), c.ega_control);
        EXPECT_EQ(bda8(pc::bda::ega_switches), c.ega_switches);
        // Only bits 5-4 are compared, since the rest of the equipment word describes other
        // hardware. 20h stands for an 80-column colour display and 30h for a monochrome one.
        EXPECT_EQ(pc::_bios_equiplist() & 0x30, c.equipment_video);
        // From here on the test looks at what the display derives, not at the BIOS's own records,
        // so the two are shown to agree after power-on.
        const pc::DisplayState d = pc.machine.display();
        EXPECT_EQ(d.page_base, (pc::FarPtr{c.segment, 0}));
        EXPECT_EQ(d.mode, c.mode);
        EXPECT_EQ(d.char_height, c.cell_height);
        EXPECT_TRUE(d.text_mode && d.blink_enabled && d.video_enabled);
        EXPECT_EQ(pc.char_at(0, 0), 0x20);
        // Together with the first cell this checks both ends of the page: the last of the 80 by 25
        // cells must have been blanked with grey on black too.
        EXPECT_EQ(pc.attr_at(79, 24), 0x07);
    }
}

struct ModeSetCase {
    Adapter adapter;
    std::uint8_t al;
    // A refused request leaves the power-on mode, so those rows expect 3, or 7 on the monochrome
    // adapters. Asking a CGA for mode 7, for example, ends in mode 3 with its 80 columns and
    // 4096-byte page.
    std::uint8_t mode;  // in effect afterwards
    std::uint16_t cols, page_size;
    // The expected copy of the mode control byte. Bit 2 turns the colour burst off, so mode 0
    // gives 2Ch and mode 1 gives 28h; bit 0 is added for 80 columns, making 2Dh in mode 2.
    std::uint8_t mode_control;
    std::uint16_t segment;
    bool text;
    // One less than the number of rows: 24 stands for 25 rows, and VGA mode 12h gives 29 because
    // its 480 lines hold 30 rows of 16-line characters.
    std::uint8_t rows_minus_1;  // 0084h, where the BIOS keeps it
};

TEST(VideoBios, ModeSetFillsTheDataAreaOrIsRefused) {
    const ModeSetCase cases[] = {
        {Adapter::cga, 0x00, 0x00, 40, 2048, 0x2C, 0xB800, true, 0},
        {Adapter::cga, 0x01, 0x01, 40, 2048, 0x28, 0xB800, true, 0},
        {Adapter::cga, 0x02, 0x02, 80, 4096, 0x2D, 0xB800, true, 0},
        {Adapter::cga, 0x06, 0x06, 80, 16384, 0x1E, 0xB800, false, 0},
        {Adapter::cga, 0x07, 0x03, 80, 4096, 0x29, 0xB800, true, 0},  // no mode 7 on a CGA
        {Adapter::cga, 0x0D, 0x03, 80, 4096, 0x29, 0xB800, true, 0},
        {Adapter::mda, 0x03, 0x07, 80, 4096, 0x29, 0xB000, true,
         0},  // the MDA's BIOS sets 7 for anything
        {Adapter::ega, 0x10, 0x10, 80, 32768, 0x29, 0xA000, false, 24},
        {Adapter::ega, 0x07, 0x03, 80, 4096, 0x29, 0xB800, true,
         24},  // mode 7 needs a mono monitor
        {Adapter::ega_mono, 0x0F, 0x0F, 80, 32768, 0x29, 0xA000, false, 24},
        {Adapter::ega_mono, 0x03, 0x07, 80, 4096, 0x29, 0xB000, true, 24},
        {Adapter::mcga, 0x13, 0x13, 40, 8192, 0x29, 0xA000, false, 24},
        {Adapter::mcga, 0x07, 0x03, 80, 4096, 0x29, 0xB800, true, 24},
        {Adapter::mcga, 0x12, 0x03, 80, 4096, 0x29, 0xB800, true, 24},
        {Adapter::vga, 0x07, 0x07, 80, 4096, 0x29, 0xB000, true, 24},
        {Adapter::vga, 0x12, 0x12, 80, 40960, 0x29, 0xA000, false, 29},
        {Adapter::vga, 0x14, 0x03, 80, 4096, 0x29, 0xB800, true, 24},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(name(c.adapter) + " AL=" + std::to_string(c.al));
        EmulatedPc pc(c.adapter);
        // The mode number is below 100h, so AH is 0 and the call is a mode set.
        int10(c.al);
        EXPECT_EQ(bda8(pc::bda::video_mode), c.mode);
        EXPECT_EQ(bda16(pc::bda::columns), c.cols);
        EXPECT_EQ(bda16(pc::bda::page_size), c.page_size);
        EXPECT_EQ(bda8(pc::bda::mode_ctrl), c.mode_control);
        EXPECT_EQ(bda8(pc::bda::rows_minus_1), c.rows_minus_1);
        // AH=0Fh has to agree with the data area; the display is then checked against the same
        // expected mode.
        EXPECT_EQ(int10(0x0F00).al(), c.mode);
        const pc::DisplayState d = pc.machine.display();
        EXPECT_EQ(d.mode, c.mode);
        EXPECT_EQ(d.cols, c.cols);
        EXPECT_EQ(d.page_base.seg, c.segment);
        EXPECT_EQ(d.text_mode, c.text);
    }
}

TEST(VideoBios, ModeSetResetsPageCursorBlinkAndScreen) {
    EmulatedPc pc(Adapter::vga);
    // Everything a mode set should restore is first moved away from its default; otherwise the
    // checks below would pass even if the call did nothing.
    int10(0x0501);                     // page 1
    int10(0x0200, 0x0100, 0, 0x0A05);  // its cursor at row 10, column 5
    int10(0x0100, 0, 0x2000);          // cursor hidden
    int10(0x1003, 0x0000);             // bright backgrounds
    // A cell is a little-endian word with the character in the low byte and the attribute in the
    // high one. Offset 1000h is the first cell of page 1, so both pages have something to be
    // cleared.
    pc::pokew({0xB800, 0x1000}, 0x4E41);
    pc::pokew({0xB800, 0x0000}, 0x1F42);

    // Mode 3 is already in effect, so this also shows that setting the current mode again is a
    // full reset and not a shortcut.
    int10(0x0003);
    EXPECT_EQ(bda8(pc::bda::active_page), 0);
    EXPECT_EQ(bda16(pc::bda::page_offset), 0);
    // The data area holds one cursor word per page, so page 1's is two bytes after page 0's.
    EXPECT_EQ(bda16(pc::bda::cursor_pos + 2), 0) << "page 1's cursor";
    EXPECT_EQ(int10(0x0300).cx, 0x0607);
    const pc::DisplayState d = pc.machine.display();
    EXPECT_EQ(d.page_base, (pc::FarPtr{0xB800, 0}));
    EXPECT_TRUE(d.blink_enabled);
    EXPECT_EQ(d.cursor_look, CursorLook::underline);
    EXPECT_EQ(pc::peekw({0xB800, 0x0000}), 0x0720);
    EXPECT_EQ(pc::peekw({0xB800, 0x1000}), 0x0720);

    // Bit 7 of AL keeps video memory on the VGA, and AH=0Fh reports it.
    pc::pokew({0xB800, 0x0000}, 0x1F42);
    // AL = 83h is mode 3 with the keep-memory bit. The mode byte in the data area must hold plain
    // 03h, while AH=0Fh puts the bit back into its answer.
    int10(0x0083);
    EXPECT_EQ(pc::peekw({0xB800, 0x0000}), 0x1F42);
    EXPECT_EQ(int10(0x0F00).al(), 0x83);
    EXPECT_EQ(bda8(pc::bda::video_mode), 0x03);
}

// ---------------------------------------------------------------- pages and cursor

TEST(VideoBios, SelectPageShowsItAndSetsTheOffset) {
    EmulatedPc pc(Adapter::vga);
    // BH = 2 sets the cursor of a page that is not on show yet; selecting the page must then bring
    // this position to the display.
    int10(0x0200, 0x0200, 0, 0x0304);  // page 2's cursor at row 3, column 4
    int10(0x0502);
    EXPECT_EQ(bda8(pc::bda::active_page), 2);
    // Two pages of 4096 bytes each: 2 * 1000h = 2000h.
    EXPECT_EQ(bda16(pc::bda::page_offset), 0x2000);
    pc::DisplayState d = pc.machine.display();
    EXPECT_EQ(d.page_base, (pc::FarPtr{0xB800, 0x2000}));
    EXPECT_EQ(d.cursor_col, 4);
    EXPECT_EQ(d.cursor_row, 3);
    EXPECT_EQ(int10(0x0F00).bh(), 2);

    // Moving page 0's cursor does not move the one on show.
    int10(0x0200, 0x0000, 0, 0x0000);
    d = pc.machine.display();
    EXPECT_EQ(d.cursor_col, 4);
    EXPECT_EQ(d.cursor_row, 3);
    EXPECT_EQ(int10(0x0300, 0x0000).dx, 0x0000);
    // Page 2's position has survived the write to page 0, so positions are kept per page and not
    // in one shared place.
    EXPECT_EQ(int10(0x0300, 0x0200).dx, 0x0304);
}

TEST(VideoBios, PagesBeyondTheAdaptersMemoryAreRefused) {
    const struct {
        Adapter adapter;
        std::uint8_t mode, page;
        // The page in effect afterwards. A refused page leaves 0, the page selected by the mode
        // set.
        std::uint8_t shown;
    } cases[] = {
        {Adapter::cga, 3, 3, 3}, {Adapter::cga, 3, 4, 0}, {Adapter::cga, 1, 7, 7},
        {Adapter::mda, 7, 1, 0}, {Adapter::vga, 3, 7, 7}, {Adapter::vga, 3, 8, 0},
    };
    for (const auto& c : cases) {
        EmulatedPc pc(c.adapter);
        // The mode comes first because it decides how many pages fit. The CGA's 16 KB holds four
        // 4096-byte pages in mode 3, so page 4 is refused, but eight 2048-byte pages in mode 1, so
        // page 7 is accepted.
        int10(c.mode);
        int10(static_cast<std::uint16_t>(0x0500 | c.page));
        EXPECT_EQ(bda8(pc::bda::active_page), c.shown)
            << name(c.adapter) << " page " << int{c.page};
    }
}

struct LookCase {
    Adapter adapter;
    // Zero means that no call is made, so a shape of 0000h cannot be given as a row in this table.
    std::uint16_t cx;  // 0: the mode's default shape
    CursorLook look;
};

TEST(VideoBios, CursorShapeAsEachAdapterShowsIt) {
    // The same CX can look different by adapter. 0007h is a block even in the EGA's 14-line and
    // the VGA's 16-line cell, because the shape is taken as meant for an 8-line cell; 6007h hides
    // the cursor on a VGA but not on a CGA.
    const LookCase cases[] = {
        {Adapter::vga, 0, CursorLook::underline},
        {Adapter::vga, 0x2000, CursorLook::hidden},
        {Adapter::vga, 0x2100, CursorLook::hidden},
        {Adapter::vga, 0x0007, CursorLook::block},
        {Adapter::vga, 0x0407, CursorLook::half},
        {Adapter::vga, 0x000F, CursorLook::block},
        {Adapter::vga, 0x0D0E, CursorLook::underline},
        {Adapter::vga, 0x6007, CursorLook::hidden},
        {Adapter::vga, 0x0001, CursorLook::underline},
        {Adapter::mcga, 0, CursorLook::underline},
        {Adapter::mcga, 0x0007, CursorLook::block},
        {Adapter::mcga, 0x2100, CursorLook::hidden},
        {Adapter::ega, 0, CursorLook::underline},
        {Adapter::ega, 0x0007, CursorLook::block},
        {Adapter::ega, 0x0407, CursorLook::half},
        {Adapter::ega, 0x2100, CursorLook::hidden},
        {Adapter::ega_mono, 0, CursorLook::underline},
        {Adapter::ega_mono, 0x000D, CursorLook::block},
        {Adapter::cga, 0, CursorLook::underline},
        {Adapter::cga, 0x0007, CursorLook::block},
        {Adapter::cga, 0x0407, CursorLook::half},
        {Adapter::cga, 0x2000, CursorLook::hidden},
        {Adapter::cga, 0x2100, CursorLook::hidden},
        {Adapter::cga, 0x0706, CursorLook::block},
        {Adapter::cga, 0x6007, CursorLook::block},  // 6845: bits 6-5 = 11 is a fast blink
        {Adapter::mda, 0, CursorLook::underline},
        {Adapter::mda, 0x000D, CursorLook::block},
        {Adapter::mda, 0x060D, CursorLook::half},
        {Adapter::mda, 0x2000, CursorLook::hidden},
    };
    for (const auto& c : cases) {
        EmulatedPc pc(c.adapter);
        if (c.cx != 0) int10(0x0100, 0, c.cx);
        const pc::DisplayState d = pc.machine.display();
        EXPECT_EQ(d.cursor_look, c.look) << name(c.adapter) << " CX=" << std::hex << c.cx
                                         << " shows " << look_name(d.cursor_look);
        if (c.cx != 0) {
            // The BIOS keeps the shape as given, whatever it programs.
            EXPECT_EQ(int10(0x0300).cx, c.cx);
            // The whole high byte is compared, hidden bit included: CX = 2100h expects a
            // cursor_top of 21h.
            EXPECT_EQ(d.cursor_top, c.cx >> 8);
            EXPECT_EQ(d.cursor_bottom, c.cx & 0xFF);
            // This flag reports bit 5 of CH, not what is seen. For the CGA's 6007h it must be true
            // although cursor_look is a block, so code that needs the visible result has to use
            // cursor_look.
            EXPECT_EQ(d.cursor_hidden, (c.cx & 0x2000) != 0);
        }
    }
}

TEST(VideoBios, EgaCursorEmulationFollowsTheControlByte) {
    // With bit 0 of 0040:0087 set the EGA BIOS passes the shape on as it is:
    // an 8-line block covers only the top half of a 14-line cell.
    EmulatedPc pc(Adapter::ega);
    // The power-on value 60h with bit 0 added. The byte is consulted when a shape is set, so each
    // change to it is followed by a new AH=01h call.
    pc::pokeb({pc::bios_data_seg, pc::bda::ega_misc}, 0x61);
    int10(0x0100, 0, 0x0007);
    EXPECT_EQ(pc.machine.display().cursor_look, CursorLook::half);
    // As the 43-row adjustment sends it: bottom line 0 runs to the cell's end.
    int10(0x0100, 0, 0x0B00);
    EXPECT_EQ(pc.machine.display().cursor_look, CursorLook::underline);
    // With bit 0 clear again, the same CX that gave half a cell above is stretched to a full
    // block.
    pc::pokeb({pc::bios_data_seg, pc::bda::ega_misc}, 0x60);
    int10(0x0100, 0, 0x0007);
    EXPECT_EQ(pc.machine.display().cursor_look, CursorLook::block);
}

TEST(VideoBios, CursorHiddenOffScreenInGraphicsAndWithVideoOff) {
    {
        EmulatedPc pc(Adapter::vga);
        // The visible rows are 0 to 24, so row 25 puts the cursor just past the screen.
        int10(0x0200, 0, 0, 0x1900);  // row 25
        EXPECT_EQ(pc.machine.display().cursor_look, CursorLook::hidden);
        // 24 * 80 + 80 = 2000, while the cells on show are 0 to 1999.
        int10(0x0200, 0, 0, 0x1850);  // column 80 of row 24 is the start of row 25
        EXPECT_EQ(pc.machine.display().cursor_look, CursorLook::hidden);
        // The position reaches the CRTC as one cell number: 10 * 80 + 80 = 880, which is 11 * 80.
        // The BIOS still reports the row and column it was given.
        int10(0x0200, 0, 0, 0x0A50);  // column 80 of row 10: the CRTC shows it at row 11
        EXPECT_EQ(pc.machine.display().cursor_row, 11);
        EXPECT_EQ(pc.machine.display().cursor_col, 0);
        EXPECT_EQ(int10(0x0300).dx, 0x0A50);
        int10(0x0013);
        EXPECT_EQ(pc.machine.display().cursor_look, CursorLook::hidden);
    }
    {
        EmulatedPc pc(Adapter::cga);
        // 29h without bit 3. The cursor must disappear along with the picture although its shape
        // and position are untouched.
        pc::outp(0x3D8, 0x21);  // video enable off
        EXPECT_FALSE(pc.machine.display().video_enabled);
        EXPECT_EQ(pc.machine.display().cursor_look, CursorLook::hidden);
    }
}

// ---------------------------------------------------------------- blink, burst, video enable

struct BlinkCase {
    Adapter adapter;
    std::uint8_t mode;
    // Rows that write to a port the adapter does not decode expect the state the mode set left
    // behind, which shows that the write had no effect.
    std::uint16_t port;  // 0: INT 10h AX=1003h with BL = value
    std::uint8_t value;
    bool blink, burst, video;
};

TEST(VideoHardware, ModeControlPortsAndBlinkCallDriveTheDisplay) {
    // The values vary single bits of 29h: 09h drops bit 5 and stops the blink, 21h drops bit 3 and
    // turns the video off, and 0Dh has bit 2 set and so no colour burst.
    const BlinkCase cases[] = {
        {Adapter::cga, 3, 0x3D8, 0x09, false, true, true},
        {Adapter::cga, 3, 0x3D8, 0x29, true, true, true},
        {Adapter::cga, 2, 0x3D8, 0x0D, false, false, true},
        {Adapter::cga, 2, 0x3D8, 0x2D, true, false, true},
        {Adapter::cga, 0, 0x3D8, 0x0C, false, false, true},
        {Adapter::cga, 1, 0x3D8, 0x08, false, true, true},
        {Adapter::cga, 3, 0x3D8, 0x21, true, true, false},
        {Adapter::cga, 3, 0x3B8, 0x09, true, true, true},  // not the CGA's port
        {Adapter::cga, 3, 0, 0x00, true, true, true},      // no AX=1003h in the CGA's BIOS
        {Adapter::mda, 7, 0x3B8, 0x09, false, true, true},
        {Adapter::mda, 7, 0x3B8, 0x29, true, true, true},
        {Adapter::mda, 7, 0x3D8, 0x09, true, true, true},
        {Adapter::mcga, 3, 0x3D8, 0x09, false, true, true},
        {Adapter::mcga, 3, 0, 0x00, false, true, true},
        {Adapter::vga, 3, 0x3D8, 0x09, true, true, true},  // the VGA has no such register
        {Adapter::vga, 3, 0, 0x00, false, true, true},
        {Adapter::vga, 3, 0, 0x01, true, true, true},
        {Adapter::ega, 3, 0, 0x00, false, true, true},
        {Adapter::ega_mono, 7, 0, 0x00, false, true, true},
        {Adapter::ega_mono, 7, 0x3B8, 0x09, true, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(name(c.adapter) + " mode " + std::to_string(c.mode) + " port " +
                     std::to_string(c.port) + " value " + std::to_string(c.value));
        EmulatedPc pc(c.adapter);
        // The mode is set before the port is written, since a mode set programs the mode control
        // itself and would undo the value under test.
        int10(c.mode);
        if (c.port == 0) {
            int10(0x1003, c.value);
        } else {
            // Saved after the mode set, because the copy depends on the mode: 2Dh in the CGA's
            // mode 2, for instance, against 29h in mode 3.
            const std::uint8_t saved = bda8(pc::bda::mode_ctrl);
            pc::outp(c.port, c.value);
            EXPECT_EQ(bda8(pc::bda::mode_ctrl), saved)
                << "a port write leaves the BIOS's copy alone";
        }
        const pc::DisplayState d = pc.machine.display();
        EXPECT_EQ(d.blink_enabled, c.blink);
        EXPECT_EQ(d.colour_burst, c.burst);
        EXPECT_EQ(d.video_enabled, c.video);
    }
}

TEST(VideoHardware, CrtcCursorRegistersMoveTheCursor) {
    EmulatedPc pc(Adapter::cga);
    // Port 3D4h selects a register and 3D5h carries its value. Registers 0Eh and 0Fh are the high
    // and low byte of the cursor's cell number, here 0051h.
    pc::outp(0x3D4, 0x0E);
    pc::outp(0x3D5, 0x00);
    pc::outp(0x3D4, 0x0F);
    pc::outp(0x3D5, 0x51);  // cell 81: column 1 of row 1
    EXPECT_EQ(pc.machine.display().cursor_col, 1);
    EXPECT_EQ(pc.machine.display().cursor_row, 1);
    // Register 0Fh is still selected from the write above, so this reads back the low byte.
    EXPECT_EQ(pc::inp(0x3D5), 0x51);
    pc::outp(0x3D4, 0x0A);
    pc::outp(0x3D5, 0x20);  // cursor start with "no cursor"
    EXPECT_EQ(pc.machine.display().cursor_look, CursorLook::hidden);
    EXPECT_EQ(pc::inp(0x3D5), 0xFF) << "the 6845's cursor start register cannot be read";
}

// ---------------------------------------------------------------- text services

TEST(VideoBios, WriteCharacterAndAttributeLeavesTheCursor) {
    EmulatedPc pc(Adapter::vga);
    int10(0x0200, 0, 0, 0x1846);  // column 70 of row 24
    // Ten blanks from column 70 fill the row exactly. The cells were blank already, so only the
    // attribute 11h proves that they were written.
    int10(0x0920, 0x0011, 10);
    // Starts one column early, to check that the cell left of the cursor keeps its 07h.
    for (int col = 69; col < 80; ++col) {
        EXPECT_EQ(pc.char_at(col, 24), 0x20);
        EXPECT_EQ(pc.attr_at(col, 24), col < 70 ? 0x07 : 0x11) << col;
    }
    EXPECT_EQ(int10(0x0300).dx, 0x1846);
    EXPECT_EQ(pc.machine.display().cursor_col, 70);

    // Along the page and into the next row; CX = 0 writes nothing.
    int10(0x0200, 0, 0, 0x024E);
    // From column 78 of row 2, four cells cover columns 78 and 79 and then columns 0 and 1 of row
    // 3.
    int10(0x0941, 0x001E, 4);
    EXPECT_EQ(pc.text_at(78, 2, 2) + pc.text_at(0, 3, 2), "AAAA");
    int10(0x0942, 0x001E, 0);
    EXPECT_EQ(pc.char_at(78, 2), 'A');

    // AH=0Ah writes the character only.
    int10(0x0A43, 0x0070, 2);
    EXPECT_EQ(pc.text_at(78, 2, 2), "CC");
    EXPECT_EQ(pc.attr_at(78, 2), 0x1E);
}

TEST(VideoBios, WriteCharacterWrapsInsideTheSegment) {
    EmulatedPc pc(Adapter::vga);
    // Page 7 begins at 7000h, and its last cell is (24 * 80 + 79) * 2 = F9Eh further on.
    int10(0x0200, 0x0700, 0, 0x184F);  // last cell of page 7: offset 7F9Eh
    // A cell takes two bytes, so 4100h cells advance the offset by 8200h. 7F9Eh + 8200h = 1019Eh,
    // of which 16 bits keep 019Eh: the cell at 019Ch is the last one written and 019Eh the first
    // left alone.
    int10(0x095A, 0x0770, 0x4100);     // 41000h bytes later is offset 019Eh
    EXPECT_EQ(pc::peekw({0xB800, 0x7F9E}), 0x705A);
    EXPECT_EQ(pc::peekw({0xB800, 0xFFFE}), 0x705A);
    EXPECT_EQ(pc::peekw({0xB800, 0x0000}), 0x705A) << "wrapped to the start of the segment";
    EXPECT_EQ(pc::peekw({0xB800, 0x019C}), 0x705A);
    EXPECT_EQ(pc::peekw({0xB800, 0x019E}), 0x0720);
    // B8000h + 10000h = C8000h is the first byte after the segment, where a write that failed to
    // wrap would land.
    EXPECT_EQ(pc.machine.memory()[0xC8000], 0) << "nothing beyond the segment";
}

TEST(VideoBios, ReadCharacterAndAttribute) {
    EmulatedPc pc(Adapter::mda);
    pc::pokew({0xB000, (5 * 80 + 7) * 2}, 0x0F41);
    int10(0x0200, 0, 0, 0x0507);
    EXPECT_EQ(int10(0x0800).ax, 0x0F41);
}

TEST(VideoBios, ScrollUpAndDownInsideAWindow) {
    EmulatedPc pc(Adapter::cga);
    // Puts the digits 0 to 4 into column 1 of rows 0 to 4; a row is 160 bytes and column 1 is two
    // bytes in.
    for (int row = 0; row < 5; ++row)
        pc::pokew({0xB800, static_cast<std::uint16_t>(row * 160 + 2)},
                  static_cast<std::uint16_t>(0x0700 | ('0' + row)));
    // CX and DX hold the corners as row and column, and BH is the attribute for the lines that
    // open up. Rows 0 to 3 then read 1, 2, 3 and blank.
    int10(0x0601, 0x1E00, 0x0001, 0x0302);  // rows 0-3, columns 1-2, one line up
    EXPECT_EQ(pc.text_at(1, 0, 1) + pc.text_at(1, 1, 1) + pc.text_at(1, 2, 1), "123");
    EXPECT_EQ(pc.char_at(1, 3), ' ');
    EXPECT_EQ(pc.attr_at(1, 3), 0x1E);
    EXPECT_EQ(pc.char_at(1, 4), '4') << "outside the window";
    // The window held 1, 2, 3, blank; two lines down leaves two new blank rows with 1 and 2 below
    // them, and the 3 is lost.
    int10(0x0702, 0x4F00, 0x0001, 0x0302);  // two lines down
    EXPECT_EQ(pc.char_at(1, 2), '1');
    EXPECT_EQ(pc.attr_at(1, 0), 0x4F);
    int10(0x0600, 0x7000, 0x0000, 0xFFFF);  // AL = 0 blanks; the window is clipped to the screen
    EXPECT_EQ(pc.char_at(1, 4), ' ');
    EXPECT_EQ(pc.attr_at(79, 24), 0x70);
}

TEST(VideoBios, TeletypeKeepsTheAttributeAndMovesOn) {
    EmulatedPc pc(Adapter::vga);
    int10(0x0920, 0x001F, 80);  // row 0 in white on blue
    // A and B fill columns 0 and 1, CR returns to 0 and C replaces A. LF goes down to row 1 but
    // stays in column 1, BS steps back to 0, and D lands there, leaving the cursor at row 1,
    // column 1.
    for (char ch : std::string("AB\rC\n\bD")) int10(static_cast<std::uint16_t>(0x0E00 | ch));
    EXPECT_EQ(pc.text_at(0, 0, 2), "CB");
    EXPECT_EQ(pc.attr_at(0, 0), 0x1F);
    EXPECT_EQ(pc.char_at(0, 1), 'D') << "BS after LF: from column 1 back to 0";
    EXPECT_EQ(pc.attr_at(0, 1), 0x07);
    EXPECT_EQ(int10(0x0300).dx, 0x0101);
}

TEST(VideoBios, TeletypeScrollsAtTheBottom) {
    EmulatedPc pc(Adapter::vga);
    // The cursor goes to column 0 first so that the 80 cells colour row 24 exactly.
    int10(0x0200, 0, 0, 0x1800);
    int10(0x0920, 0x004E, 80);  // row 24 yellow on red
    int10(0x0200, 0, 0, 0x184F);
    // Z is written at column 79 of row 24, the cursor wraps past the last row, and the scroll
    // carries Z up to row 23. The cursor ends at column 0 of row 24.
    int10(0x0E5A);  // last cell: wraps and scrolls
    EXPECT_EQ(pc.char_at(79, 23), 'Z');
    EXPECT_EQ(pc.attr_at(79, 23), 0x4E);
    EXPECT_EQ(pc.char_at(0, 24), ' ');
    EXPECT_EQ(pc.attr_at(0, 24), 0x4E) << "the new row takes the attribute under the cursor";
    EXPECT_EQ(int10(0x0300).dx, 0x1800);
    int10(0x0E0A);  // LF on the last row scrolls again
    EXPECT_EQ(pc.char_at(79, 22), 'Z');
    EXPECT_EQ(int10(0x0300).dx, 0x1800);
}

TEST(VideoBios, TeletypeBellSoundsWithoutMovingTheCursor) {
    EmulatedPc pc(Adapter::cga);
    const std::int64_t start = pc.host.local_us();
    int10(0x0E07);
    // An ASSERT and not an EXPECT, because the next line takes the first element and must not run
    // on an empty list.
    ASSERT_EQ(pc.machine.tones().size(), 1u);
    const pc::Tone& t = pc.machine.tones()[0];
    EXPECT_NEAR(t.hz, 896.46, 0.01);
    EXPECT_EQ(t.start_us, start);
    EXPECT_GE(t.stop_us - t.start_us, 480'000);
    // The call returns only after the tone is over: it has lasted at least 480 ms by the emulated
    // clock and the speaker is off again.
    EXPECT_FALSE(pc.machine.speaker_on());
    EXPECT_EQ(int10(0x0300).dx, 0x0000);
    EXPECT_EQ(pc.char_at(0, 0), ' ');
}

// The display generation rises when what the display shows differs and
// only then: the front end redraws and the key test looks again on it.
TEST(DisplayGeneration, RisesOnlyWhenTheDisplayChanges) {
    const pc::FarPtr cell{pc::colour_text_seg, 0};
    const pc::FarPtr page_1{pc::colour_text_seg, 0x1000};
    struct Case {
        const char* what;
        // Run only after the row's machine exists. The pokes capture the cell addresses by value
        // and touch nothing until they are called.
        std::function<void()> act;
        bool rises;
    };
    // Each "false" row repeats what the setup below left, or changes something off screen: 'A'
    // over 'A', a blank in the blank cell at (5, 5), shape 0607h again, or a scroll of rows 10 to
    // 24, which are empty.
    const Case cases[] = {
        {"the same character again", [=] { pc::pokeb(cell, 'A'); }, false},
        {"the blank under the cursor by INT 10h", [] { int10(0x0920, 0x0007, 1); }, false},
        {"the cursor set where it stands", [] { int10(0x0200, 0, 0, 0x0505); }, false},
        {"the cursor's shape as it is", [] { int10(0x0100, 0, 0x0607); }, false},
        {"blink as it is", [] { int10(0x1003, 0x0001); }, false},
        {"a cell of a page not shown", [=] { pc::pokeb(page_1, 'B'); }, false},
        {"a blank window scrolled", [] { int10(0x0601, 0x0700, 0x0A00, 0x184F); }, false},
        {"another character", [=] { pc::pokeb(cell, 'B'); }, true},
        {"another attribute", [=] { pc::pokeb(cell + 1, 0x1E); }, true},
        {"the cursor moved", [] { int10(0x0200, 0, 0, 0x0506); }, true},
        {"the cursor's shape changed", [] { int10(0x0100, 0, 0x0007); }, true},
        {"the cursor hidden", [] { int10(0x0100, 0, 0x2000); }, true},
        {"blink off", [] { int10(0x1003, 0x0000); }, true},
        {"another page shown", [] { int10(0x0501); }, true},
        {"a character by teletype", [] { int10(0x0E5A); }, true},
    };
    for (const Case& c : cases) {
        EmulatedPc pc(Adapter::vga);
        pc::pokew(cell, 0x0741);      // 'A', grey on black
        int10(0x0200, 0, 0, 0x0505);  // the cursor at (5, 5)
        // Read after the setup, whose own writes may raise the count. Only a difference is tested,
        // not its size, since one action such as teletype changes both a cell and the cursor.
        const std::uint64_t before = pc.machine.display_generation();
        c.act();
        EXPECT_EQ(pc.machine.display_generation() != before, c.rises) << c.what;
    }
}

}  // namespace
