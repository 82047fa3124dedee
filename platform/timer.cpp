// SPDX-License-Identifier: MIT
// The 8253/8254 timer, the speaker behind channel 2 and port 61h, and the
// BIOS tick count that channel 0 drives.
//
// Time is counted in timer clocks since 1970-01-01 00:00 local time, worked
// out from the host's clock whenever the program looks; a counter is the
// clock at which its count was loaded plus its mode.
#include "platform/internal/timer.h"

#include <algorithm>
#include <array>

namespace pc {

namespace {

constexpr std::int64_t us_per_s = 1'000'000;
constexpr std::int64_t clocks_per_day = 86'400 * pit_clock_hz;
constexpr std::int64_t poll_idle_us = 100;
constexpr double min_tone_hz = 20.0;

// Port 61h (the 8255's port B on the PC, the system control port on the AT).
constexpr std::uint8_t pb_timer2_gate = 0x01;
constexpr std::uint8_t pb_speaker_data = 0x02;
constexpr std::uint8_t pb_refresh = 0x10;     // read only: toggles with memory refresh
constexpr std::uint8_t pb_timer2_out = 0x20;  // read only: channel 2's output

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    if (a % b != 0 && (a < 0) != (b < 0)) --q;
    return q;
}

// Timer clocks elapsed at local time us, rounded down; split so that nothing
// overflows.
std::int64_t clock_at(std::int64_t us) {
    const std::int64_t s = floor_div(us, us_per_s);
    return s * pit_clock_hz + (us - s * us_per_s) * pit_clock_hz / us_per_s;
}

// The first microsecond at which clock_at() reaches clock.
std::int64_t us_at_clock(std::int64_t clock) {
    const std::int64_t s = floor_div(clock, pit_clock_hz);
    return s * us_per_s + ((clock - s * pit_clock_hz) * us_per_s + pit_clock_hz - 1) / pit_clock_hz;
}

std::int64_t day_of(std::int64_t us) { return floor_div(us, us_per_day); }

struct Channel {
    std::uint8_t mode = 3;    // 0-5
    std::uint8_t access = 3;  // 1: low byte only, 2: high byte only, 3: low then high
    std::int64_t count = 65536;
    bool running = true;  // false from a control word until its count is complete
    std::int64_t load_clock = 0;
    std::uint16_t held_value = 0;  // what a stopped counter reads
    std::uint8_t low_written = 0;
    bool write_high_next = false;
    bool read_high_next = false;
    std::optional<std::uint16_t> latch;
    std::uint16_t read_value = 0;  // the value whose bytes the current read pair returns
    bool reading_latch = false;

    bool periodic() const { return mode == 2 || mode == 3; }

    std::uint16_t value_at(std::int64_t clock) const {
        if (!running) return held_value;
        const std::int64_t e = std::max<std::int64_t>(0, clock - load_clock);
        std::int64_t v;
        if (mode == 2) {
            v = count - e % count;  // count down to 1, then reload
        } else if (mode == 3) {
            const std::int64_t half = std::max<std::int64_t>(1, count / 2);
            v = 2 * (half - e % half);  // by twos, twice a period
        } else {
            v = count - e;  // the one-shot modes count on through 0
        }
        return static_cast<std::uint16_t>(v & 0xFFFF);
    }

    bool out_at(std::int64_t clock, bool gate) const {
        if (!running) return mode != 0;
        if (!gate && periodic()) return true;
        const std::int64_t e = std::max<std::int64_t>(0, clock - load_clock);
        switch (mode) {
        case 0: return e >= count;
        case 2: return e % count != count - 1;
        case 3: return e % count < (count + 1) / 2;
        default: return true;
        }
    }

    // Periods completed (terminal counts reached) by clock.
    std::int64_t periods_at(std::int64_t clock) const {
        const std::int64_t e = std::max<std::int64_t>(0, clock - load_clock);
        return periodic() ? e / count : (e >= count ? 1 : 0);
    }
};

}  // namespace

