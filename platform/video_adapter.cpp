// SPDX-License-Identifier: MIT
// The video BIOS and display hardware of the VGA, MCGA, EGA (colour and
// monochrome monitor), CGA and MDA.
//
// Two layers, as on the PC: the BIOS functions keep their state in the data
// area at 0040h and program the hardware registers; the display shows what
// the registers say (mode, start address, cursor registers, mode control or
// attribute controller blink bit).
#include <algorithm>
#include <array>
#include <span>
#include <tuple>

#include "platform/internal/timer.h"
#include "platform/internal/video.h"

namespace pc {

namespace {

constexpr std::uint16_t bda_palette = 0x0066;  // byte, last value of the colour select port 3D9h

// The CRTC registers the model keeps.
constexpr std::uint8_t crtc_cursor_start = 0x0A;  // bit 5 (with bit 6 clear on a 6845): no cursor
constexpr std::uint8_t crtc_cursor_end = 0x0B;
constexpr std::uint8_t crtc_start_high = 0x0C;   // start address, in cells
constexpr std::uint8_t crtc_cursor_high = 0x0E;  // cursor address, in cells

// Mode control register bits (3D8h on the CGA and MCGA, 3B8h on the MDA).
constexpr std::uint8_t mc_black_white = 0x04;  // CGA: colour burst off
constexpr std::uint8_t mc_video_enable = 0x08;
constexpr std::uint8_t mc_blink = 0x20;  // attribute bit 7 blinks instead of intensifying

// The EGA control byte at 0040:0087.
constexpr std::uint8_t ctl_no_cursor_emulation = 0x01;
constexpr std::uint8_t ctl_mono_monitor = 0x02;
constexpr std::uint8_t ctl_not_active = 0x08;
constexpr std::uint8_t ctl_memory_256k = 0x60;
constexpr std::uint8_t ctl_kept_memory = 0x80;  // the last mode set left video memory alone

// The BIOS's teletype bell: 896 Hz for 31/64 s.
constexpr std::uint16_t bell_divisor = 0x0533;
constexpr std::int64_t bell_us = 484'375;

// One video mode as the adapter's BIOS sets it up.
struct ModeInfo {
    std::uint8_t number;
    bool text;
    std::uint8_t cols, rows;
    std::uint8_t char_height;  // scan lines per character cell
    std::uint16_t seg;         // video memory
    std::uint16_t page_bytes;  // the page size at 0040:004C
    std::uint8_t pages;
};

constexpr std::uint16_t b800 = colour_text_seg, b000 = mono_text_seg, a000 = graphics_seg;

// clang-format off
constexpr ModeInfo cga_modes[] = {
    {0x00, true, 40, 25, 8, b800, 0x0800, 8},  {0x01, true, 40, 25, 8, b800, 0x0800, 8},
    {0x02, true, 80, 25, 8, b800, 0x1000, 4},  {0x03, true, 80, 25, 8, b800, 0x1000, 4},
    {0x04, false, 40, 25, 8, b800, 0x4000, 1}, {0x05, false, 40, 25, 8, b800, 0x4000, 1},
    {0x06, false, 80, 25, 8, b800, 0x4000, 1},
};
// clang-format on
constexpr ModeInfo mda_modes[] = {
    {0x07, true, 80, 25, 14, b000, 0x1000, 1},
};
// The EGA on an enhanced colour display: text in 350 lines, 8 x 14 cells.
// clang-format off
constexpr ModeInfo ega_modes[] = {
    {0x00, true, 40, 25, 14, b800, 0x0800, 8},  {0x01, true, 40, 25, 14, b800, 0x0800, 8},
    {0x02, true, 80, 25, 14, b800, 0x1000, 8},  {0x03, true, 80, 25, 14, b800, 0x1000, 8},
    {0x04, false, 40, 25, 8, b800, 0x4000, 1},  {0x05, false, 40, 25, 8, b800, 0x4000, 1},
    {0x06, false, 80, 25, 8, b800, 0x4000, 1},  {0x0D, false, 40, 25, 8, a000, 0x2000, 8},
    {0x0E, false, 80, 25, 8, a000, 0x4000, 4},  {0x10, false, 80, 25, 14, a000, 0x8000, 2},
};
// clang-format on
// clang-format off
constexpr ModeInfo ega_mono_modes[] = {
    {0x07, true, 80, 25, 14, b000, 0x1000, 8},
    {0x0F, false, 80, 25, 14, a000, 0x8000, 2},
};
// clang-format on
// clang-format off
constexpr ModeInfo mcga_modes[] = {
    {0x00, true, 40, 25, 16, b800, 0x0800, 8},  {0x01, true, 40, 25, 16, b800, 0x0800, 8},
    {0x02, true, 80, 25, 16, b800, 0x1000, 8},  {0x03, true, 80, 25, 16, b800, 0x1000, 8},
    {0x04, false, 40, 25, 8, b800, 0x4000, 1},  {0x05, false, 40, 25, 8, b800, 0x4000, 1},
    {0x06, false, 80, 25, 8, b800, 0x4000, 1},  {0x11, false, 80, 30, 16, a000, 0xA000, 1},
    {0x13, false, 40, 25, 8, a000, 0x2000, 1},
};
// clang-format on
// clang-format off
constexpr ModeInfo vga_modes[] = {
    {0x00, true, 40, 25, 16, b800, 0x0800, 8},  {0x01, true, 40, 25, 16, b800, 0x0800, 8},
    {0x02, true, 80, 25, 16, b800, 0x1000, 8},  {0x03, true, 80, 25, 16, b800, 0x1000, 8},
    {0x04, false, 40, 25, 8, b800, 0x4000, 1},  {0x05, false, 40, 25, 8, b800, 0x4000, 1},
    {0x06, false, 80, 25, 8, b800, 0x4000, 1},  {0x07, true, 80, 25, 16, b000, 0x1000, 8},
    {0x0D, false, 40, 25, 8, a000, 0x2000, 8},  {0x0E, false, 80, 25, 8, a000, 0x4000, 4},
    {0x0F, false, 80, 25, 14, a000, 0x8000, 2}, {0x10, false, 80, 25, 14, a000, 0x8000, 2},
    {0x11, false, 80, 30, 16, a000, 0xA000, 1}, {0x12, false, 80, 30, 16, a000, 0xA000, 1},
    {0x13, false, 40, 25, 8, a000, 0x2000, 1},
};
// clang-format on

std::span<const ModeInfo> modes_of(Adapter a) {
    switch (a) {
    case Adapter::vga: return vga_modes;
    case Adapter::mcga: return mcga_modes;
    case Adapter::ega: return ega_modes;
    case Adapter::ega_mono: return ega_mono_modes;
    case Adapter::cga: return cga_modes;
    case Adapter::mda: return mda_modes;
    }
    return vga_modes;
}

const ModeInfo* find_mode(Adapter a, std::uint8_t number) {
    for (const ModeInfo& m : modes_of(a))
        if (m.number == number) return &m;
    return nullptr;
}

// The mode control value the BIOS writes for modes 0-7 (and keeps at 0065h).
constexpr std::uint8_t mode_control_values[8] = {0x2C, 0x28, 0x2D, 0x29, 0x2A, 0x2E, 0x1E, 0x29};

std::uint8_t mode_control_value(std::uint8_t mode) {
    return mode < 8 ? mode_control_values[mode] : 0x29;
}

bool is_mono_mode(std::uint8_t mode) { return mode == 0x07 || mode == 0x0F; }

// Adapters whose BIOS keeps the EGA fields of the data area (0084h-0089h).
bool keeps_ega_fields(Adapter a) { return a != Adapter::cga && a != Adapter::mda; }
bool is_ega(Adapter a) { return a == Adapter::ega || a == Adapter::ega_mono; }
// The CGA-style mode control register at 3D8h or 3B8h.
bool has_mode_control(Adapter a) {
    return a == Adapter::cga || a == Adapter::mcga || a == Adapter::mda;
}

// Fits a cursor shape given for the CGA's 8-line cell to a cell whose last
// line is `last`, as the EGA, MCGA and VGA BIOS do while cursor emulation is
// on. A shape ending on lines 0-3 stays as it is; a thin one (up to three
// lines) moves to the bottom of the cell, one line up in cells of more than
// 13 lines so that the last line stays free as on the MDA; a taller one
// starting on lines 0-2 reaches down to the last line, one starting lower
// becomes the lower half of the cell. A wrapped shape (start below end) keeps
// its lower part.
std::pair<std::uint8_t, std::uint8_t> fit_cursor(std::uint8_t start, std::uint8_t end, int last) {
    if (start > 0x1F || end > 0x1F || last < 1 || last > 0x1F) return {start, end};
    const auto line = [](int v) { return static_cast<std::uint8_t>(v); };
    if (end < start) {
        if (end == 0) return {start, end};
        return {end, line(last)};
    }
    if (end <= 3) return {start, end};
    if (start + 2 < end) return {start > 2 ? line((last + 1) / 2) : start, line(last)};
    int s = last - (end - start), e = last;
    if (last > 12) {
        --s;
        --e;
    }
    return {line(std::max(s, 0)), line(e)};
}

CursorLook look_of(int lines, int cell_height) {
    if (lines <= 0) return CursorLook::hidden;
    if (lines * 4 <= cell_height + 1) return CursorLook::underline;
    if (lines * 4 >= cell_height * 3) return CursorLook::block;
    return CursorLook::half;
}

}  // namespace

struct VideoAdapter::Impl {
    Impl(Machine& m, Adapter k) : machine(m), kind(k), mode(&modes_of(k).front()) {}

