// SPDX-License-Identifier: MIT
// The emulated PC: memory, interrupt dispatch, the equipment word, the
// printer service, the time-of-day service and the keyboard buffer.
#include "platform/machine.h"

#include <algorithm>
#include <cstring>

#include "platform/internal/timer.h"
#include "platform/internal/video.h"

namespace pc {

namespace {

Machine* g_current = nullptr;

constexpr std::uint32_t memory_bytes = 0x100000;  // the 8086's 1 MiB
constexpr std::uint32_t tick_word_linear = bios_data_seg * 16u + bda::timer_ticks;

// Equipment word bits other than the printer count (bits 15-14): one floppy
// drive (bit 0), one serial port (bits 11-9), and the initial video mode in
// bits 5-4 (10b: 80x25 colour, 11b: 80x25 monochrome).
std::uint16_t equipment_base(Adapter a) {
    const std::uint16_t video = (a == Adapter::mda || a == Adapter::ega_mono) ? 0x30 : 0x20;
    return static_cast<std::uint16_t>(0x0001 | video | 0x0200);
}

}  // namespace

std::optional<Adapter> adapter_from_name(std::string_view name) {
    // clang-format off
    static constexpr std::pair<std::string_view, Adapter> names[] = {
        {"vga", Adapter::vga}, {"mcga", Adapter::mcga}, {"ega", Adapter::ega},
        {"ega-mono", Adapter::ega_mono}, {"cga", Adapter::cga}, {"mda", Adapter::mda},
    };
    // clang-format on
    for (const auto& [n, a] : names)
        if (n == name) return a;
    return std::nullopt;
}

std::string_view adapter_name(Adapter a) {
    switch (a) {
    case Adapter::vga: return "vga";
    case Adapter::mcga: return "mcga";
    case Adapter::ega: return "ega";
    case Adapter::ega_mono: return "ega-mono";
    case Adapter::cga: return "cga";
    case Adapter::mda: return "mda";
    }
    return "vga";
}

// ---------------------------------------------------------------- keyboard

void Machine::Keyboard::push(std::uint8_t ascii, std::uint8_t scan) {
    if (keys_.size() < capacity) keys_.push_back({ascii, scan});
}

void Machine::Keyboard::push_text(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const auto b = static_cast<std::uint8_t>(bytes[i]);
        if (b == 0 && i + 1 < bytes.size())
            push_extended(static_cast<std::uint8_t>(bytes[++i]));
        else
            push(b, 0);
    }
}

Machine::Keyboard::Key Machine::Keyboard::pop() {
    const Key k = keys_.front();
    keys_.pop_front();
    return k;
}

// ---------------------------------------------------------------- machine

Machine::Machine(Host& host, MachineConfig config)
    : host_(host), config_(std::move(config)), memory_(memory_bytes, 0) {
    // The BIOS counts printer adapters from LPT1 up to the first missing one.
    for (std::size_t i = 0; i < config_.printers.size(); ++i)
        if (!config_.printers[i])
            for (std::size_t j = i; j < config_.printers.size(); ++j) config_.printers[j].reset();
    const auto equipment =
        static_cast<std::uint16_t>(equipment_base(config_.adapter) | (printer_count() << 14));
    memory_[bios_data_seg * 16u + bda::equipment] = static_cast<std::uint8_t>(equipment);
    memory_[bios_data_seg * 16u + bda::equipment + 1] = static_cast<std::uint8_t>(equipment >> 8);
    for (int i = 0; i < 3; ++i) memory_[bios_data_seg * 16u + bda::printer_timeout + i] = 20;
    timer_ = std::make_unique<Timer>(*this);
    video_ = std::make_unique<VideoAdapter>(*this, config_.adapter);
    video_->reset();
    display_state_may_have_changed();
    make_current();
}

Machine::~Machine() {
    if (g_current == this) g_current = previous_current_ == this ? nullptr : previous_current_;
}

Machine& Machine::current() { return *g_current; }
Machine* Machine::current_or_null() { return g_current; }

void Machine::make_current() {
    if (g_current != this) previous_current_ = g_current;
    g_current = this;
}

