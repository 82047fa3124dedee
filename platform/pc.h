// SPDX-License-Identifier: MIT
// pc.h - the small emulated PC that the screen library and the monitor run on.
//
// Provides:
//   * the real-mode operations the DOS program called: software interrupts
//     (int86), port I/O (inp/outp), far memory (peekb/pokeb/peekw/pokew),
//     the DOS console (kbhit/getch/putch), date and time, printer devices
//     (fopen/fprintf/fclose on "lpt1".."lpt3"), _bios_printer, _bios_equiplist
//     and exit();
//   * pc::Machine, the emulated PC behind them: 1 MiB of memory with the BIOS
//     data area and text video memory, a video BIOS for the VGA, MCGA, EGA,
//     CGA and MDA, the 8253 timer with the speaker, the keyboard buffer, the
//     printer service and the equipment word;
//   * the small interfaces that join it to the host: Host (clock, waiting,
//     speaker), PrinterPort (one printer behind LPTn);
//   * test seams: an observer of interrupts and port I/O, and read access to
//     memory, cursor and speaker. The doubles built on them (a virtual-clock
//     host, settable printers, the call log) live with the tests.
//
// Pure: no operating system, thread or terminal is reached from here. Time,
// waiting, the speaker and the printers come in through Host and PrinterPort,
// which the Linux side (host/) or a test provides.
//
// Leaves out: a CPU, interrupt handlers of the program's own, disk files
// (fopen knows only the printer devices), graphics modes (their memory exists
// but is never shown).
//
// The free functions act on the current machine (Machine::current); exactly
// one machine is current while the program or a test runs.
#pragma once

#include <array>
#include <cstdarg>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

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
inline constexpr std::int64_t us_per_day = 86'400'000'000;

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

// ---------------------------------------------------------------- host links

// Local date and time as DOS reports them.
struct DateTime {
    std::uint16_t year = 1980;
    std::uint8_t month = 1, day = 1, weekday = 2;  // weekday 0 = Sunday
    std::uint8_t hour = 0, minute = 0, second = 0, hundredths = 0;
};

class Machine;

// Why the machine waits, and until when.
struct WaitRequest {
    // Local time (as local_us() counts it) at which the wait ends at the latest.
    std::int64_t deadline_us = 0;
    // End as soon as a key has been put into the machine's keyboard buffer.
    bool wake_on_key = false;
    // End as soon as a configured printer's status may have changed.
    bool wake_on_printer_change = false;
    // The deadline is the next change of the DOS clock's seconds. The host
    // follows the wall clock to it (a step of the clock, a suspend, a new
    // time zone end the wait at once) rather than sleeping the span it is
    // away now.
    bool until_next_second = false;
};

// What the emulated PC needs from the world it runs in. The PC itself never
// sleeps: whenever the program polls something that has not changed, the
// machine asks the host to wait, and the host decides how (the terminal host
// blocks on the terminal, a timer and the printers' notifications and
// flushes the display, the test host moves its virtual clock on).
class Host {
public:
    virtual ~Host() = default;
    // Local wall-clock time in microseconds since 1970-01-01 00:00 local time
    // (the time zone's offset already added). Drives the BIOS tick count, the
    // timer chip and DOS date and time.
    virtual std::int64_t local_us() = 0;
    // Wait until local_us() reaches request.deadline_us, or earlier for the
    // reasons the request names; a resize, a continue after a stop or a
    // signal end any wait, too. May return early for any reason; callers poll
    // again. The host puts keys it reads into machine.keyboard() and shows
    // the display while it waits.
    virtual void wait(Machine& machine, const WaitRequest& request) = 0;
    // The speaker started (hz > 0) or stopped (hz == 0).
    virtual void speaker_changed(double hz) { (void)hz; }
};

// One printer behind an LPT port, seen the way the BIOS and DOS see it.
// status() must answer at once: a backend that talks to a slow device polls
// it in the background and returns the latest answer here.
// A line a printer port was handed and did not deliver.
struct LostLine {
    std::string why;             // one phrase, no full stop
    bool maybe_printed = false;  // it went out and no answer came back
};

class PrinterPort {
public:
    virtual ~PrinterPort() = default;
    // The BIOS status byte: bit 0 time-out, 3 I/O error, 4 selected,
    // 5 out of paper, 6 acknowledge, 7 not busy.
    virtual std::uint8_t status() = 0;
    // Hand over one closed print stream (everything written between the open
    // and the close of the DOS device). Returns false when the data could not
    // even be accepted; a backend that sends in the background returns true
    // and reports a later failure through its status and its log.
    [[nodiscard]] virtual bool print(std::span<const std::uint8_t> bytes) = 0;
    // What stands behind the port, for messages ("sim:/tmp/p", "/dev/usb/lp0").
    virtual std::string describe() const = 0;