    Machine& machine;
    Adapter kind;

    // Hardware.
    const ModeInfo* mode;
    std::uint8_t mode_ctrl = 0x29;  // 3D8h / 3B8h
    bool attr_blink = true;         // EGA/VGA attribute controller, mode register bit 3
    std::uint8_t crtc_index = 0;
    std::array<std::uint8_t, 0x20> crtc{};
    // The cursor shape last given to the BIOS (mode default or AH=01h).
    std::uint8_t shape_top = 6, shape_bottom = 7;

    // ------------------------------------------------------------ data area and memory

    std::uint8_t bda8(std::uint16_t off) const {
        return machine.memory()[bios_data_seg * 16u + off];
    }
    std::uint16_t bda16(std::uint16_t off) const {
        return static_cast<std::uint16_t>(bda8(off) | bda8(static_cast<std::uint16_t>(off + 1))
                                                          << 8);
    }
    void set_bda8(std::uint16_t off, std::uint8_t v) {
        machine.memory_mut()[bios_data_seg * 16u + off] = v;
    }
    void set_bda16(std::uint16_t off, std::uint16_t v) {
        set_bda8(off, static_cast<std::uint8_t>(v));
        set_bda8(static_cast<std::uint16_t>(off + 1), static_cast<std::uint8_t>(v >> 8));
    }