PrinterPort* Machine::printer(int index) const {
    if (index < 0 || index >= static_cast<int>(config_.printers.size())) return nullptr;
    return config_.printers[static_cast<std::size_t>(index)].get();
}

int Machine::printer_count() const {
    int n = 0;
    while (n < 3 && config_.printers[static_cast<std::size_t>(n)]) ++n;
    return n;
}

DisplayState Machine::display() const { return video_->state(); }
const std::vector<Tone>& Machine::tones() const { return timer_->tones(); }
bool Machine::speaker_on() const { return timer_->speaker_on(); }

void Machine::idle(std::int64_t deadline_us, bool wake_on_key) {
    timer_or_print_since_key_test_ = true;
    WaitRequest request;
    request.deadline_us = deadline_us;
    request.wake_on_key = wake_on_key;
    wait_through_host(request);
}

void Machine::wait_through_host(const WaitRequest& request) {
    // A naive port spins: the host still gets to read keys and show the
    // screen, but never sleeps.
    if (config_.efficient_waits) {
        host_.wait(*this, request);
        return;
    }
    WaitRequest now = request;
    now.deadline_us = host_.local_us();
    host_.wait(*this, now);
}

bool Machine::print_stream(PrinterPort& port, std::span<const std::uint8_t> bytes) {
    timer_or_print_since_key_test_ = true;
    return port.print(bytes);
}

// Whether what the display shows differs from what it showed at the
// previous key test; the generation alone would count a field blanked and
// written again. Costs nothing while the display is left alone.
bool Machine::display_changed_since_key_test() {
    if (display_generation_ == key_test_generation_) return false;
    key_test_generation_ = display_generation_;
    const DisplayState d = display();
    bool changed = too_many_changes_ || key_test_display_ != d;
    if (!changed) {
        // The first change of each byte holds the value it had then.
        std::stable_sort(
            changes_since_key_test_.begin(), changes_since_key_test_.end(),
            [](const ByteChange& a, const ByteChange& b) { return a.linear < b.linear; });
        for (std::size_t i = 0; i < changes_since_key_test_.size() && !changed; ++i) {
            const ByteChange& c = changes_since_key_test_[i];
            if (i > 0 && changes_since_key_test_[i - 1].linear == c.linear) continue;
            changed = memory_[c.linear] != c.before;
        }
    }
    key_test_display_ = d;
    changes_since_key_test_.clear();
    too_many_changes_ = false;
    return changed;
}

void Machine::display_state_may_have_changed() {
    if (!video_) return;  // still being built
    const DisplayState d = display();
    shown_page_bytes_ = std::uint32_t{2} * d.cols * d.rows;
    if (d == shown_state_) return;
    shown_state_ = d;
    ++display_generation_;
}

bool Machine::in_displayed_page(std::uint32_t linear) const {
    // Offsets wrap inside the page's segment, as the adapter reads them.
    const std::uint32_t in_segment = (linear - shown_state_.page_base.seg * 16u) & 0xFFFFFu;
    if (in_segment > 0xFFFF) return false;
    const auto from_page = static_cast<std::uint16_t>(in_segment - shown_state_.page_base.off);
    return from_page < shown_page_bytes_;
}

// The key test of a loop that does nothing but poll (since its previous key
// test it has not waited on the timer, changed the display or printed) would
// give the same answers again and again until a key comes, a printer
// changes or the DOS clock's seconds move on: it sleeps until the first of
// them. Any other key test waits a moment for a key, as it always has.
void Machine::wait_for_key_test(bool key_waiting) {
    const bool changed = display_changed_since_key_test();
    const bool polling_only = !timer_or_print_since_key_test_ && !changed;
    timer_or_print_since_key_test_ = false;
    if (key_waiting) return;
    const std::int64_t now = host_.local_us();
    WaitRequest request;
    request.wake_on_key = true;
    // A printer's change ends even the short wait: the pass after it shows
    // the change without waiting out the rest.
    request.wake_on_printer_change = true;
    if (polling_only) {
        constexpr std::int64_t us_per_s = 1'000'000;
        const std::int64_t second = now / us_per_s - (now % us_per_s < 0 ? 1 : 0);
        request.deadline_us = (second + 1) * us_per_s;
        request.until_next_second = true;
    } else {
        request.deadline_us = now + 10'000;
    }
    wait_through_host(request);
}

