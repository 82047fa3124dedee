// SPDX-License-Identifier: MIT
// adapter.cpp - adapter detection, screen geometry, start state and colour
// names.
#include <cstdint>

#include "platform/dos.h"
#include "screen/internal.h"
#include "screen/screen.h"

using screen_detail::bda;

std::uint16_t scr_cols = 0;
std::uint16_t scr_rows = 0;
std::uint16_t scr_page_bytes = 0;
pc::FarPtr scr_video_base{};
pc::FarPtr scr_base{};
pc::FarPtr scr_page_base{};
std::int16_t scr_display_page = 0;
std::int16_t scr_mode = 0;
std::int16_t scr_char_height = 0;
std::uint16_t scr_cursor_shape = 0;

std::int16_t vid_ega_class = 0;
std::int16_t vid_ega_active = 0;
std::int16_t vid_vga_active = 0;
std::int16_t vid_cga_active = 0;
std::int16_t vid_mono = 0;

std::int16_t scr_start_mode = 0;
std::int16_t scr_start_page = 0;
std::int16_t scr_start_cursor_top = 0;
std::int16_t scr_start_cursor_bottom = 0;

std::uint8_t BLACK = 0, BLUE = 0, GREEN = 0, CYAN = 0, RED = 0, MAGENTA = 0, BROWN = 0, WHITE = 0;
std::uint8_t DARKGRAY = 0, LIGHTBLUE = 0, LIGHTGREEN = 0, LIGHTCYAN = 0, LIGHTRED = 0,
             LIGHTMAGENTA = 0, YELLOW = 0, BRIGHTWHITE = 0;
std::uint8_t BRIGHT = 0, COLORBRIGHT = 0, BLINK = 0;

namespace {

constexpr std::uint8_t video_int = 0x10;

// Display combination codes of INT 10h AX=1A00h.
constexpr std::uint8_t dcc_cga = 2;
constexpr std::uint8_t dcc_ega_colour = 4;
constexpr std::uint8_t dcc_ega_mono = 5;
constexpr std::uint8_t dcc_vga_mono = 7;
constexpr std::uint8_t dcc_vga_colour = 8;
constexpr std::uint8_t dcc_mcga_mono = 0x0B;
constexpr std::uint8_t dcc_mcga_colour = 0x0C;

constexpr std::uint8_t ega_not_active = 0x08;  // bit 3 of the EGA control byte

bool is_ega_code(std::uint8_t code) { return code == dcc_ega_colour || code == dcc_ega_mono; }

}  // namespace

std::int16_t scr_init() {
    scr_detect_adapter();
    scr_start_mode = scr_save_start_state();
    scr_page_bytes = pc::peekw(bda(pc::bda::page_size));
    scr_cols = pc::peekw(bda(pc::bda::columns));
    // A data area that reports no columns or no page gives no rows rather
    // than a division by zero; 2 x columns is taken in 16 bits as on the PC.
    const auto row_bytes = static_cast<std::uint16_t>(2u * scr_cols);
    scr_rows = static_cast<std::uint16_t>(row_bytes == 0 ? 0 : scr_page_bytes / row_bytes);
    // A start mode above 13h has no video memory of its own; output goes to
    // the colour text segment, which such a display does not show, instead
    // of through a null address.
    if (scr_video_base.is_null()) scr_video_base = {pc::colour_text_seg, 0};
    scr_base = scr_video_base;
    scr_page_base = scr_video_base + pc::peekw(bda(pc::bda::page_offset));
    scr_cursor_shape = scr_get_cursor_shape();
    vid_mono = (scr_start_mode == 7 || scr_start_mode == 0x0F) ? 1 : 0;
    scr_char_height = scr_query_char_height();
    scr_set_colour_names();
    return scr_start_mode;
}

void scr_detect_adapter() {
    vid_vga_active = 0;
    vid_ega_active = 0;
    vid_cga_active = 0;
    bool ega_present = false;
    bool dcc_known = false;

    pc::Regs dcc;
    dcc.ax = 0x1A00;
    pc::int86(video_int, dcc);
    if (dcc.al() == 0x1A) {
        dcc_known = true;
        const std::uint8_t active = dcc.bl();
        const std::uint8_t alternate = dcc.bh();
        if (active == dcc_cga)
            vid_cga_active = 1;
        else if (is_ega_code(active))
            vid_ega_active = 1;
        else if (active == dcc_vga_mono || active == dcc_vga_colour || active == dcc_mcga_mono ||
                 active == dcc_mcga_colour)
            vid_vga_active = 1;
        // The alternate display clears a flag its own kind would set; a VGA
        // monochrome code (7) as the alternate is not among them.
        if (alternate == dcc_cga)
            vid_cga_active = 0;
        else if (is_ega_code(alternate))
            vid_ega_active = 0;
        else if (alternate == dcc_vga_colour || alternate == dcc_mcga_mono ||
                 alternate == dcc_mcga_colour)
            vid_vga_active = 0;
        ega_present = is_ega_code(active) || is_ega_code(alternate);
    }

    pc::Regs info;
    info.set_ah(0x12);
    info.set_bl(0x10);
    pc::int86(video_int, info);
    if (info.bl() == 0x10)
        ega_present = false;
    else if (!dcc_known)
        ega_present = true;

    if (ega_present || dcc_known) {
        if (pc::peekb(bda(pc::bda::ega_misc)) & ega_not_active)
            vid_ega_active = 0;
        else if (vid_vga_active == 0)
            vid_ega_active = 1;
        if (vid_vga_active || vid_ega_active) vid_ega_class = 1;
    }

    if (!vid_ega_active && !vid_vga_active) {
        // Mode 7 means a monochrome adapter, for which no flag is set.
        if (scr_video_mode(-1) != 7) vid_cga_active = 1;
    }
}