    // Video memory by offset in the mode's segment; offsets wrap inside it.
    // Writes go through the machine, which tells a real change of the
    // displayed page from one that changes nothing.
    std::uint8_t vram(std::uint32_t off) const {
        return machine.memory()[FarPtr{mode->seg, static_cast<std::uint16_t>(off)}.linear()];
    }
    void set_vram(std::uint32_t off, std::uint8_t v) {
        machine.write8(FarPtr{mode->seg, static_cast<std::uint16_t>(off)}, v);
    }

    std::uint16_t crtc_word(std::uint8_t high_reg) const {
        return static_cast<std::uint16_t>(crtc[high_reg] << 8 | crtc[high_reg + 1u]);
    }
    void set_crtc_word(std::uint8_t high_reg, std::uint16_t v) {
        crtc[high_reg] = static_cast<std::uint8_t>(v >> 8);
        crtc[high_reg + 1u] = static_cast<std::uint8_t>(v);
    }

    std::uint16_t crtc_port() const {
        if (kind == Adapter::mda) return 0x3B4;
        if (kind == Adapter::cga || kind == Adapter::mcga) return 0x3D4;
        return is_mono_mode(mode->number) ? 0x3B4 : 0x3D4;
    }
    std::uint16_t mode_control_port() const { return kind == Adapter::mda ? 0x3B8 : 0x3D8; }