    // Why the latest status shows a fault the printer did not report itself
    // ("connection refused"); "" when there is none.
    virtual std::string fault() const { return {}; }
    // Waits until the port has its first answer from the printer, at most
    // timeout_ms. True when it has one; ports that answer at once return true
    // straight away.
    virtual bool wait_for_first_answer(std::int64_t timeout_ms) {
        (void)timeout_ms;
        return true;
    }
    // Lines accepted by print() that are still on their way to the printer.
    virtual std::size_t lines_waiting() const { return 0; }
    // Waits until no accepted line is on its way any longer: each is given at
    // most the port's own time-out before it counts as not printed. Ports
    // that print while print() runs return at once.
    virtual void finish() {}
    // The lines handed to print() that did not reach the printer, or may not
    // have, oldest first.
    virtual std::vector<LostLine> lines_not_printed() const { return {}; }
    // From now on calls on_change (from any thread, at times needlessly)
    // whenever status() may answer differently than before; replaces an
    // earlier callback, and an empty function ends the calls. False when the
    // port cannot tell: then whoever waits for a change must poll it.
    virtual bool notify_changes(std::function<void()> on_change) {
        (void)on_change;
        return false;
    }
};

// ---------------------------------------------------------------- machine

enum class Adapter { vga, mcga, ega, ega_mono, cga, mda };

std::optional<Adapter> adapter_from_name(std::string_view name);
std::string_view adapter_name(Adapter a);

// What the program asked of the BIOS and the ports: one interrupt call or
// one port access.
struct BusEvent {
    enum class Kind { interrupt, port_out, port_in };
    Kind kind = Kind::interrupt;
    std::uint16_t number = 0;  // interrupt vector or port
    Regs in{};                 // interrupt: registers on entry
    Regs out{};                // interrupt: registers on return
    std::uint8_t value = 0;    // port: the byte written or read
};

// Sees every interrupt call (after it returned) and every port access.
class BusObserver {
public:
    virtual ~BusObserver() = default;
    virtual void on_bus_event(const BusEvent& event) = 0;
};

// One tone of the speaker, for tests and the front end.
struct Tone {
    std::int64_t start_us = 0;
    std::int64_t stop_us = -1;  // -1 while sounding
    double hz = 0.0;
};

struct MachineConfig {
    Adapter adapter = Adapter::vga;
    // LPT1..LPT3; the BIOS counts the ports from LPT1 up to the first empty one.
    std::array<std::shared_ptr<PrinterPort>, 3> printers{};
    // Wait efficiently when the program polls (the default). Off gives an
    // honest busy loop, for comparison in the benchmarks.
    bool efficient_waits = true;
};

// How the hardware cursor shows in its cell: not at all, a thin line near
// the bottom (the CGA's lines 6-7 of 8, the MDA's 11-12 of 14), about half
// the cell, or (nearly) the whole cell.
enum class CursorLook { hidden, underline, half, block };

// What the display shows, read by the front end and by tests.
struct DisplayState {
    Adapter adapter = Adapter::vga;
    std::uint8_t mode = 3;
    std::uint16_t cols = 80, rows = 25;
    FarPtr page_base{colour_text_seg, 0};  // first cell of the displayed page
    bool text_mode = true;
    bool blink_enabled = true;  // attribute bit 7 blinks (else: bright background)
    bool colour_burst = true;   // false in the CGA's black-and-white modes 0 and 2
    bool video_enabled = true;  // mode control bit 3
    std::uint8_t cursor_col = 0, cursor_row = 0;
    std::uint8_t cursor_top = 6, cursor_bottom = 7;  // scan lines, as last programmed
    bool cursor_hidden = false;                      // bit 5 of the start line set (CX = 2000h..)
    std::uint8_t char_height = 16;
    // What the cursor looks like, from the shape the adapter shows: hidden
    // also in graphics modes, with video off, or when the cursor stands
    // outside the displayed page.
    CursorLook cursor_look = CursorLook::underline;
    bool operator==(const DisplayState&) const = default;
};

class VideoAdapter;  // INT 10h, the data area fields, the mode control ports
class Timer;         // 8253 channels 0 and 2, the speaker gate, the tick count

class Machine {
public:
    Machine(Host& host, MachineConfig config);
    ~Machine();
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    // The machine the free functions below act on.
    static Machine& current();
    static Machine* current_or_null();
    // Makes this machine current for its lifetime (or until another is made so).
    void make_current();

    // CPU-side operations.
    void interrupt(std::uint8_t vector, Regs& regs);
    std::uint8_t port_in(std::uint16_t port);
    void port_out(std::uint16_t port, std::uint8_t value);
    std::uint8_t read8(FarPtr p);
    std::uint16_t read16(FarPtr p);
    void write8(FarPtr p, std::uint8_t v);
    void write16(FarPtr p, std::uint16_t v);

