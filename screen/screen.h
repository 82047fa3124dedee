// SPDX-License-Identifier: MIT
// screen.h - the text screen library: adapter detection, screen geometry and
// colour names; cursor, blink, clearing and exit restore; direct text output;
// filled rectangles and line borders; overlapping windows with off-screen cell
// buffers and opening effects; timed delays and speaker tones.
//
// Provides: C-style global procedures and variables (the names the monitor
// program was written against), working on the current emulated PC through
// platform/dos.h only: INT 10h and INT 1Ah, the BIOS data area, text video
// memory and the timer, speaker and mode-control ports.
//
// Leaves out: closing, moving or hiding windows (windows open once and stay
// open), saving what lies under a window, clipping of text and rectangles at
// the screen's edges, interpretation of control characters (every byte 1-255
// is a glyph), graphics modes, and any error reporting beyond the results
// documented below. One thread of control; nothing here is reentrant.
//
// Conventions:
//   * Coordinates count from 0: column from the left, row from the top.
//   * A cell is two bytes, character (code page 437) then attribute; the
//     attribute is foreground in bits 0-3, background in bits 4-7.
//   * Columns, rows and colours are 16-bit signed; -1 for a column or row of a
//     text means "centre it"; -1 for a window's colour, style letter or fill
//     character means "not given" (see the window operations).
//   * Addresses into the PC's memory are pc::FarPtr. Offset arithmetic wraps
//     inside the 64 KiB segment, so any write the library makes, whatever the
//     arguments, stays inside emulated memory; cell buffers and the window
//     owner map are never written outside their bounds either.
//   * Nothing may be called before scr_init, except the delay and sound
//     routines and scr_library_reset.
#pragma once

#include <array>
#include <cstdint>

#include "platform/dos.h"

// ============================================================ screen description
// All zero until scr_init. Items marked "refreshed" are set again each time
// scr_video_mode reads the mode.

extern std::uint16_t scr_cols;  // columns per row (80); refreshed
extern std::uint16_t
    scr_rows;  // rows (25), from page size / (2 x columns); refreshed from the font call
extern std::uint16_t
    scr_page_bytes;  // bytes in one display page, as the BIOS reports (4096 for 80x25)
extern pc::FarPtr
    scr_video_base;          // start of video memory for the mode (B800h, B000h, A000h); refreshed
extern pc::FarPtr scr_base;  // cell (0,0) that all direct output writes into: page 0
extern pc::FarPtr scr_page_base;        // first cell of the displayed page
extern std::int16_t scr_display_page;   // displayed page number; 0 after scr_init
extern std::int16_t scr_mode;           // video mode as last read from the BIOS; refreshed
extern std::int16_t scr_char_height;    // scan lines per character cell; refreshed
extern std::uint16_t scr_cursor_shape;  // last shape read or set: top << 8 | bottom; 0 while hidden

// Adapter flags, 0 or 1, set by scr_detect_adapter (vid_mono by scr_init and
// refreshed by scr_video_mode).
extern std::int16_t vid_ega_class;   // an EGA, VGA or MCGA is the active display
extern std::int16_t vid_ega_active;  // an EGA is the active display
extern std::int16_t vid_vga_active;  // a VGA or MCGA is the active display
extern std::int16_t vid_cga_active;  // a CGA (or a non-mode-7 display without EGA/VGA)
extern std::int16_t vid_mono;        // monochrome display: selects the monochrome colour names

// Video state at start, recorded once by scr_init for scr_show_cursor and
// scr_restore.
extern std::int16_t scr_start_mode;           // video mode at start
extern std::int16_t scr_start_page;           // display page to restore (0)
extern std::int16_t scr_start_cursor_top;     // byte 0040:0061 sign-extended
extern std::int16_t scr_start_cursor_bottom;  // byte 0040:0060 sign-extended

// Cursor shape saved by the last scr_show_cursor(0); 0 = none saved.
extern std::uint16_t scr_saved_cursor;

// ============================================================ colour names
// Set by scr_init for a colour display (0-15, BRIGHT 8, COLORBRIGHT 8, BLINK
// 128) or a monochrome one (every colour 0 or 7, BRIGHT 8, COLORBRIGHT and
// BLINK left at 0). Zero before scr_init.

extern std::uint8_t BLACK, BLUE, GREEN, CYAN, RED, MAGENTA, BROWN, WHITE;  // WHITE is light grey
extern std::uint8_t DARKGRAY, LIGHTBLUE, LIGHTGREEN, LIGHTCYAN, LIGHTRED, LIGHTMAGENTA, YELLOW,
    BRIGHTWHITE;
extern std::uint8_t BRIGHT;       // add to a colour for its intense form
extern std::uint8_t COLORBRIGHT;  // 8 on colour displays only
extern std::uint8_t BLINK;        // attribute bit 7; 128 on colour displays only

