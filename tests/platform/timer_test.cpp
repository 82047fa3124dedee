// SPDX-License-Identifier: MIT
// The timer chip, the speaker and the BIOS tick count, on the virtual clock.
#include "platform/internal/timer.h"

#include <gtest/gtest.h>

#include <vector>

#include "support/emulated_pc.h"

namespace {

using testing_pc::EmulatedPc;

constexpr pc::DateTime at(int hour, int minute, int second, int hundredths) {
    return {2026,
            6,
            15,
            1,
            static_cast<std::uint8_t>(hour),
            static_cast<std::uint8_t>(minute),
            static_cast<std::uint8_t>(second),
            static_cast<std::uint8_t>(hundredths)};
}

std::uint16_t read_counter0() {
    const std::uint8_t low = pc::inp(0x40);
    return static_cast<std::uint16_t>(pc::inp(0x40) << 8 | low);
}

pc::Regs time_of_day() {
    pc::Regs r;
    pc::int86(0x1A, r);
    return r;
}

// ---------------------------------------------------------------- tick count

TEST(TickCount, CountsFromLocalMidnight) {
    const struct {
        pc::DateTime time;
        std::uint32_t ticks;
    } cases[] = {
        {at(0, 0, 0, 0), 0},
        {at(0, 0, 0, 6), 1},      // 60 ms: past the first 54.9 ms tick
        {at(1, 0, 0, 0), 65543},  // 3600 s x 18.2065
        {at(10, 30, 15, 0), 688479},
        {at(12, 0, 0, 0), 786521},
        {at(23, 59, 59, 99), 0x1800B0 - 1},  // the count never reaches the day's total
    };
    for (const auto& c : cases) {
        EmulatedPc pc(pc::Adapter::vga, 1, c.time);
        EXPECT_EQ(pc.machine.timer().ticks(), c.ticks)
            << int{c.time.hour} << ":" << int{c.time.minute};
        const pc::Regs r = time_of_day();
        EXPECT_EQ((std::uint32_t{r.cx} << 16 | r.dx), c.ticks) << "INT 1Ah agrees";
        EXPECT_EQ(r.al(), 0);
    }
}

TEST(TickCount, AdvancesWithTheClockAndNextTickIsExact) {
    EmulatedPc pc(pc::Adapter::vga, 1, at(10, 30, 15, 0));
    pc::Timer& timer = pc.machine.timer();
    const std::uint32_t start = timer.ticks();
    pc.host.advance_us(1'000'000);
    EXPECT_EQ(timer.ticks() - start, 18u);  // 18.2 ticks a second
    pc.host.advance_us(9'000'000);
    EXPECT_EQ(timer.ticks() - start, 182u);

    const std::uint32_t now = timer.ticks();
    const std::int64_t next = timer.next_tick_us();
    pc.host.advance_us(next - pc.host.local_us() - 1);
    EXPECT_EQ(timer.ticks(), now);
    pc.host.advance_us(1);
    EXPECT_EQ(timer.ticks(), now + 1);
    EXPECT_NEAR(static_cast<double>(timer.next_tick_us() - pc.host.local_us()), pc::tick_period_us,
                1.0);
}

TEST(TickCount, StartsAgainAtMidnightWithTheRolloverFlag) {
    EmulatedPc pc(pc::Adapter::vga, 1, at(23, 59, 59, 0));
    pc.host.limit_us = pc.host.local_us() + 2 * 86'400'000'000;
    EXPECT_EQ(pc.machine.timer().ticks(), 1573024u);
    pc.host.advance_us(2'000'000);  // 00:00:01
    const pc::Regs first = time_of_day();
    EXPECT_EQ(first.cx, 0);
    EXPECT_EQ(first.dx, 18) << "the period runs on across midnight";
    EXPECT_EQ(first.al(), 1);
    EXPECT_EQ(time_of_day().al(), 0) << "the flag is reported once";
    // The next midnight is a day later, not a tick count later.
    pc.host.advance_us(86'400'000'000);
    EXPECT_EQ(time_of_day().al(), 1);
}

TEST(TickCount, ReprogrammingChannel0RestartsThePeriod) {
    // Two machines on the same clock; one restarts channel 0 30 ms into a
    // period and so reaches its next tick 30 ms later than the other.
    EmulatedPc steady(pc::Adapter::vga, 1, at(10, 30, 15, 0));
    EmulatedPc shifted(pc::Adapter::vga, 1, at(10, 30, 15, 0));
    const std::int64_t into_period =
        steady.machine.timer().next_tick_us() - steady.host.local_us() + 30'000;
    steady.host.advance_us(into_period);
    shifted.host.advance_us(into_period);
    const std::uint32_t n = steady.machine.timer().ticks();
    ASSERT_EQ(shifted.machine.timer().ticks(), n);

    for (std::uint8_t command : {std::uint8_t{0x34}, std::uint8_t{0x36}}) {
        shifted.machine.port_out(0x43, command);
        shifted.machine.port_out(0x40, 0x00);
        shifted.machine.port_out(0x40, 0x00);
    }
    steady.host.advance_us(40'000);  // steady has ticked (after 24.9 ms), shifted not yet
    shifted.host.advance_us(40'000);
    EXPECT_EQ(steady.machine.timer().ticks(), n + 1);
    EXPECT_EQ(shifted.machine.timer().ticks(), n);
    steady.host.advance_us(20'000);
    shifted.host.advance_us(20'000);
    EXPECT_EQ(shifted.machine.timer().ticks(), n + 1);
    // The lag stays: 101 periods after the restart, 15 ms before shifted's
    // tick, steady is one tick ahead again.
    const auto later = static_cast<std::int64_t>(101 * pc::tick_period_us) - 15'000 - 60'000;
    steady.host.advance_us(later);
    shifted.host.advance_us(later);
    EXPECT_EQ(steady.machine.timer().ticks(), n + 101);
    EXPECT_EQ(shifted.machine.timer().ticks(), n + 100);
}

// ---------------------------------------------------------------- channel 0

TEST(Channel0, LatchHoldsOnlyTheNextReadPair) {
    EmulatedPc pc;
    // As a fine delay does it: rate generator with 65536, then latch.
    pc::outp(0x43, 0x34);
    pc::outp(0x40, 0x00);
    pc::outp(0x40, 0x00);
    pc::outp(0x43, 0x00);
    pc.host.advance_us(5'000);
    const int waits = pc.host.waits;
    EXPECT_EQ(read_counter0(), 0xFFFF) << "latched right after loading, one clock counted";
    EXPECT_EQ(pc.host.waits, waits) << "a latched read does not wait";

    // Later pairs read the running count: 5 ms of counting and the pair's short wait.
    const std::uint16_t running = read_counter0();
    EXPECT_EQ(pc.host.waits, waits + 1);
    EXPECT_NEAR(65536.0 - running, 5'100 * 1.193182, 3.0);
    const std::uint16_t later = read_counter0();
    EXPECT_LT(later, running);

    // A second latch command before the pair is read does not move the latch.
    pc::outp(0x43, 0x00);
    pc.host.advance_us(1'000);
    pc::outp(0x43, 0x00);
    EXPECT_EQ(read_counter0(), later)
        << "latched at the first command, with the count of the last read";
}

TEST(Channel0, FineDelayLoopEndsAfterTheFraction) {
    // The read loop of a fine delay of 0.01 s: count until the count falls to
    // 65536 - 0.182 x 65536.
    EmulatedPc pc;
    const std::int64_t start = pc.host.local_us();
    pc::outp(0x43, 0x34);
    pc::outp(0x40, 0x00);
    pc::outp(0x40, 0x00);
    pc::outp(0x43, 0x00);
    const double limit = 65536.0 - 0.18206481934 * 65536.0;
    int pairs = 0;
    while (read_counter0() > limit && pairs < 100'000) ++pairs;
    pc::outp(0x43, 0x36);
    pc::outp(0x40, 0x00);
    pc::outp(0x40, 0x00);
    EXPECT_NEAR(static_cast<double>(pc.host.local_us() - start), 10'000.0, 150.0);
    EXPECT_GT(pairs, 50);
    EXPECT_LT(pairs, 200) << "each running read pair waits about 100 us instead of spinning";

    // Mode 3 counts by twos.
    pc::outp(0x43, 0x00);
    EXPECT_EQ(read_counter0() % 2, 0);
}

// ---------------------------------------------------------------- channel 2 and the speaker

void speaker_on_bits() { pc::outp(0x61, static_cast<std::uint8_t>(pc::inp(0x61) | 0x03)); }

void program_channel2(std::uint16_t divisor) {
    pc::outp(0x43, 0xB6);
    pc::outp(0x42, static_cast<std::uint8_t>(divisor));
    pc::outp(0x42, static_cast<std::uint8_t>(divisor >> 8));
}

void speaker_off() {
    pc::outp(0x61, static_cast<std::uint8_t>(pc::inp(0x61) & ~0x03));
    program_channel2(0);
}

TEST(Speaker, ToneStartsAndStopsWithPort61) {
    EmulatedPc pc;
    const std::int64_t start = pc.host.local_us();
    speaker_on_bits();
    program_channel2(0x0BA6);  // 1193182 / 400
    ASSERT_TRUE(pc.machine.speaker_on());
    ASSERT_EQ(pc.machine.tones().size(), 1u);
    EXPECT_NEAR(pc.machine.tones()[0].hz, 400.13, 0.005);
    EXPECT_EQ(pc.machine.tones()[0].start_us, start);
    EXPECT_EQ(pc.machine.tones()[0].stop_us, -1);

    pc.host.advance_us(100'000);
    speaker_off();
    EXPECT_FALSE(pc.machine.speaker_on());
    EXPECT_EQ(pc.machine.tones()[0].stop_us, start + 100'000);
    ASSERT_EQ(pc.host.speaker_calls.size(), 2u);
    EXPECT_NEAR(pc.host.speaker_calls[0], 400.13, 0.005);
    EXPECT_EQ(pc.host.speaker_calls[1], 0.0);

    // The same again: the parked count of 65536 (18.2 Hz) between the gate
    // write and the new divisor is no tone.
    speaker_on_bits();
    program_channel2(0x0BA6);
    speaker_off();
    EXPECT_EQ(pc.machine.tones().size(), 1u) << "a tone stopped at its start is dropped";
    EXPECT_EQ(pc.host.speaker_calls.size(), 4u);
}

TEST(Speaker, FrequencyFollowsTheDivisorAndBothBits) {
    const struct {
        std::uint8_t bits;  // port 61h bits 0-1
        std::uint16_t divisor;
        double hz;  // 0: silent
    } cases[] = {
        {3, 0x0BA6, 400.128}, {3, 0x0533, 896.455}, {3, 0x0001, 1193182.0},
        {3, 59659, 20.0},     {3, 0x0000, 0.0},  // 65536: 18.2 Hz, below a tone
        {1, 0x0BA6, 0.0},                        // gate without speaker data
        {2, 0x0BA6, 0.0},                        // speaker data without the gate
    };
    for (const auto& c : cases) {
        EmulatedPc pc;
        program_channel2(c.divisor);
        pc::outp(0x61, c.bits);
        EXPECT_EQ(pc.machine.speaker_on(), c.hz > 0) << c.divisor;
        if (c.hz > 0) {
            EXPECT_NEAR(pc.machine.tones().back().hz, c.hz, 0.001);
        }
    }
}

TEST(Speaker, ANewDivisorWhileSoundingStartsANewTone) {
    EmulatedPc pc;
    speaker_on_bits();
    program_channel2(0x0BA6);
    pc.host.advance_us(50'000);
    program_channel2(0x0533);
    ASSERT_EQ(pc.machine.tones().size(), 2u);
    EXPECT_EQ(pc.machine.tones()[0].stop_us, pc.machine.tones()[1].start_us);
    EXPECT_NEAR(pc.machine.tones()[1].hz, 896.455, 0.001);
    EXPECT_EQ(pc.host.speaker_calls.back(), pc.machine.tones()[1].hz);
}

TEST(Speaker, Port61ReadsBackWhatWasWritten) {
    EmulatedPc pc;
    pc::outp(0x61, 0x0C);
    const std::uint8_t a = pc::inp(0x61), b = pc::inp(0x61);
    EXPECT_EQ(a & 0xCF, 0x0C);
    EXPECT_NE(a & 0x10, b & 0x10) << "refresh toggles";
    EXPECT_EQ(a & 0x20, 0x20) << "channel 2's output is high while its gate is low";

    // With the gate open, the output follows the square wave: high for the
    // first half of each period.
    program_channel2(1000);
    pc::outp(0x61, 0x01);
    EXPECT_EQ(pc::inp(0x61) & 0x20, 0x20);
    pc.host.advance_us(600);  // 716 clocks: second half
    EXPECT_EQ(pc::inp(0x61) & 0x20, 0x00);
}

}  // namespace