// ---------------------------------------------------------------- memory

void Machine::refresh_tick_word() {
    timer_or_print_since_key_test_ = true;
    const std::uint32_t t = timer_->ticks();
    for (std::uint32_t i = 0; i < 4; ++i)
        memory_[tick_word_linear + i] = static_cast<std::uint8_t>(t >> (8 * i));
}

// The program polls the tick word in a busy loop until it changes. A read
// that would give the same value for the third time in a row sleeps until the
// next tick instead: the answers are the same, the CPU stays idle. The first
// repeat is answered at once, because a loop that waits for n changes reads
// the word once more at the start of every wait (value first, then "until it
// differs"); sleeping there would make each wait a tick longer.
std::uint16_t Machine::tick_word_polled() {
    refresh_tick_word();
    auto word = static_cast<std::uint16_t>(timer_->ticks());
    if (tick_read_repeated_ && word == last_tick_word_) {
        idle(timer_->next_tick_us(), false);
        refresh_tick_word();
        word = static_cast<std::uint16_t>(timer_->ticks());
    }
    tick_read_repeated_ = word == last_tick_word_;
    last_tick_word_ = word;
    return word;
}

std::uint8_t Machine::read8(FarPtr p) {
    const std::uint32_t a = p.linear();
    if (a >= tick_word_linear && a < tick_word_linear + 4) refresh_tick_word();
    return memory_[a];
}

std::uint16_t Machine::read16(FarPtr p) {
    if (p.linear() == tick_word_linear) return tick_word_polled();
    return static_cast<std::uint16_t>(read8(p) | read8(p + 1) << 8);
}

void Machine::write8(FarPtr p, std::uint8_t v) {
    const std::uint32_t a = p.linear();
    if (memory_[a] != v && in_displayed_page(a)) {
        ++display_generation_;
        // A segment's worth of changes between two key tests is no polling loop's.
        constexpr std::size_t kept = 0x10000;
        if (changes_since_key_test_.size() < kept)
            changes_since_key_test_.push_back({a, memory_[a]});
        else
            too_many_changes_ = true;
    }
    memory_[a] = v;
}

void Machine::write16(FarPtr p, std::uint16_t v) {
    // Two byte stores: a word at offset FFFFh wraps to offset 0 of the segment.
    write8(p, static_cast<std::uint8_t>(v));
    write8(p + 1, static_cast<std::uint8_t>(v >> 8));
}

// ---------------------------------------------------------------- ports

std::uint8_t Machine::port_in(std::uint16_t port) {
    std::uint8_t v = 0xFF;  // nothing answers: the bus floats high
    if (auto r = video_->port_in(port))
        v = *r;
    else if (auto t = timer_->port_in(port)) {
        v = *t;
        timer_or_print_since_key_test_ = true;
    }
    record({BusEvent::Kind::port_in, port, {}, {}, v});
    return v;
}

void Machine::port_out(std::uint16_t port, std::uint8_t value) {
    record({BusEvent::Kind::port_out, port, {}, {}, value});
    if (!video_->port_out(port, value) && timer_->port_out(port, value))
        timer_or_print_since_key_test_ = true;
}

// ---------------------------------------------------------------- interrupts

void Machine::interrupt(std::uint8_t vector, Regs& regs) {
    const Regs in = regs;
    switch (vector) {
    case 0x10: video_->int10(regs); break;   // video services
    case 0x11: bios_equipment(regs); break;  // equipment word
    case 0x17: bios_printer(regs); break;    // printer services
    case 0x1A: bios_time(regs); break;       // time of day
    case 0x21: dos_call(regs); break;        // DOS functions
    default: break;                          // an empty vector: IRET
    }
    record({BusEvent::Kind::interrupt, vector, in, regs, 0});
}