// ============================================================ set-up (adapter.cpp)

// Detects the adapter, reads geometry and cursor, records the start state,
// makes page 0 the displayed page and sets the colour names. Never changes the
// video mode. Returns the start video mode. Call once, first.
// A data area reporting 0 columns or a 0 page size gives 0 rows (no division
// by zero). Started in a mode above 13h, which has no text memory, the video
// base falls back to B800h:0000 so that output never goes through a null
// address (it lands in memory the display does not show).
std::int16_t scr_init();

// With -1: reads the mode (INT 10h AH=0Fh) and refreshes scr_mode, scr_cols,
// scr_rows (font call 1130h), scr_char_height, scr_video_base and vid_mono,
// then selects scr_display_page again; returns the mode, or -1 for a mode
// above 13h (base, vid_mono and page then left as they were). With any other
// value: sets that mode (AH=00h), re-reads as above and returns the argument.
std::int16_t scr_video_mode(std::int16_t mode);

// Selects the displayed page (INT 10h AH=05h) and sets scr_display_page and
// scr_page_base (scr_video_base + page x scr_page_bytes, 16-bit offset).
void scr_show_page(std::int16_t page);

// The BIOS cursor shape of the displayed page (INT 10h AH=03h): CH << 8 | CL.
std::uint16_t scr_get_cursor_shape();

// Internal, open to the other library parts.
void scr_detect_adapter();             // sets the vid_* adapter flags
std::int16_t scr_save_start_state();   // records scr_start_*; returns the start mode
std::int16_t scr_query_char_height();  // 0040:0085 on EGA class, else 14 mono / 8
void scr_set_colour_names();           // by vid_mono

// ============================================================ cursor, blink, clear
// (cursor_blink.cpp)

// on = 0: attribute bit 7 gives bright backgrounds; otherwise it blinks.
// EGA class: INT 10h AX=1003h. CGA: port 3D8h per mode 0-3 (other modes:
// nothing written), after re-reading the mode. Otherwise port 3B8h.
void scr_set_blink(std::int16_t on);

// Fills scr_page_bytes / 2 cells from scr_page_base with blanks, attribute
// (bg << 4) | fg (low 8 bits). No BIOS call; the cursor stays.
void scr_clear(std::int16_t fg, std::int16_t bg);

// Blanks from the cursor to the end of its row with INT 10h AH=09h on the
// displayed page, attribute (bg << 4) | fg. The cursor stays.
void scr_clear_eol(std::int16_t fg, std::int16_t bg);

// Moves the cursor of page 0 to (col, row). Not clipped.
void scr_goto(std::int16_t col, std::int16_t row);

// Sets the cursor shape by scan lines; (0, 0) hides the cursor (CX = 2100h);
// a bottom of -1 means the cell's last line. On an EGA with other than 25
// rows the bottom line is adjusted for the EGA BIOS. Returns the new
// scr_cursor_shape (top << 8 | bottom, 16 bits; FFFFh-style values when
// bottom stays -1).
std::uint16_t scr_set_cursor_shape(std::int16_t top, std::int16_t bottom);

// flag = 0: hides the cursor, saving the BIOS shape in scr_saved_cursor;
// returns -1 (and does nothing) when it is already hidden. Otherwise shows it
// with the saved shape, or the start shape if none was saved; returns 0.
std::int16_t scr_show_cursor(std::int16_t flag);

// Puts back page, video mode (which clears the screen and turns blinking on)
// and cursor shape of the start. The cursor position is the mode set's.
void scr_restore();

// Cursor column and row of the displayed page (INT 10h AH=03h).
void scr_get_cursor(std::int16_t* col, std::int16_t* row);

// Cursor to (col, row) of the given page (INT 10h AH=02h).
void scr_place_cursor(std::int16_t col, std::int16_t row, std::int16_t page);

// ============================================================ text output (text.cpp)

// Writes text into cells from (col, row) on, attribute low 8 bits of
// bg x 16 + fg. col -1 centres: (scr_cols - length) / 2 rounded down, which is
// negative for texts longer than the row. No clipping: past the last column
// the text runs on into the next row; cells before cell 0 or past the page
// wrap within the video segment. Control characters are glyphs; the cursor
// does not move. An empty text writes nothing.
void scr_print_at(std::int16_t col, std::int16_t row, std::int16_t fg, std::int16_t bg,
                  const char* text);

// printf-style formatting into one shared 266-byte buffer, then scr_print_at.
// A result longer than 265 characters is cut at 265. Not reentrant.
void scr_printf_at(std::int16_t col, std::int16_t row, std::int16_t fg, std::int16_t bg,
                   const char* format, ...) __attribute__((format(printf, 5, 6)));