    // Rows as the BIOS counts them: the PC BIOS always has 25, the EGA and
    // its successors keep the count at 0084h.
    int bios_rows() const { return keeps_ega_fields(kind) ? bda8(bda::rows_minus_1) + 1 : 25; }

    std::uint16_t cursor_of(std::uint8_t page) const {
        return bda16(static_cast<std::uint16_t>(bda::cursor_pos + 2 * page));
    }

    std::uint32_t cell_offset(std::uint8_t page, int row, int col) const {
        return static_cast<std::uint32_t>(page * bda16(bda::page_size) +
                                          (row * bda16(bda::columns) + col) * 2);
    }

    // ------------------------------------------------------------ mode set

    void reset() {
        if (keeps_ega_fields(kind)) {
            std::uint8_t ctl = 0, switches = 0, vga_flags = 0;
            if (kind != Adapter::mcga) {
                ctl = ctl_memory_256k | (kind == Adapter::ega_mono ? ctl_mono_monitor : 0);
                switches = kind == Adapter::ega_mono ? 0x0B : 0x09;
            }
            if (kind == Adapter::vga) {
                vga_flags = 0x51;  // 400-line text, display switching on, VGA active
                set_bda8(bda::dcc_index, 0x0B);
            }
            set_bda8(bda::ega_misc, ctl);
            set_bda8(bda::ega_switches, switches);
            set_bda8(bda::vga_flags, vga_flags);
        }
        const std::uint8_t start =
            (kind == Adapter::mda || kind == Adapter::ega_mono) ? 0x07 : 0x03;
        apply_mode(*find_mode(kind, start), true);
    }

    void set_mode(std::uint8_t al) {
        // The EGA and its successors take bit 7 as "keep video memory"; the
        // MDA's BIOS knows only mode 7 and sets it whatever is asked.
        const bool keep = keeps_ega_fields(kind) && (al & 0x80);
        std::uint8_t number = keeps_ega_fields(kind) ? al & 0x7F : al;
        if (kind == Adapter::mda) number = 0x07;
        if (const ModeInfo* m = find_mode(kind, number)) apply_mode(*m, !keep);
    }

    void apply_mode(const ModeInfo& m, bool clear) {
        mode = &m;
        mode_ctrl = mode_control_value(m.number);
        attr_blink = true;
        crtc.fill(0);

        set_bda8(bda::video_mode, m.number);
        set_bda16(bda::columns, m.cols);
        set_bda16(bda::page_size, m.page_bytes);
        set_bda16(bda::page_offset, 0);
        for (std::uint16_t p = 0; p < 8; ++p)
            set_bda16(static_cast<std::uint16_t>(bda::cursor_pos + 2 * p), 0);
        set_bda8(bda::active_page, 0);
        set_bda16(bda::crtc_port, crtc_port());
        set_bda8(bda::mode_ctrl, mode_ctrl);
        set_bda8(bda_palette, m.number == 0x06 ? 0x3F : 0x30);
        if (keeps_ega_fields(kind)) {
            set_bda8(bda::rows_minus_1, static_cast<std::uint8_t>(m.rows - 1));
            set_bda16(bda::char_height, m.char_height);
            const std::uint8_t ctl = bda8(bda::ega_misc);
            set_bda8(bda::ega_misc, static_cast<std::uint8_t>(clear ? ctl & ~ctl_kept_memory
                                                                    : ctl | ctl_kept_memory));
            // The video bits of the equipment word follow the mode, so that
            // programs written for the CGA and MDA find the right adapter.
            const std::uint16_t equipment = bda16(bda::equipment);
            set_bda16(bda::equipment,
                      static_cast<std::uint16_t>((equipment & ~0x30) |
                                                 (is_mono_mode(m.number) ? 0x30 : 0x20)));
        }
        if (clear) clear_memory(m);
        set_cursor_shape(m.number == 0x07 ? 0x0B0C : 0x0607);
        machine.display_state_may_have_changed();
    }

