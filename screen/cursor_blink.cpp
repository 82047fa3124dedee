// SPDX-License-Identifier: MIT
// cursor_blink.cpp - blink or bright backgrounds, clearing, the hardware
// cursor and the exit restore.
#include <cstdint>

#include "platform/dos.h"
#include "screen/internal.h"
#include "screen/screen.h"

using screen_detail::bda;

// Controls the hardware cursor, the meaning of attribute bit 7 and screen blanking, mostly through
// INT 10h; scr_clear writes video memory directly, and blinking outside the EGA class goes to a
// mode control port. Shape changes pass through scr_set_cursor_shape, which records the result in
// scr_cursor_shape, where 0 marks a hidden cursor. scr_show_cursor relies on that mark and keeps
// the shape to bring back in scr_saved_cursor. The adapter flags, geometry and start state must
// already be set.
std::uint16_t scr_saved_cursor = 0;

namespace {

constexpr std::uint8_t video_int = 0x10;
constexpr std::uint16_t cga_mode_port = 0x3D8;
constexpr std::uint16_t mono_mode_port = 0x3B8;
constexpr std::uint8_t ega_cursor_emulation_off = 0x01;  // bit 0 of the EGA control byte

// CGA mode control values for modes 0-3: video enable (08h) and the mode
// bits, with blink enable (20h) on or off.
constexpr std::uint8_t cga_blink_on[4] = {0x2C, 0x28, 0x2D, 0x29};
constexpr std::uint8_t cga_blink_off[4] = {0x0C, 0x08, 0x0D, 0x09};

void set_cursor_lines(std::uint8_t top, std::uint8_t bottom) {
    pc::Regs r;
    r.set_ah(0x01);
    r.set_ch(top);
    r.set_cl(bottom);
    pc::int86(video_int, r);
}

}  // namespace

void scr_set_blink(std::int16_t on) {
    if (vid_ega_class) {
        pc::Regs r;
        r.ax = 0x1003;
        r.set_bl(on ? 1 : 0);
        pc::int86(video_int, r);
    } else if (vid_cga_active) {
        // Reading the mode also refreshes the geometry globals. An unsupported mode comes back as
        // -1, so the range check below also guards the table index.
        const std::int16_t mode = scr_video_mode(-1);
        if (mode >= 0 && mode <= 3) {
            const auto m = static_cast<std::size_t>(mode);
            pc::outp(cga_mode_port, on ? cga_blink_on[m] : cga_blink_off[m]);
        }
    } else {
        pc::outp(mono_mode_port, on ? 0x29 : 0x09);
    }
}

void scr_clear(std::int16_t fg, std::int16_t bg) {
    // The attribute goes in the high byte because the character comes first in memory: fg 7 on bg
    // 1 gives 1720h.
    const auto cell = static_cast<std::uint16_t>(screen_detail::attr_or(fg, bg) << 8 | 0x20);
    const std::uint16_t count = scr_page_bytes / 2;
    for (std::uint32_t i = 0; i < count; ++i)
        pc::pokew(scr_page_base + static_cast<std::int32_t>(i * 2), cell);
}

void scr_clear_eol(std::int16_t fg, std::int16_t bg) {
    std::int16_t col = 0, row = 0;
    scr_get_cursor(&col, &row);
    pc::Regs r;
    r.set_ah(0x09);
    r.set_al(0x20);
    r.set_bl(screen_detail::attr_or(fg, bg));
    r.set_bh(static_cast<std::uint8_t>(scr_display_page));
    // The repeat count includes the cursor's own cell: column 70 of 80 blanks 10 cells.
    r.cx = static_cast<std::uint16_t>(scr_cols - col);
    pc::int86(video_int, r);
}

void scr_goto(std::int16_t col, std::int16_t row) { scr_place_cursor(col, row, 0); }

std::uint16_t scr_set_cursor_shape(std::int16_t top, std::int16_t bottom) {
    if (top == 0 && bottom == 0) {
        pc::Regs r;
        r.set_ah(0x01);
        r.cx = 0x2100;  // start line bit 5: no cursor
        pc::int86(video_int, r);
    } else {
        if (bottom == -1 && !vid_ega_active)
            bottom = static_cast<std::int16_t>(scr_char_height - 1);
        if (vid_ega_active && scr_rows != 25) {
            // The EGA's cursor end register takes the line after the last one
            // drawn, and with other than 25 rows the BIOS's own translation of
            // the shape is wrong: bit 0 of the control byte switches that
            // translation off for this one call.
            std::uint8_t end = 0;
            // With 8-line cells, bottom 5 gives end 6, while bottom 7 keeps end 0, as 8 would lie
            // past the cell.
            if (bottom == -1)
                end = 0xFF;
            else if (bottom < scr_char_height - 1)
                end = static_cast<std::uint8_t>(bottom + 1);
            const std::uint8_t kept = pc::peekb(bda(pc::bda::ega_misc));
            pc::pokeb(bda(pc::bda::ega_misc),
                      static_cast<std::uint8_t>(kept | ega_cursor_emulation_off));
            set_cursor_lines(static_cast<std::uint8_t>(top), end);
            // The byte is put back whole, so later BIOS calls see the emulation setting they had
            // before.
            pc::pokeb(bda(pc::bda::ega_misc), kept);
        } else {
            set_cursor_lines(static_cast<std::uint8_t>(top), static_cast<std::uint8_t>(bottom));
        }
    }
    // Shape (6, 7) is recorded as 0607h. A bottom still at -1 sets all the bits, giving FFFFh
    // whatever the top.
    scr_cursor_shape = static_cast<std::uint16_t>(top * 256 | bottom);
    return scr_cursor_shape;
}

std::int16_t scr_show_cursor(std::int16_t flag) {
    if (flag == 0) {
        // Without this check, a second hide would save the hidden shape over the one to be
        // restored.
        if (scr_cursor_shape == 0) return -1;
        scr_saved_cursor = scr_get_cursor_shape();
        if (scr_saved_cursor != 0) scr_set_cursor_shape(0, 0);
        return 0;
    }
    if (scr_saved_cursor == 0)
        scr_set_cursor_shape(scr_start_cursor_top, scr_start_cursor_bottom);
    else
        scr_set_cursor_shape(static_cast<std::int16_t>(scr_saved_cursor >> 8),
                             static_cast<std::int16_t>(scr_saved_cursor & 0xFF));
    return 0;
}

void scr_restore() {
    // The page goes first because scr_video_mode selects scr_display_page again after setting the
    // mode. The shape goes last because a mode set resets the cursor, and its translation needs
    // the refreshed row count and character height.
    scr_show_page(scr_start_page);
    scr_video_mode(scr_start_mode);
    scr_set_cursor_shape(scr_start_cursor_top, scr_start_cursor_bottom);
}

void scr_get_cursor(std::int16_t* col, std::int16_t* row) {
    pc::Regs r;
    r.set_ah(0x03);
    r.set_bh(static_cast<std::uint8_t>(scr_display_page));
    pc::int86(video_int, r);
    *col = r.dl();
    *row = r.dh();
}

void scr_place_cursor(std::int16_t col, std::int16_t row, std::int16_t page) {
    pc::Regs r;
    r.set_ah(0x02);
    r.set_bh(static_cast<std::uint8_t>(page));
    r.set_dh(static_cast<std::uint8_t>(row));
    r.set_dl(static_cast<std::uint8_t>(col));
    pc::int86(video_int, r);
}