struct Timer::Impl {
    explicit Impl(Machine& m) : machine(m) {
        const std::int64_t now = machine.now_us();
        const std::int64_t clock = clock_at(now);
        // As the BIOS left it: channel 0 in mode 3 with 65536, in phase with
        // local midnight; channel 1 refreshing memory every 18 clocks;
        // channel 2 parked at 65536 with the speaker off.
        tick_day = flag_day = day_of(now);
        ch[0].load_clock = tick_day * clocks_per_day;
        ch[1].mode = 2;
        ch[1].count = 18;
        ch[1].load_clock = clock;
        ch[2].load_clock = clock;
    }

    Machine& machine;
    std::array<Channel, 3> ch{};
    std::int64_t tick_day = 0;        // the local day ticks_at_load belongs to
    std::uint32_t ticks_at_load = 0;  // the tick count when channel 0's count was loaded
    std::uint32_t held_ticks = 0;     // the tick count while channel 0 is stopped
    std::int64_t held_day = 0;
    std::int64_t flag_day = 0;  // the day take_midnight_flag last saw
    std::uint8_t port_b = 0;    // the value last written to 61h
    bool refresh = false;
    double speaker_hz = 0.0;
    std::vector<Tone> tones;

    std::int64_t now_clock() { return clock_at(machine.now_us()); }

    std::uint32_t ticks() {
        const std::int64_t now = machine.now_us();
        const std::int64_t day = day_of(now);
        const Channel& c = ch[0];
        if (!c.running) return day == held_day ? held_ticks : 0;
        const std::int64_t clock = clock_at(now);
        if (day < tick_day || clock < c.load_clock) {
            // The clock was set back: count from that day's midnight again.
            ch[0].load_clock = day * clocks_per_day;
            tick_day = day;
            ticks_at_load = 0;
        }
        const std::int64_t n = day == tick_day
                                   ? ticks_at_load + c.periods_at(clock)
                                   : c.periods_at(clock) - c.periods_at(day * clocks_per_day);
        return static_cast<std::uint32_t>(std::clamp<std::int64_t>(n, 0, ticks_per_day - 1));
    }

    std::int64_t next_tick_us() {
        const std::int64_t now = machine.now_us();
        const std::int64_t midnight = (day_of(now) + 1) * us_per_day;
        const Channel& c = ch[0];
        if (!c.running) return std::min(now + static_cast<std::int64_t>(tick_period_us), midnight);
        (void)ticks();
        const std::int64_t clock = clock_at(now);
        std::int64_t next = midnight;
        if (c.periodic())
            next = us_at_clock(c.load_clock + (c.periods_at(clock) + 1) * c.count);
        else if (c.periods_at(clock) == 0)
            next = us_at_clock(c.load_clock + c.count);
        return std::max(now + 1, std::min(next, midnight));
    }

    bool take_midnight_flag() {
        const std::int64_t day = day_of(machine.now_us());
        const bool passed = day > flag_day;
        flag_day = day;
        return passed;
    }

    // A new count starts a fresh period; by the next access the counter has
    // counted once.
    void load(int index, std::int64_t count) {
        Channel& c = ch[static_cast<std::size_t>(index)];
        const std::int64_t now = machine.now_us();
        if (index == 0) {
            const std::uint32_t t = ticks();
            tick_day = day_of(now);
            ticks_at_load = t;
        }
        c.count = count;
        c.running = true;
        c.load_clock = clock_at(now) - 1;
        if (index == 2) update_speaker();
    }

    void control_word(std::uint8_t v) {
        const int select = v >> 6;
        if (select == 3) return;  // the 8254's read-back command
        Channel& c = ch[static_cast<std::size_t>(select)];
        const auto access = static_cast<std::uint8_t>(v >> 4 & 3);
        if (access == 0) {
            // Counter latch: the next read (pair) gives the count of this moment.
            if (!c.latch) c.latch = c.value_at(now_clock());
            return;
        }
        if (select == 0) {
            held_ticks = ticks();
            held_day = day_of(machine.now_us());
        }
        c.held_value = c.value_at(now_clock());
        c.access = access;
        c.mode = static_cast<std::uint8_t>(v >> 1 & 7);
        if (c.mode > 5) c.mode = static_cast<std::uint8_t>(c.mode - 4);  // 6 and 7 are 2 and 3
        c.running = false;
        c.write_high_next = c.read_high_next = false;
        c.latch.reset();
        if (select == 2) update_speaker();
    }