// ============================================================ rectangles and borders (rect.cpp)

// The six characters of a line border, in this order.
struct BorderSet {
    std::uint8_t top_left;
    std::uint8_t horizontal;
    std::uint8_t top_right;
    std::uint8_t vertical;
    std::uint8_t bottom_right;
    std::uint8_t bottom_left;
};

// Fills the rectangle (left, top)-(right, bottom), corners inclusive, with ch
// in attribute (bg x 16) OR fg, one 16-bit store per cell. A height or width
// of 0 or less writes nothing. Not clipped: rows wider than the screen run on.
void scr_fill_rect(std::int16_t left, std::int16_t top, std::int16_t right, std::int16_t bottom,
                   std::int16_t fg, std::int16_t bg, std::int16_t ch);

// Draws a one-cell border on the outermost cells of the rectangle, attribute
// bg x 16 + fg; the inside is left alone. Styles as for scr_border_set. The
// order of writes decides what degenerate boxes show (one column: top-right,
// verticals, bottom-left; one row: bottom-left, horizontals, bottom-right).
// A box with right < left or bottom < top draws nothing. Returns 0.
std::int16_t scr_box(std::int16_t left, std::int16_t top, std::int16_t right, std::int16_t bottom,
                     std::int16_t hstyle, std::int16_t vstyle, std::int16_t fg, std::int16_t bg);

// The border for style letters (horizontal, vertical): 's'/'S' single, 'd'/'D'
// double line. A first letter other than S or D gives the custom set: five of
// the first letter and the second as the vertical, unchanged. S or D with a
// second letter that is neither gives the single-line sides for S, double for
// D (the S,S or D,D set). The result points into static storage rewritten by
// every call.
const BorderSet* scr_border_set(std::int16_t hstyle, std::int16_t vstyle);

// ============================================================ windows (window.cpp)

// Colours remembered by win_fill: fg, bg (caller-owned, lives as long as the window).
struct ColourPair {
    std::uint16_t fg;
    std::uint16_t bg;
};

// Frame remembered by win_frame: fg, bg, horizontal and vertical style letter.
struct FrameStyle {
    std::uint16_t fg;
    std::uint16_t bg;
    std::uint16_t hstyle;
    std::uint16_t vstyle;
};

// One window: an off-screen cell buffer and its place on the screen.
struct Window {
    std::uint8_t* cells;          // cols x rows cells, row-major, char then attribute
    std::uint16_t cols;           // full width, frame included
    std::uint16_t rows;           // full height, frame included
    std::int16_t left;            // screen column of window column 0 (set by win_open)
    std::int16_t top;             // screen row of window row 0
    std::int16_t right;           // left + cols - 1
    std::int16_t bottom;          // top + rows - 1
    std::uint16_t screen_offset;  // byte offset of the top-left cell from scr_base
    std::uint16_t level;          // 0 = closed, 1 = front-most, n = n-th from the front
    std::uint16_t number;         // 1-254: index in win_table, mark in win_owner_map
    std::uint8_t* interior;       // first cell inside the frame (cells until framed)
    std::uint16_t inner_cols;     // interior width
    std::uint16_t inner_rows;     // interior height
    ColourPair* fill_colours;     // remembered by win_fill, or null
    FrameStyle* frame_style;      // remembered by win_frame, or null
};

inline constexpr int win_table_size = 255;  // numbers 0-254; 0 unused
inline constexpr int win_map_cols = 132;    // win_owner_map row length, whatever scr_cols is
inline constexpr int win_map_rows = 50;
inline constexpr int win_level_slots = 256;  // levels 0-255; 0 unused, 255 the back level

// Windows by number; entries are never emptied.
extern std::array<Window*, win_table_size> win_table;
// For each screen cell (row x 132 + column) the number of the front-most open
// window covering it; 0 where none ever has.
extern std::array<std::uint8_t, win_map_cols * win_map_rows> win_owner_map;
// Front-to-back order of open windows: entry n holds the window at level n.
extern std::array<Window*, win_level_slots> win_levels;
// Deepest counted level in use (the back level 255 is not counted).
extern std::uint16_t win_level_count;

// Makes a closed, zero-filled window of cols x rows cells and stores its
// handle. Returns its number 1-254 (lowest free; numbers are never given
// back), -1 if the record cannot be allocated (handle null), -2 if the buffer
// cannot (record released, handle must not be used), -3 if all numbers are
// taken (record and buffer kept, handle set, window not in win_table).
std::int16_t win_create(Window** handle, std::uint16_t cols, std::uint16_t rows);

