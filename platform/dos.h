// SPDX-License-Identifier: MIT
// dos.h - the emulated PC as the DOS program sees it: the real-mode
// operations it called. Software interrupts (int86), port I/O (inp/outp),
// far memory (peekb/pokeb/peekw/pokew), the DOS console (kbhit/getch/putch),
// date and time, printer devices (fopen/fprintf/fclose on "lpt1".."lpt3"),
// _bios_printer, _bios_equiplist and exit().
//
// The only header of platform/ that the screen library and the application
// include: the machine behind these calls (machine.h) and the host's side
// (host_interface.h) stay out of their reach.
//
// The functions act on the current machine (Machine::current); exactly one
// machine is current while the program or a test runs.
#pragma once

#include <cstdint>

namespace pc {

// ---------------------------------------------------------------- addresses

// A real-mode address. Offset arithmetic wraps within the 64 KiB segment, as
// on the 8086, so no offset ever reaches outside the segment.
struct FarPtr {
    std::uint16_t seg = 0;
    std::uint16_t off = 0;

    constexpr FarPtr operator+(std::int32_t bytes) const {
        return {seg, static_cast<std::uint16_t>(off + bytes)};
    }
    constexpr bool is_null() const { return seg == 0 && off == 0; }
    constexpr bool operator==(const FarPtr&) const = default;
    // Linear address, 20 bits (the A20 wrap of the 8086).
    constexpr std::uint32_t linear() const {
        return (static_cast<std::uint32_t>(seg) * 16u + off) & 0xFFFFFu;
    }
};

inline constexpr std::uint16_t bios_data_seg = 0x0040;
inline constexpr std::uint16_t colour_text_seg = 0xB800;
inline constexpr std::uint16_t mono_text_seg = 0xB000;
inline constexpr std::uint16_t graphics_seg = 0xA000;

// The 8253/8254 timer's input clock, 14.31818 MHz / 12, the same on every PC.
inline constexpr std::int64_t pit_clock_hz = 1'193'182;

// BIOS data area offsets (segment 0040h).
namespace bda {
inline constexpr std::uint16_t equipment = 0x0010;        // word
inline constexpr std::uint16_t kbd_flags = 0x0017;        // byte
inline constexpr std::uint16_t video_mode = 0x0049;       // byte
inline constexpr std::uint16_t columns = 0x004A;          // word
inline constexpr std::uint16_t page_size = 0x004C;        // word, bytes
inline constexpr std::uint16_t page_offset = 0x004E;      // word, bytes
inline constexpr std::uint16_t cursor_pos = 0x0050;       // 8 words, one per page: row << 8 | col
inline constexpr std::uint16_t cursor_end = 0x0060;       // byte, bottom scan line
inline constexpr std::uint16_t cursor_start = 0x0061;     // byte, top scan line
inline constexpr std::uint16_t active_page = 0x0062;      // byte
inline constexpr std::uint16_t crtc_port = 0x0063;        // word
inline constexpr std::uint16_t mode_ctrl = 0x0065;        // byte, last value of 3x8h
inline constexpr std::uint16_t timer_ticks = 0x006C;      // dword, ticks since midnight
inline constexpr std::uint16_t timer_rollover = 0x0070;   // byte, set at midnight
inline constexpr std::uint16_t printer_timeout = 0x0078;  // 4 bytes
inline constexpr std::uint16_t rows_minus_1 = 0x0084;     // byte (EGA/VGA)
inline constexpr std::uint16_t char_height = 0x0085;      // word (EGA/VGA)
inline constexpr std::uint16_t ega_misc = 0x0087;      // byte, EGA control; bit 3: EGA not active
inline constexpr std::uint16_t ega_switches = 0x0088;  // byte
inline constexpr std::uint16_t vga_flags = 0x0089;     // byte
inline constexpr std::uint16_t dcc_index = 0x008A;     // byte
}  // namespace bda

// ---------------------------------------------------------------- registers

// The general registers an INT call passes and returns. Only the registers
// the system's BIOS calls use are modelled.
struct Regs {
    std::uint16_t ax = 0, bx = 0, cx = 0, dx = 0;