    // DOS console, date and time.
    bool dos_key_waiting();
    std::uint8_t dos_read_key();
    void dos_put_char(std::uint8_t ch);
    DateTime dos_now();

    // Printer ports: the installed port behind LPTn (0-2), or null.
    PrinterPort* printer(int index) const;
    int printer_count() const;
    // Hands a closed print stream to a port (DOS's device close).
    [[nodiscard]] bool print_stream(PrinterPort& port, std::span<const std::uint8_t> bytes);

    // The keyboard buffer, holding keys as the BIOS does: an ASCII code and a
    // scan code. DOS reads it one byte a read: a key with ASCII code 0 (an
    // extended key) comes as 0 and then its scan code. The host pushes keys here.
    class Keyboard {
    public:
        // A key with a non-zero ASCII code (the scan code does not matter to DOS).
        void push_byte(std::uint8_t ascii) { push(ascii, 0); }
        // An extended key: ASCII 0 and its PC scan code.
        void push_extended(std::uint8_t scan) { push(0, scan); }
        // Bytes as DOS would deliver them: a 0 byte and the byte after it are
        // one extended key.
        void push_text(std::string_view bytes);
        void push(std::uint8_t ascii, std::uint8_t scan);
        bool empty() const { return keys_.empty(); }
        std::size_t size() const { return keys_.size(); }
        struct Key {
            std::uint8_t ascii, scan;
        };
        Key front() const { return keys_.front(); }
        Key pop();
        void clear() { keys_.clear(); }
        static constexpr std::size_t capacity =
            15;  // keys; more are dropped, as a full BIOS buffer does
    private:
        std::deque<Key> keys_;
    };
    Keyboard& keyboard() { return keyboard_; }

    // Test seams and the front end's view.
    Host& host() { return host_; }
    const MachineConfig& config() const { return config_; }
    std::span<const std::uint8_t> memory() const { return {memory_.data(), memory_.size()}; }
    std::span<std::uint8_t> memory_mut() { return {memory_.data(), memory_.size()}; }
    DisplayState display() const;
    // Incremented on every change that can alter what the display shows
    // (a video memory write, a mode set, cursor or blink changes).
    std::uint64_t display_generation() const { return display_generation_; }
    void touch_display() { ++display_generation_; }
    const std::vector<Tone>& tones() const;
    bool speaker_on() const;
    // Null: nobody is told.
    void set_bus_observer(BusObserver* observer) { observer_ = observer; }
    VideoAdapter& video() { return *video_; }
    Timer& timer() { return *timer_; }
    std::int64_t now_us() { return host_.local_us(); }
    // Waits through the host unless efficient waits are off. Counts as the
    // program waiting on the timer (see dos_call's key test).
    void idle(std::int64_t deadline_us, bool wake_on_key);

private:
    void record(const BusEvent& e) {
        if (observer_) observer_->on_bus_event(e);
    }
    void bios_equipment(Regs& r);
    void bios_printer(Regs& r);
    void bios_time(Regs& r);
    void dos_call(Regs& r);
    std::uint16_t tick_word_polled();
    void refresh_tick_word();
    void wait_for_key_test(bool key_waiting);
    bool display_changed_since_key_test();
    void wait_through_host(const WaitRequest& request);

    Host& host_;
    MachineConfig config_;
    std::vector<std::uint8_t> memory_;
    std::unique_ptr<VideoAdapter> video_;
    std::unique_ptr<Timer> timer_;
    Keyboard keyboard_;
    BusObserver* observer_ = nullptr;
    std::uint64_t display_generation_ = 0;
    std::optional<std::uint16_t> last_tick_word_;  // for sleeping on an unchanged tick
    bool tick_read_repeated_ = false;  // the last read already gave the same word as the one before
    int pending_scan_ = -1;            // DOS: the scan code still owed after a 0 byte
    // Since the previous key test: the program waited on or read the timer,
    // or printed. With an unchanged display, a key test after none of these
    // is a pure polling loop's.
    bool timer_or_print_since_key_test_ = true;
    // What the display showed at the previous key test.
    std::uint64_t key_test_generation_ = ~std::uint64_t{0};
    DisplayState key_test_display_{};
    std::vector<std::uint8_t> key_test_page_;
    Machine* previous_current_ = nullptr;
};

// The program asked to end (exit(), Ctrl-C). Thrown through the program so
// that every destructor (the terminal's above all) runs on the way out.
struct ProgramExit {
    int code = 0;
};

// ---------------------------------------------------------------- the PC as the program sees it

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

// ---------------------------------------------------------------- local time

// Local time as microseconds since 1970-01-01 00:00 local time, and back.
std::int64_t local_us_from(const DateTime& t);
DateTime datetime_from_local_us(std::int64_t us);

}  // namespace pc