    void clear_memory(const ModeInfo& m) {
        std::uint32_t bytes = m.seg == graphics_seg ? 0x10000 : 0x8000;
        if (kind == Adapter::cga) bytes = 0x4000;
        if (kind == Adapter::mda) bytes = 0x1000;
        const std::uint8_t ch = m.text ? 0x20 : 0x00, attr = m.text ? 0x07 : 0x00;
        for (std::uint32_t off = 0; off < bytes; off += 2) {
            set_vram(off, ch);
            set_vram(off + 1, attr);
        }
    }

    // ------------------------------------------------------------ cursor

    void set_cursor_shape(std::uint16_t cx) {
        const auto top = static_cast<std::uint8_t>(cx >> 8), bottom = static_cast<std::uint8_t>(cx);
        set_bda8(bda::cursor_start, top);
        set_bda8(bda::cursor_end, bottom);
        shape_top = top;
        shape_bottom = bottom;
        std::uint8_t start = top, end = bottom;
        const std::uint8_t ctl = bda8(bda::ega_misc);
        if (keeps_ega_fields(kind) && !(ctl & ctl_not_active)) {
            if ((top & 0x60) == 0x20) {
                start = 0x20;  // the CGA's "no cursor": cursor off
                end = 0;
            } else if (!(ctl & ctl_no_cursor_emulation) && mode->text) {
                std::tie(start, end) = fit_cursor(top, bottom, bda16(bda::char_height) - 1);
                // The EGA's end register names the line after the cursor.
                if (is_ega(kind)) end = static_cast<std::uint8_t>((end + 1) & 0x1F);
            }
        }
        crtc[crtc_cursor_start] = start;
        crtc[crtc_cursor_end] = end;
        machine.display_state_may_have_changed();
    }

    void program_cursor_address(std::uint16_t pos) {
        const int row = pos >> 8, col = pos & 0xFF;
        set_crtc_word(crtc_cursor_high,
                      static_cast<std::uint16_t>(bda16(bda::page_offset) / 2 +
                                                 row * bda16(bda::columns) + col));
        machine.display_state_may_have_changed();
    }

    void set_cursor_pos(std::uint8_t page, std::uint8_t row, std::uint8_t col) {
        if (page > 7) return;
        const auto pos = static_cast<std::uint16_t>(row << 8 | col);
        set_bda16(static_cast<std::uint16_t>(bda::cursor_pos + 2 * page), pos);
        if (page == bda8(bda::active_page)) program_cursor_address(pos);
    }

    void read_cursor(Regs& r) const {
        if (r.bh() > 7) return;
        r.cx = static_cast<std::uint16_t>(bda8(bda::cursor_start) << 8 | bda8(bda::cursor_end));
        r.dx = cursor_of(r.bh());
    }

    void select_page(std::uint8_t page) {
        if (page >= mode->pages) return;
        const auto offset = static_cast<std::uint16_t>(page * bda16(bda::page_size));
        set_bda8(bda::active_page, page);
        set_bda16(bda::page_offset, offset);
        set_crtc_word(crtc_start_high, static_cast<std::uint16_t>(offset / 2));
        program_cursor_address(cursor_of(page));
    }

    // ------------------------------------------------------------ text

    // AH=06h/07h on the displayed page. The window is clipped to the screen;
    // AL = 0, or more lines than the window has, blanks it.
    void scroll(const Regs& r, bool up) {
        if (!mode->text) return;
        const int cols = bda16(bda::columns);
        const int top = r.ch(), left = r.cl();
        const int bottom = std::min<int>(r.dh(), bios_rows() - 1),
                  right = std::min<int>(r.dl(), cols - 1);
        if (top > bottom || left > right) return;
        const int height = bottom - top + 1;
        const int lines = (r.al() == 0 || r.al() > height) ? height : r.al();
        const std::uint32_t base = bda16(bda::page_offset);
        const auto at = [&](int row, int col) {
            return base + static_cast<std::uint32_t>((row * cols + col) * 2);
        };
        for (int i = 0; i < height; ++i) {
            const int row = up ? top + i : bottom - i;
            const int from = up ? row + lines : row - lines;
            const bool fill = up ? from > bottom : from < top;
            for (int col = left; col <= right; ++col) {
                if (fill) {
                    set_vram(at(row, col), 0x20);
                    set_vram(at(row, col) + 1, r.bh());
                } else {
                    set_vram(at(row, col), vram(at(from, col)));
                    set_vram(at(row, col) + 1, vram(at(from, col) + 1));
                }
            }
        }
    }

