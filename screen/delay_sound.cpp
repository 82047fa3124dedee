// SPDX-License-Identifier: MIT
// delay_sound.cpp - pauses on the BIOS tick count and timer channel 0, and
// tones on timer channel 2.
#include <cmath>
#include <cstdint>

#include "platform/dos.h"
#include "screen/internal.h"
#include "screen/screen.h"

DelayRoutine delay_hook = nullptr;

namespace {

constexpr double ticks_per_second = 18.206481934;

constexpr std::uint16_t pit_channel0_port = 0x40;
constexpr std::uint16_t pit_channel2_port = 0x42;
constexpr std::uint16_t pit_command_port = 0x43;
constexpr std::uint16_t speaker_port = 0x61;
constexpr std::uint8_t speaker_gate_bits = 0x03;  // bit 0: channel 2 gate, bit 1: speaker data

// 8253 command bytes: channel, access low then high byte, mode, binary count.
constexpr std::uint8_t pit_ch0_rate_generator = 0x34;  // mode 2
constexpr std::uint8_t pit_ch0_latch = 0x00;
constexpr std::uint8_t pit_ch0_square_wave = 0x36;  // mode 3, the BIOS setting
constexpr std::uint8_t pit_ch2_square_wave = 0xB6;  // mode 3

// Counts the changes of the tick count's low word as it is read again and
// again. The word wraps from 65535 to 0 about once an hour, and the BIOS count
// starts again from 0 at midnight, which makes the low word jump backwards:
// a forward step counts as the ticks it covers, a backward jump as one tick,
// so that a wait never ends before its time.
class TickCounter {
public:
    explicit TickCounter(std::uint16_t start) : last_(start) {}
    void see(std::uint16_t now) {
        if (now == last_) return;
        const auto forward = static_cast<std::uint16_t>(now - last_);
        elapsed_ += forward < 0x8000 ? forward : 1;
        last_ = now;
    }
    std::uint64_t elapsed() const { return elapsed_; }

private:
    std::uint16_t last_;
    std::uint64_t elapsed_ = 0;
};

std::uint16_t bios_tick_word() { return pc::peekw(screen_detail::bda(pc::bda::timer_ticks)); }

std::uint16_t time_of_day_low_word() {
    pc::Regs r;
    r.set_ah(0x00);
    pc::int86(0x1A, r);
    return r.dx;
}

}  // namespace

void delay_seconds(double seconds) {
    // The count is seconds x 18.2 truncated, formed from the whole and the
    // fractional seconds in extended precision. Negative times (and NaN) wait
    // nothing; times beyond the 16-bit count (about an hour) wait their full
    // time rather than the wrapped count.
    const long double whole = std::trunc(static_cast<long double>(seconds));
    const long double ticks =
        (static_cast<long double>(seconds) - whole) * ticks_per_second + whole * ticks_per_second;
    if (!(ticks >= 1.0L)) return;
    const std::uint32_t n = ticks >= 4294967295.0L ? UINT32_MAX : static_cast<std::uint32_t>(ticks);
    for (std::uint32_t i = 0; i < n; ++i) {
        const std::uint16_t first = bios_tick_word();
        while (bios_tick_word() == first) {
        }
    }
}

void delay_precise(double seconds) {
    const double t = seconds * ticks_per_second;
    const double fraction = t - std::trunc(t);
    const double limit = 65536.0 - fraction * 65536.0;

    if (t > 1.0) {
        // Ends at the first reading that has seen t - 1 tick changes.
        TickCounter ticks(bios_tick_word());
        while (static_cast<double>(ticks.elapsed()) < t - 1.0) ticks.see(bios_tick_word());
    }

    // Restart channel 0 at 65536 and wait the fraction of a tick on its count.
    pc::outp(pit_command_port, pit_ch0_rate_generator);
    pc::outp(pit_channel0_port, 0x00);
    pc::outp(pit_channel0_port, 0x00);
    pc::outp(pit_command_port, pit_ch0_latch);
    std::uint32_t count = 0;
    do {
        const std::uint8_t low = pc::inp(pit_channel0_port);
        const std::uint8_t high = pc::inp(pit_channel0_port);
        count = static_cast<std::uint32_t>(high) << 8 | low;
    } while (static_cast<double>(count) > limit);

    pc::outp(pit_command_port, pit_ch0_square_wave);
    pc::outp(pit_channel0_port, 0x00);
    pc::outp(pit_channel0_port, 0x00);
}

std::int16_t snd_tone(std::uint16_t frequency, double duration) {
    if (frequency == 0) return -1;
    if (duration == -2.0) {
        snd_off();
        return 0;
    }
    // 1 to 18 Hz need a divisor beyond 16 bits; they get the timer's lowest
    // tone, count 65536 (written as 0), 18.2 Hz, instead of a wrapped one.
    std::uint32_t divisor = static_cast<std::uint32_t>(pc::pit_clock_hz / frequency);
    if (divisor > 0xFFFF) divisor = 0;
    const bool timed = duration != -1.0;
    const double t = timed ? duration * ticks_per_second : 0.0;

    pc::outp(speaker_port, static_cast<std::uint8_t>(pc::inp(speaker_port) | speaker_gate_bits));
    pc::outp(pit_command_port, pit_ch2_square_wave);
    pc::outp(pit_channel2_port, static_cast<std::uint8_t>(divisor & 0xFF));
    pc::outp(pit_channel2_port, static_cast<std::uint8_t>(divisor >> 8));
    if (!timed) return 0;

    TickCounter ticks(time_of_day_low_word());
    do {
        ticks.see(time_of_day_low_word());
    } while (static_cast<double>(ticks.elapsed()) < t);
    snd_off();
    return 0;
}

void snd_off() {
    pc::outp(speaker_port, static_cast<std::uint8_t>(pc::inp(speaker_port) & ~speaker_gate_bits));
    pc::outp(pit_command_port, pit_ch2_square_wave);
    pc::outp(pit_channel2_port, 0x00);
    pc::outp(pit_channel2_port, 0x00);
}