    void write_counter(int index, std::uint8_t v) {
        Channel& c = ch[static_cast<std::size_t>(index)];
        std::int64_t count = v;
        if (c.access == 2) {
            count = v << 8;
        } else if (c.access == 3) {
            if (!c.write_high_next) {
                c.low_written = v;
                c.write_high_next = true;
                return;
            }
            c.write_high_next = false;
            count = v << 8 | c.low_written;
        }
        load(index, count == 0 ? 65536 : count);
    }

    std::uint8_t read_counter(int index) {
        Channel& c = ch[static_cast<std::size_t>(index)];
        const bool second = c.access == 3 && c.read_high_next;
        if (!second) {
            c.reading_latch = c.latch.has_value();
            if (c.reading_latch) {
                c.read_value = *c.latch;
            } else {
                // A program reading the running count is spinning on it.
                if (index == 0) machine.idle(machine.now_us() + poll_idle_us, false);
                c.read_value = c.value_at(now_clock());
            }
        }
        const bool high = c.access == 2 || second;
        const auto byte = static_cast<std::uint8_t>(high ? c.read_value >> 8 : c.read_value);
        if (c.access == 3) c.read_high_next = !c.read_high_next;
        if ((c.access != 3 || second) && c.reading_latch) {
            c.latch.reset();
            c.reading_latch = false;
        }
        return byte;
    }

    void write_port_b(std::uint8_t v) {
        const bool gate_rises = !(port_b & pb_timer2_gate) && (v & pb_timer2_gate);
        port_b = v;
        // A rising gate restarts channel 2's period in modes 2 and 3.
        if (gate_rises && ch[2].running && ch[2].periodic()) ch[2].load_clock = now_clock() - 1;
        update_speaker();
    }

    std::uint8_t read_port_b() {
        refresh = !refresh;
        const bool out2 = ch[2].out_at(now_clock(), (port_b & pb_timer2_gate) != 0);
        return static_cast<std::uint8_t>((port_b & ~(pb_refresh | pb_timer2_out)) |
                                         (refresh ? pb_refresh : 0) | (out2 ? pb_timer2_out : 0));
    }

    void update_speaker() {
        double hz = 0.0;
        const Channel& c = ch[2];
        if ((port_b & (pb_timer2_gate | pb_speaker_data)) == (pb_timer2_gate | pb_speaker_data) &&
            c.running && c.periodic()) {
            const double f = static_cast<double>(pit_clock_hz) / static_cast<double>(c.count);
            if (f >= min_tone_hz) hz = f;
        }
        if (hz == speaker_hz) return;
        const std::int64_t now = machine.now_us();
        if (speaker_hz > 0.0 && !tones.empty()) {
            tones.back().stop_us = now;
            if (tones.back().start_us == now) tones.pop_back();
        }
        if (hz > 0.0) tones.push_back({now, -1, hz});
        speaker_hz = hz;
        machine.host().speaker_changed(hz);
    }
};

Timer::Timer(Machine& machine) : impl_(std::make_unique<Impl>(machine)) {}
Timer::~Timer() = default;

std::uint32_t Timer::ticks() { return impl_->ticks(); }
std::int64_t Timer::next_tick_us() { return impl_->next_tick_us(); }
bool Timer::take_midnight_flag() { return impl_->take_midnight_flag(); }

bool Timer::port_out(std::uint16_t port, std::uint8_t value) {
    switch (port) {
    case 0x40:
    case 0x41:
    case 0x42: impl_->write_counter(port - 0x40, value); return true;
    case 0x43: impl_->control_word(value); return true;
    case 0x61: impl_->write_port_b(value); return true;
    default: return false;
    }
}

std::optional<std::uint8_t> Timer::port_in(std::uint16_t port) {
    switch (port) {
    case 0x40:
    case 0x41:
    case 0x42: return impl_->read_counter(port - 0x40);
    case 0x61: return impl_->read_port_b();
    default: return std::nullopt;  // 43h cannot be read
    }
}

bool Timer::speaker_on() const { return impl_->speaker_hz > 0.0; }
const std::vector<Tone>& Timer::tones() const { return impl_->tones; }

}  // namespace pc