    void read_cell(Regs& r) {
        if (!mode->text) {
            r.set_al(0);  // no glyph recognised
            return;
        }
        const std::uint8_t page = r.bh() & 7;
        const std::uint16_t pos = cursor_of(page);
        const std::uint32_t off = cell_offset(page, pos >> 8, pos & 0xFF);
        r.set_al(vram(off));
        r.set_ah(vram(off + 1));
    }

    // AH=09h (with attribute) and 0Ah (character only): CX cells from the
    // cursor of page BH on, the cursor staying where it is.
    void write_cells(const Regs& r, bool with_attr) {
        if (!mode->text || r.cx == 0) return;
        const std::uint8_t page = r.bh() & 7;
        const std::uint16_t pos = cursor_of(page);
        const std::uint32_t off = cell_offset(page, pos >> 8, pos & 0xFF);
        for (std::uint32_t i = 0; i < r.cx; ++i) {
            set_vram(off + 2 * i, r.al());
            if (with_attr) set_vram(off + 2 * i + 1, r.bl());
        }
    }

    // AH=0Eh on the displayed page: the character at the cursor with the
    // cell's attribute, the cursor moving on; BEL, BS, LF and CR act.
    void teletype(std::uint8_t ch) {
        const std::uint8_t page = bda8(bda::active_page) & 7;
        const std::uint16_t pos = cursor_of(page);
        int row = pos >> 8, col = pos & 0xFF;
        const int cols = bda16(bda::columns), last_row = bios_rows() - 1;
        switch (ch) {
        case 0x07: beep(); return;
        case 0x08:
            if (col > 0) --col;
            break;
        case 0x0A: ++row; break;
        case 0x0D: col = 0; break;
        default:
            if (mode->text) set_vram(cell_offset(page, row, col), ch);
            if (++col >= cols) {
                col = 0;
                ++row;
            }
            break;
        }
        if (row > last_row) {
            row = last_row;
            if (mode->text) {
                // The new line takes the attribute of the cell the cursor lands on.
                Regs s;
                s.ax = 0x0601;
                s.set_bh(vram(cell_offset(page, row, col) + 1));
                s.set_dh(static_cast<std::uint8_t>(last_row));
                s.set_dl(static_cast<std::uint8_t>(cols - 1));
                scroll(s, true);
            }
        }
        set_cursor_pos(page, static_cast<std::uint8_t>(row), static_cast<std::uint8_t>(col));
    }

    void beep() {
        Timer& timer = machine.timer();
        const std::uint8_t port_b = timer.port_in(0x61).value_or(0);
        (void)timer.port_out(0x43, 0xB6);
        (void)timer.port_out(0x42, static_cast<std::uint8_t>(bell_divisor));
        (void)timer.port_out(0x42, static_cast<std::uint8_t>(bell_divisor >> 8));
        (void)timer.port_out(0x61, static_cast<std::uint8_t>(port_b | 0x03));
        const std::int64_t end_us = machine.now_us() + bell_us;
        while (machine.now_us() < end_us) machine.idle(end_us, false);
        (void)timer.port_out(0x61, port_b);
    }

    // ------------------------------------------------------------ information

    void read_mode(Regs& r) const {
        std::uint8_t m = bda8(bda::video_mode);
        if (keeps_ega_fields(kind))
            m = static_cast<std::uint8_t>(m | (bda8(bda::ega_misc) & ctl_kept_memory));
        r.set_al(m);
        r.set_ah(static_cast<std::uint8_t>(bda16(bda::columns)));
        r.set_bh(bda8(bda::active_page));
    }