void Machine::bios_equipment(Regs& r) {
    r.ax = static_cast<std::uint16_t>(memory_[bios_data_seg * 16u + bda::equipment] |
                                      memory_[bios_data_seg * 16u + bda::equipment + 1] << 8);
}

// INT 17h. DX selects the printer, AH the service: 00h print the byte in AL,
// 01h initialise the port, 02h read the status; each returns the status in AH.
// Service 01h would pulse INIT on a PC and reset the printer; the program
// polls with it hundreds of times a second, so here it only reads the status.
// A printer number with no adapter behind it returns AH as it came in.
void Machine::bios_printer(Regs& r) {
    PrinterPort* port = r.dx < 3 ? printer(r.dx) : nullptr;
    if (!port) return;
    switch (r.ah()) {
    case 0x00: {
        const std::uint8_t byte = r.al();
        if (!print_stream(*port, std::span<const std::uint8_t>(&byte, 1))) {
            r.set_ah(static_cast<std::uint8_t>(port->status() | 0x01));
            return;
        }
        r.set_ah(port->status());
        return;
    }
    case 0x01:
    case 0x02: r.set_ah(port->status()); return;
    default: return;
    }
}

// INT 1Ah. 00h: CX:DX the tick count since midnight, AL non-zero once after
// midnight has passed.
void Machine::bios_time(Regs& r) {
    if (r.ah() != 0x00) return;
    const std::uint16_t low = tick_word_polled();
    const std::uint32_t t = timer_->ticks();
    r.cx = static_cast<std::uint16_t>(t >> 16);
    r.dx = low;
    r.set_al(timer_->take_midnight_flag() ? 1 : 0);
}

// ---------------------------------------------------------------- DOS

namespace {

// DOS answers Ctrl-C in console input by ending the program (INT 23h).
constexpr std::uint8_t ctrl_c = 0x03;
constexpr int ctrl_c_exit_code = 130;  // the shell's code for a program ended by SIGINT

}  // namespace

void Machine::dos_call(Regs& r) {
    switch (r.ah()) {
    case 0x06:  // direct console output (DL = FFh would be input; not used)
        if (r.dl() != 0xFF) {
            Regs tty;
            tty.ax = static_cast<std::uint16_t>(0x0E00 | r.dl());
            tty.bx =
                static_cast<std::uint16_t>(memory_[bios_data_seg * 16u + bda::active_page] << 8);
            video_->int10(tty);
            r.set_al(r.dl());
        }
        return;
    case 0x08: {  // console input without echo, waits for a key
        if (pending_scan_ >= 0) {
            r.set_al(static_cast<std::uint8_t>(pending_scan_));
            pending_scan_ = -1;
            return;
        }
        while (keyboard_.empty()) idle(host_.local_us() + 100'000, true);
        const Keyboard::Key k = keyboard_.pop();
        if (k.ascii == ctrl_c) throw ProgramExit{ctrl_c_exit_code};
        if (k.ascii == 0) pending_scan_ = k.scan;
        r.set_al(k.ascii);
        return;
    }
    case 0x0B: {  // console status: AL = FFh when a byte can be read
        wait_for_key_test(pending_scan_ >= 0 || !keyboard_.empty());
        if (pending_scan_ < 0 && !keyboard_.empty() && keyboard_.front().ascii == ctrl_c) {
            keyboard_.clear();
            throw ProgramExit{ctrl_c_exit_code};
        }
        r.set_al(pending_scan_ >= 0 || !keyboard_.empty() ? 0xFF : 0x00);
        return;
    }
    case 0x2A: {  // get date: CX year, DH month, DL day, AL day of week
        const DateTime t = datetime_from_local_us(host_.local_us());
        r.cx = t.year;
        r.set_dh(t.month);
        r.set_dl(t.day);
        r.set_al(t.weekday);
        return;
    }
    case 0x2C: {  // get time: CH hour, CL minute, DH second, DL hundredths
        const DateTime t = datetime_from_local_us(host_.local_us());
        r.set_ch(t.hour);
        r.set_cl(t.minute);
        r.set_dh(t.second);
        r.set_dl(t.hundredths);
        return;
    }
    default: return;
    }
}

bool Machine::dos_key_waiting() {
    Regs r;
    r.ax = 0x0B00;
    interrupt(0x21, r);
    return r.al() != 0;
}

std::uint8_t Machine::dos_read_key() {
    Regs r;
    r.ax = 0x0800;
    interrupt(0x21, r);
    return r.al();
}

void Machine::dos_put_char(std::uint8_t ch) {
    Regs r;
    r.ax = 0x0600;
    r.set_dl(ch);
    interrupt(0x21, r);
}

DateTime Machine::dos_now() { return datetime_from_local_us(host_.local_us()); }

// ---------------------------------------------------------------- calendar

namespace {

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void civil_from_days(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y = static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2);
}

}  // namespace