// Draws a line border on the window's outer ring and makes the interior the
// cells inside it (none for a window under 3 cells wide or high: its
// inner_cols / inner_rows wrap as 16-bit values, but fills never leave the
// window's own cells). A non-null style record becomes the remembered one; each -1
// argument is taken from the remembered record (0 if there is none); the
// values used are written back to it as low bytes. Attribute fg + 16 x bg.
// Copies every row to the screen when the window is open.
void win_frame(Window* w, FrameStyle* style, std::int16_t hstyle, std::int16_t vstyle,
               std::int16_t fg, std::int16_t bg);

// Fills the interior with ch (-1: blank) in fg + 16 x bg. A non-null colour
// record becomes the remembered one; -1 colours come from it (0 if there is
// none); used colours are written back as low bytes. Copies the window to the
// screen when open.
void win_fill(Window* w, ColourPair* colours, std::int16_t fg, std::int16_t bg, std::int16_t ch);

// Sets the attribute of every interior cell (characters stay) and writes the
// colours into the remembered colour record, if any. No -1 convention.
void win_recolour(Window* w, std::int16_t fg, std::int16_t bg);

// Writes text into the buffer from (col, row) of the full grid, frame
// included, attribute fg + 16 x bg, running on into following rows; stops at
// the end of the buffer, and characters that would land before its start
// (negative places) are dropped. col -1 centres on the full width, unsigned 16-bit
// arithmetic ((cols - length) / 2, so a text wider than the window wraps to a
// large column and is dropped past the buffer end); row -1 is (rows - 1) / 2.
// When open, copies only the starting row to the screen.
void win_print_at(Window* w, std::int16_t col, std::int16_t row, std::int16_t fg, std::int16_t bg,
                  const char* text);

// Copy an open window's cells to the screen: all of them, one window row, or
// one cell. At level 1 the whole window and rows are copied without the owner
// map; otherwise, and always for a single cell, only cells whose map byte is
// the window's number. Cells off the screen or outside the 132 x 50 map are
// skipped.
void win_refresh(Window* w);
void win_refresh_row(Window* w, std::int16_t r);
void win_refresh_cell(Window* w, std::int16_t c, std::int16_t r);

// ============================================================ opening effects (window_open.cpp)

// Opens a closed window with its top-left cell at (col, row) (-1 centres) at
// front-to-back level 1-255 (1 = in front, 255 = the back level), marks
// win_owner_map and draws it with an effect, calling delay_hook(step_delay)
// after every step (installing delay_precise if the hook is null).
// Effects: 1-4 diagonal wipes from the top-left, top-right, bottom-left,
// bottom-right corner; 5 split from the middle column; 6 column wipe to the
// right; 7 to the left; any other code an explosion from the middle.
// Returns 0, -1 if the window is already open (nothing changes), -2 if the
// level is outside 1-255, -3 if the front-to-back order has no room (a counted
// level while 254 levels are counted, or level 255 while the back level is
// taken), -4 if the window has no number; in all refusals nothing changes.
std::int16_t win_open(Window* w, std::int16_t col, std::int16_t row, std::int16_t effect,
                      double step_delay, std::uint16_t level);

// ============================================================ delay and sound (delay_sound.cpp)

// A routine that pauses for a time in seconds.
using DelayRoutine = void (*)(double seconds);

// Every timed pause goes through this; null at start (win_open installs
// delay_precise if it is still null).
extern DelayRoutine delay_hook;

// Waits seconds x 18.206481934 BIOS tick changes, truncated (0.01 s: none;
// 0.18 s: 3). A call lasts n-1 to n tick periods. Negative times wait nothing;
// times beyond an hour (more ticks than the 16-bit count holds) wait their
// full time.
void delay_seconds(double seconds);

// Waits t - 1 tick changes (t = seconds x 18.206481934, only when t > 1) and
// then the fraction of a tick on timer channel 0, which it restarts (34h) and
// leaves in mode 3 with count 65536 (36h). The tick wait survives the low
// word's wrap and the reset at midnight. Negative times wait only for one
// reading of channel 0.
void delay_precise(double seconds);

// Sounds frequency Hz on timer channel 2 for duration seconds, timed with
// INT 1Ah; duration -1.0 leaves the tone on, -2.0 switches it off. Returns -1
// for frequency 0 (nothing happens, not even for -2.0), else 0. 1-18 Hz, whose
// divisor exceeds 16 bits, play the timer's lowest tone (count 65536,
// 18.2 Hz). A duration of 0 or below (other than the sentinels) clicks: on,
// one clock reading, off. The timing survives the tick word's wrap and the
// reset at midnight.
std::int16_t snd_tone(std::uint16_t frequency, double duration);

// Speaker off: port 61h bits 0 and 1 cleared, channel 2 set to mode 3, count 65536.
void snd_off();

// ============================================================ tests

// Puts every library global back to its program-start state (all zero, the
// tables empty, delay_hook null). Window records and buffers made so far are
// released. For test programs that run many scenarios in one process.
void scr_library_reset();