std::int16_t scr_video_mode(std::int16_t mode) {
    if (mode != -1) {
        pc::Regs set;
        set.ax = static_cast<std::uint8_t>(mode);  // AH = 00h, AL = mode
        pc::int86(video_int, set);
        scr_video_mode(-1);
        return mode;
    }

    pc::Regs get;
    get.set_ah(0x0F);
    pc::int86(video_int, get);
    scr_mode = get.al();
    scr_cols = get.ah();

    // Font information; a BIOS without it leaves DL at 24, giving 25 rows.
    pc::Regs font;
    font.ax = 0x1130;
    font.set_bh(0);
    font.set_dl(0x18);
    pc::int86(video_int, font);
    scr_rows = static_cast<std::uint16_t>(font.dl() + 1);

    if (vid_ega_active || vid_vga_active)
        scr_char_height = font.cl();
    else
        scr_char_height = vid_mono ? 14 : 8;

    if (scr_mode <= 6) {
        scr_video_base = {pc::colour_text_seg, 0};
        vid_mono = 0;
    } else if (scr_mode <= 0x0A) {
        scr_video_base = {pc::mono_text_seg, 0};
        vid_mono = 1;
    } else if (scr_mode <= 0x13) {
        scr_video_base = {pc::graphics_seg, 0};
        vid_mono = 0;
    } else {
        return -1;
    }
    scr_show_page(scr_display_page);
    return scr_mode;
}

void scr_show_page(std::int16_t page) {
    pc::Regs r;
    r.set_ah(0x05);
    r.set_al(static_cast<std::uint8_t>(page));
    pc::int86(video_int, r);
    scr_display_page = page;
    const auto offset =
        static_cast<std::uint16_t>(static_cast<std::uint32_t>(page) * scr_page_bytes);
    scr_page_base = scr_video_base + offset;
}

std::int16_t scr_save_start_state() {
    scr_start_mode = scr_video_mode(-1);
    const std::uint16_t page_size = pc::peekw(bda(pc::bda::page_size));
    const std::uint16_t page_offset = pc::peekw(bda(pc::bda::page_offset));
    scr_start_page = static_cast<std::int16_t>(page_size == 0 ? 0 : page_offset / page_size);
    scr_start_cursor_top = static_cast<std::int8_t>(pc::peekb(bda(pc::bda::cursor_start)));
    scr_start_cursor_bottom = static_cast<std::int8_t>(pc::peekb(bda(pc::bda::cursor_end)));
    return scr_start_mode;
}

std::uint16_t scr_get_cursor_shape() {
    pc::Regs r;
    r.set_ah(0x03);
    r.set_bh(static_cast<std::uint8_t>(scr_display_page));
    pc::int86(video_int, r);
    return static_cast<std::uint16_t>(r.ch() << 8 | r.cl());
}

std::int16_t scr_query_char_height() {
    if (vid_ega_class) return static_cast<std::int16_t>(pc::peekw(bda(pc::bda::char_height)));
    return vid_mono ? 14 : 8;
}

void scr_set_colour_names() {
    if (vid_mono) {
        BLACK = BLUE = GREEN = CYAN = RED = MAGENTA = BROWN = 0;
        WHITE = DARKGRAY = LIGHTBLUE = LIGHTGREEN = LIGHTCYAN = LIGHTRED = LIGHTMAGENTA = YELLOW =
            BRIGHTWHITE = 7;
        BRIGHT = 8;
        return;  // COLORBRIGHT and BLINK keep their values
    }
    BLACK = 0;
    BLUE = 1;
    GREEN = 2;
    CYAN = 3;
    RED = 4;
    MAGENTA = 5;
    BROWN = 6;
    WHITE = 7;
    DARKGRAY = 8;
    LIGHTBLUE = 9;
    LIGHTGREEN = 10;
    LIGHTCYAN = 11;
    LIGHTRED = 12;
    LIGHTMAGENTA = 13;
    YELLOW = 14;
    BRIGHTWHITE = 15;
    BRIGHT = 8;
    COLORBRIGHT = 8;
    BLINK = 128;
}