std::int64_t local_us_from(const DateTime& t) {
    const std::int64_t days = days_from_civil(t.year, t.month, t.day);
    return days * us_per_day +
           ((t.hour * 60 + t.minute) * 60 + t.second) * std::int64_t{1'000'000} +
           t.hundredths * std::int64_t{10'000};
}

DateTime datetime_from_local_us(std::int64_t us) {
    std::int64_t days = us / us_per_day;
    std::int64_t rest = us % us_per_day;
    if (rest < 0) {
        rest += us_per_day;
        --days;
    }
    std::int64_t y;
    unsigned m, d;
    civil_from_days(days, y, m, d);
    DateTime t;
    t.year = static_cast<std::uint16_t>(y);
    t.month = static_cast<std::uint8_t>(m);
    t.day = static_cast<std::uint8_t>(d);
    t.weekday = static_cast<std::uint8_t>(((days % 7) + 11) % 7);  // 1970-01-01 was a Thursday
    const std::int64_t secs = rest / 1'000'000;
    t.hour = static_cast<std::uint8_t>(secs / 3600);
    t.minute = static_cast<std::uint8_t>(secs / 60 % 60);
    t.second = static_cast<std::uint8_t>(secs % 60);
    t.hundredths = static_cast<std::uint8_t>(rest / 10'000 % 100);
    return t;
}

// ---------------------------------------------------------------- free functions

void int86(std::uint8_t vector, Regs& regs) { Machine::current().interrupt(vector, regs); }
std::uint8_t inp(std::uint16_t port) { return Machine::current().port_in(port); }
void outp(std::uint16_t port, std::uint8_t value) { Machine::current().port_out(port, value); }
std::uint8_t peekb(FarPtr p) { return Machine::current().read8(p); }
std::uint16_t peekw(FarPtr p) { return Machine::current().read16(p); }
void pokeb(FarPtr p, std::uint8_t v) { Machine::current().write8(p, v); }
void pokew(FarPtr p, std::uint16_t v) { Machine::current().write16(p, v); }

int kbhit() { return Machine::current().dos_key_waiting() ? 1 : 0; }
int getch() { return Machine::current().dos_read_key(); }
int putch(int ch) {
    Machine::current().dos_put_char(static_cast<std::uint8_t>(ch));
    return ch & 0xFF;
}

void _dos_getdate(dosdate_t* d) {
    Regs r;
    r.ax = 0x2A00;
    int86(0x21, r);
    d->year = r.cx;
    d->month = r.dh();
    d->day = r.dl();
    d->dayofweek = r.al();
}

void _dos_gettime(dostime_t* t) {
    Regs r;
    r.ax = 0x2C00;
    int86(0x21, r);
    t->hour = r.ch();
    t->minute = r.cl();
    t->second = r.dh();
    t->hsecond = r.dl();
}

std::uint16_t _bios_printer(std::uint16_t service, std::uint16_t printer, std::uint16_t data) {
    Regs r;
    r.ax = static_cast<std::uint16_t>((service & 0xFF) << 8 | (data & 0xFF));
    r.dx = printer;
    int86(0x17, r);
    return r.ah();
}

std::uint16_t _bios_equiplist() {
    Regs r;
    int86(0x11, r);
    return r.ax;
}

[[noreturn]] void exit(int code) { throw ProgramExit{code}; }

}  // namespace pc