    void set_blink(std::uint8_t bl) {
        if (bl > 1) return;
        const bool on = bl == 1;
        if (kind == Adapter::mcga)
            mode_ctrl =
                static_cast<std::uint8_t>(on ? mode_ctrl | mc_blink : mode_ctrl & ~mc_blink);
        else
            attr_blink = on;
        const std::uint8_t mc = bda8(bda::mode_ctrl);
        set_bda8(bda::mode_ctrl, static_cast<std::uint8_t>(on ? mc | mc_blink : mc & ~mc_blink));
        machine.display_state_may_have_changed();
    }

    // AX=1130h: CX = scan lines per character, DL = rows - 1 (ES:BP, the
    // font's address, is not modelled).
    void font_info(Regs& r) const {
        r.cx = bda16(bda::char_height);
        r.set_dl(bda8(bda::rows_minus_1));
    }

    // AH=12h BL=10h: BH = 0 colour / 1 monochrome addressing, BL = memory
    // (3: 256 KiB), CH = feature bits, CL = switch settings.
    void ega_info(Regs& r) const {
        const std::uint8_t switches = bda8(bda::ega_switches);
        r.set_bh(bda16(bda::crtc_port) == 0x3B4 ? 1 : 0);
        r.set_bl(static_cast<std::uint8_t>(bda8(bda::ega_misc) >> 5 & 3));
        r.set_ch(static_cast<std::uint8_t>(switches >> 4));
        r.set_cl(static_cast<std::uint8_t>(switches & 0x0F));
    }

    void int10(Regs& r) {
        switch (r.ah()) {
        case 0x00: set_mode(r.al()); break;                        // set video mode
        case 0x01: set_cursor_shape(r.cx); break;                  // set cursor shape
        case 0x02: set_cursor_pos(r.bh(), r.dh(), r.dl()); break;  // set cursor position
        case 0x03: read_cursor(r); break;                          // read cursor position and shape
        case 0x05: select_page(r.al()); break;                     // select display page
        case 0x06: scroll(r, true); break;                         // scroll up
        case 0x07: scroll(r, false); break;                        // scroll down
        case 0x08: read_cell(r); break;                            // read character and attribute
        case 0x09: write_cells(r, true); break;                    // write character and attribute
        case 0x0A: write_cells(r, false); break;                   // write character
        case 0x0E: teletype(r.al()); break;                        // teletype output
        case 0x0F: read_mode(r); break;                            // read video mode
        case 0x10:                                                 // blink or intensity
            if (r.al() == 0x03 && keeps_ega_fields(kind)) set_blink(r.bl());
            break;
        case 0x11:  // font information
            if (r.al() == 0x30 && keeps_ega_fields(kind)) font_info(r);
            break;
        case 0x12:  // EGA information
            if (r.bl() == 0x10 && keeps_ega_fields(kind) && kind != Adapter::mcga) ega_info(r);
            break;
        case 0x1A:  // display combination
            if (r.al() <= 0x01 && (kind == Adapter::vga || kind == Adapter::mcga)) {
                if (r.al() == 0x00) {
                    r.set_bl(kind == Adapter::vga ? 0x08 : 0x0C);
                    r.set_bh(0x00);
                }
                r.set_al(0x1A);
            }
            break;
        default: break;
        }
    }

    // ------------------------------------------------------------ ports

    bool port_out(std::uint16_t port, std::uint8_t value) {
        if (has_mode_control(kind) && port == mode_control_port()) {
            mode_ctrl = value;
            machine.display_state_may_have_changed();
            return true;
        }
        if ((kind == Adapter::cga || kind == Adapter::mcga) && port == 0x3D9)
            return true;  // colour select
        const std::uint16_t base = crtc_port();
        if (port == base) {
            crtc_index = static_cast<std::uint8_t>(value & 0x1F);
            return true;
        }
        if (port == base + 1) {
            crtc[crtc_index] = value;
            if (crtc_index >= crtc_cursor_start && crtc_index <= crtc_cursor_high + 1)
                machine.display_state_may_have_changed();
            return true;
        }
        return false;
    }

