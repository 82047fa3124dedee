// SPDX-License-Identifier: MIT
// machine.h - pc::Machine, the emulated PC behind the DOS program's calls
// (dos.h): 1 MiB of memory with the BIOS data area and text video memory, a
// video BIOS for the VGA, MCGA, EGA, CGA and MDA, the 8253 timer with the
// speaker, the keyboard buffer, the printer service and the equipment word;
// its configuration; and the test seams: an observer of interrupts and port
// I/O, and read access to memory, cursor and speaker. The doubles built on
// them (a virtual-clock host, settable printers, the call log) live with the
// tests.
//
// Pure: no operating system, thread or terminal is reached from here. Time,
// waiting, the speaker and the printers come in through Host and PrinterPort
// (host_interface.h), which the Linux side (host/) or a test provides.
//
// Leaves out: a CPU, interrupt handlers of the program's own, disk files
// (fopen knows only the printer devices), graphics modes (their memory exists
// but is never shown).
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos.h"
#include "platform/host_interface.h"

namespace pc {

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
    // Rises on every real change of what the display shows: a byte of the
    // displayed page (character or attribute) or the display's state (mode,
    // page, cursor place or shape, blink, video on). A write that changes
    // nothing leaves it as it is.
    std::uint64_t display_generation() const { return display_generation_; }
    // The display's state may have changed (a mode set, a cursor, blink,
    // CRTC or mode control write): raises the generation if it did.
    void display_state_may_have_changed();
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
    bool in_displayed_page(std::uint32_t linear) const;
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
    // The display's state as the generation last saw it; the displayed
    // page's bytes follow from it.
    DisplayState shown_state_{};
    std::uint32_t shown_page_bytes_ = 0;
    // What the display showed at the previous key test: its state, and each
    // displayed byte changed since with the value it had. A program may
    // blank a field and write it again on every pass, which changes nothing
    // in the end.
    std::uint64_t key_test_generation_ = ~std::uint64_t{0};
    std::optional<DisplayState> key_test_display_;
    struct ByteChange {
        std::uint32_t linear;
        std::uint8_t before;
    };
    std::vector<ByteChange> changes_since_key_test_;
    bool too_many_changes_ = false;  // more than the log keeps: counts as changed
    Machine* previous_current_ = nullptr;
};

}  // namespace pc