    constexpr std::uint8_t al() const { return static_cast<std::uint8_t>(ax); }
    constexpr std::uint8_t ah() const { return static_cast<std::uint8_t>(ax >> 8); }
    constexpr std::uint8_t bl() const { return static_cast<std::uint8_t>(bx); }
    constexpr std::uint8_t bh() const { return static_cast<std::uint8_t>(bx >> 8); }
    constexpr std::uint8_t cl() const { return static_cast<std::uint8_t>(cx); }
    constexpr std::uint8_t ch() const { return static_cast<std::uint8_t>(cx >> 8); }
    constexpr std::uint8_t dl() const { return static_cast<std::uint8_t>(dx); }
    constexpr std::uint8_t dh() const { return static_cast<std::uint8_t>(dx >> 8); }
    constexpr void set_al(std::uint8_t v) { ax = static_cast<std::uint16_t>((ax & 0xFF00) | v); }
    constexpr void set_ah(std::uint8_t v) {
        ax = static_cast<std::uint16_t>((ax & 0x00FF) | v << 8);
    }
    constexpr void set_bl(std::uint8_t v) { bx = static_cast<std::uint16_t>((bx & 0xFF00) | v); }
    constexpr void set_bh(std::uint8_t v) {
        bx = static_cast<std::uint16_t>((bx & 0x00FF) | v << 8);
    }
    constexpr void set_cl(std::uint8_t v) { cx = static_cast<std::uint16_t>((cx & 0xFF00) | v); }
    constexpr void set_ch(std::uint8_t v) {
        cx = static_cast<std::uint16_t>((cx & 0x00FF) | v << 8);
    }
    constexpr void set_dl(std::uint8_t v) { dx = static_cast<std::uint16_t>((dx & 0xFF00) | v); }
    constexpr void set_dh(std::uint8_t v) {
        dx = static_cast<std::uint16_t>((dx & 0x00FF) | v << 8);
    }
    constexpr bool operator==(const Regs&) const = default;
};

// ---------------------------------------------------------------- calls

void int86(std::uint8_t vector, Regs& regs);
std::uint8_t inp(std::uint16_t port);
void outp(std::uint16_t port, std::uint8_t value);
std::uint8_t peekb(FarPtr p);
std::uint16_t peekw(FarPtr p);
void pokeb(FarPtr p, std::uint8_t v);
void pokew(FarPtr p, std::uint16_t v);

// DOS console input and output (INT 21h AH=0Bh, 08h, 06h).
int kbhit();
int getch();
int putch(int ch);

struct dosdate_t {
    std::uint8_t day, month;
    std::uint16_t year;
    std::uint8_t dayofweek;
};
struct dostime_t {
    std::uint8_t hour, minute, second, hsecond;
};
void _dos_getdate(dosdate_t* d);
void _dos_gettime(dostime_t* t);

// INT 17h: AH = service, DX = printer, AL = data; returns AH, the status.
std::uint16_t _bios_printer(std::uint16_t service, std::uint16_t printer, std::uint16_t data);
// INT 11h: the equipment word.
std::uint16_t _bios_equiplist();

// DOS streams. Only the printer devices "lpt1".."lpt3" ("prn" is lpt1) are
// known, in any case, with or without a trailing colon; any other name fails
// with null, as there is no disk. Text mode ("w", "wt") turns each LF into
// CR LF; binary mode ("wb") passes bytes unchanged. The bytes reach the
// port's printer when the stream is closed.
struct Stream;
Stream* fopen(const char* name, const char* mode);
int fprintf(Stream* s, const char* format, ...) __attribute__((format(printf, 2, 3)));
int fputs(const char* text, Stream* s);
// 0 when the printer took the data, EOF (-1) when it did not.
int fclose(Stream* s);

[[noreturn]] void exit(int code);

// The program asked to end (exit(), Ctrl-C). Thrown through the program so
// that every destructor (the terminal's above all) runs on the way out.
struct ProgramExit {
    int code = 0;
};

}  // namespace pc