    std::optional<std::uint8_t> port_in(std::uint16_t port) const {
        const std::uint16_t base = crtc_port();
        const bool readable_regs = kind == Adapter::vga || kind == Adapter::mcga;
        if (port == base && readable_regs) return crtc_index;
        if (port == base + 1) {
            // The 6845 and the EGA let only the cursor address be read back.
            if (readable_regs || crtc_index == crtc_cursor_high ||
                crtc_index == crtc_cursor_high + 1)
                return crtc[crtc_index];
        }
        return std::nullopt;
    }

    // ------------------------------------------------------------ display

    bool video_enabled() const { return !has_mode_control(kind) || (mode_ctrl & mc_video_enable); }

    // Scan lines the cursor covers in its cell, by how each CRTC reads its
    // cursor registers: the 6845 of the CGA and MDA wraps a start below the
    // end into a two-part cursor, the EGA stops one line before its end
    // register (and runs to the cell's bottom when that is not past the
    // start), the VGA and MCGA show nothing for a start below the end.
    int cursor_lines() const {
        const int h = mode->char_height;
        const std::uint8_t rs = crtc[crtc_cursor_start], re = crtc[crtc_cursor_end];
        const int s = rs & 0x1F, e = re & 0x1F;
        const auto span = [h](int a, int b) { return std::max(0, std::min(b, h - 1) - a + 1); };
        switch (kind) {
        case Adapter::cga:
        case Adapter::mda:
            if ((rs & 0x60) == 0x20) return 0;
            return s <= e ? span(s, e) : span(0, e) + span(s, h - 1);
        case Adapter::ega:
        case Adapter::ega_mono:
            if (rs & 0x20) return 0;
            return e > s ? span(s, e - 1) : span(s, h - 1);
        case Adapter::vga:
        case Adapter::mcga:
            if ((rs & 0x20) || s > e) return 0;
            return span(s, e);
        }
        return 0;
    }

    DisplayState state() const {
        DisplayState d;
        d.adapter = kind;
        d.mode = mode->number;
        d.cols = mode->cols;
        d.rows = mode->rows;
        d.text_mode = mode->text;
        const std::uint16_t start = crtc_word(crtc_start_high);
        d.page_base = FarPtr{mode->seg, static_cast<std::uint16_t>(start * 2)};
        d.blink_enabled = has_mode_control(kind) ? (mode_ctrl & mc_blink) != 0 : attr_blink;
        d.colour_burst = kind != Adapter::cga || !(mode_ctrl & mc_black_white);
        d.video_enabled = video_enabled();
        d.char_height = mode->char_height;
        d.cursor_top = shape_top;
        d.cursor_bottom = shape_bottom;
        d.cursor_hidden = (shape_top & 0x20) != 0;
        const int cell = static_cast<std::uint16_t>(crtc_word(crtc_cursor_high) - start);
        d.cursor_col = static_cast<std::uint8_t>(cell % mode->cols);
        d.cursor_row = static_cast<std::uint8_t>(std::min(cell / mode->cols, 255));
        const bool on_screen = cell < mode->cols * mode->rows;
        d.cursor_look = (mode->text && d.video_enabled && on_screen)
                            ? look_of(cursor_lines(), mode->char_height)
                            : CursorLook::hidden;
        return d;
    }
};

VideoAdapter::VideoAdapter(Machine& machine, Adapter kind)
    : kind_(kind), impl_(std::make_unique<Impl>(machine, kind)) {}

VideoAdapter::~VideoAdapter() = default;

void VideoAdapter::reset() { impl_->reset(); }
void VideoAdapter::int10(Regs& regs) { impl_->int10(regs); }
bool VideoAdapter::port_out(std::uint16_t port, std::uint8_t value) {
    return impl_->port_out(port, value);
}
std::optional<std::uint8_t> VideoAdapter::port_in(std::uint16_t port) {
    return impl_->port_in(port);
}
DisplayState VideoAdapter::state() const { return impl_->state(); }

}  // namespace pc
