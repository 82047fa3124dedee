// SPDX-License-Identifier: MIT
// Delays and tones on the virtual clock: tick counts, timer channel 0 and 2
// programming, the speaker, and waits across the tick word's wrap.
#include <cmath>
#include <string>
#include <vector>

#include "platform/internal/timer.h"
#include "screen_fixture.h"

namespace {

using screen_test::Pc;

constexpr double factor = 18.206481934;

struct Clock {
    Pc& p;
    std::int64_t start_us;
    std::uint32_t start_ticks;
    explicit Clock(Pc& pc_)
        : p(pc_), start_us(pc_.emu.host.local_us()), start_ticks(pc_.machine().timer().ticks()) {}
    std::uint32_t ticks() const { return p.machine().timer().ticks() - start_ticks; }
    double periods() const {
        return static_cast<double>(p.emu.host.local_us() - start_us) / pc::tick_period_us;
    }
};

// A Pc whose clock stands `before_us` before a tick change.
void stand_before_tick(Pc& p, std::int64_t before_us) {
    const std::int64_t next = p.machine().timer().next_tick_us();
    p.emu.host.advance_us(next - p.emu.host.local_us() - before_us);
}

TEST(DelaySeconds, WaitsWholeTickChanges) {
    struct Case {
        double seconds;
        std::uint32_t ticks;
    };
    const Case cases[] = {{0.01, 0}, {0.054, 0}, {0.055, 1}, {0.1, 1},  {0.18, 3},
                          {0.3, 5},  {1.0, 18},  {0.0, 0},   {-0.5, 0}, {-100.0, 0}};
    for (const Case c : cases) {
        SCOPED_TRACE(c.seconds);
        Pc p;
        stand_before_tick(p, 30'000);  // mid-tick
        const Clock clock(p);
        delay_seconds(c.seconds);
        EXPECT_EQ(clock.ticks(), c.ticks);
        if (c.ticks == 0) {
            EXPECT_EQ(clock.periods(), 0.0);
        } else {
            EXPECT_GT(clock.periods(), c.ticks - 1.0);
            EXPECT_LE(clock.periods(), static_cast<double>(c.ticks));
        }
    }
}

TEST(DelaySeconds, JustBeforeATickLastsBarelyMoreThanNMinusOnePeriods) {
    Pc p;
    stand_before_tick(p, 100);
    const Clock clock(p);
    delay_seconds(0.3);
    EXPECT_EQ(clock.ticks(), 5u);
    EXPECT_LT(clock.periods(), 4.01);
}

TEST(DelaySeconds, BeyondAnHourWaitsItsFullTime) {
    Pc p;
    p.emu.host.limit_us = p.emu.host.local_us() + 3LL * 3600 * 1'000'000;
    const Clock clock(p);
    delay_seconds(3700.0);  // 67364 ticks: more than the 16-bit count holds
    EXPECT_EQ(clock.ticks(), static_cast<std::uint32_t>(3700.0 * factor));
}

// The channel 0 part of delay_precise, as port writes.
const std::vector<std::pair<std::uint16_t, std::uint8_t>> channel0_writes = {
    {0x43, 0x34}, {0x40, 0x00}, {0x40, 0x00}, {0x43, 0x00},
    {0x43, 0x36}, {0x40, 0x00}, {0x40, 0x00}};

TEST(DelayPrecise, WaitsTheFractionOnChannel0) {
    Pc p;
    stand_before_tick(p, 40'000);
    const Clock clock(p);
    delay_precise(0.01);
    EXPECT_EQ(clock.ticks(), 0u) << "t = 0.182: no tick part";
    EXPECT_NEAR(clock.periods(), 0.182, 0.01);
    EXPECT_EQ(p.port_writes(), channel0_writes);
}

TEST(DelayPrecise, WholeTicksThenTheFraction) {
    struct Case {
        double ticks;           // t
        std::uint32_t changes;  // tick changes seen at the end of the tick part
        double fraction;
    };
    for (const Case c : {Case{5.462, 5, 0.462}, Case{1.5, 1, 0.5}, Case{0.5, 0, 0.5}}) {
        SCOPED_TRACE(c.ticks);
        Pc p;
        stand_before_tick(p, 20'000);
        const double phase = 20'000.0 / pc::tick_period_us;  // time to the first change
        const Clock clock(p);
        delay_precise(c.ticks / factor);
        // Reprogramming channel 0 restarts the tick period, so measure time:
        // the tick part ends at a change, the fraction follows.
        const double tick_part = c.changes == 0 ? 0.0 : phase + (c.changes - 1);
        EXPECT_NEAR(clock.periods(), tick_part + c.fraction, 0.01);
    }
}

// A seconds value whose t is exactly the whole number n.
double seconds_for_exact_ticks(double n) {
    double s = n / factor;
    for (int i = 0; i < 8 && s * factor != n; ++i)
        s = std::nextafter(s, s * factor < n ? 1e9 : 0.0);
    return s;
}

TEST(DelayPrecise, WholeTicksWaitOneChangeLessAndNoFraction) {
    for (const double n : {1.0, 5.0}) {
        SCOPED_TRACE(n);
        const double s = seconds_for_exact_ticks(n);
        if (s * factor != n) GTEST_SKIP() << "no double gives t exactly " << n;
        Pc p;
        stand_before_tick(p, 20'000);
        const Clock clock(p);
        delay_precise(s);
        const double phase = 20'000.0 / pc::tick_period_us;
        const double expect = n == 1.0 ? 0.0 : phase + (n - 2);
        EXPECT_NEAR(clock.periods(), expect, 0.001);
        // One reading of channel 0 when there is no fraction to wait.
        std::size_t reads = 0;
        for (const pc::BusEvent& e : p.machine_log())
            if (e.kind == pc::BusEvent::Kind::port_in && e.number == 0x40) ++reads;
        EXPECT_EQ(reads, 2u);
    }
}

TEST(DelayPrecise, NegativeTimesOnlyReprogramChannel0) {
    Pc p;
    const Clock clock(p);
    delay_precise(-3.0);
    EXPECT_EQ(clock.ticks(), 0u);
    EXPECT_LT(clock.periods(), 0.001);
    EXPECT_EQ(p.port_writes(), channel0_writes);
}

// Port 61h writes keep every bit but the two speaker bits as last read.
std::vector<std::pair<std::uint16_t, std::uint8_t>> writes_with_gate_reads(const Pc& p) {
    std::vector<std::pair<std::uint16_t, std::uint8_t>> out;
    std::uint8_t last_read = 0;
    for (const pc::BusEvent& e : p.machine_log()) {
        if (e.kind == pc::BusEvent::Kind::port_in && e.number == 0x61) last_read = e.value;
        if (e.kind != pc::BusEvent::Kind::port_out) continue;
        if (e.number == 0x61) {
            EXPECT_EQ(e.value & ~3, last_read & ~3) << "other bits written back unchanged";
            out.emplace_back(0x61, static_cast<std::uint8_t>(e.value & 3));
        } else {
            out.emplace_back(e.number, e.value);
        }
    }
    return out;
}

TEST(SndTone, The400HzRefusalTone) {
    Pc p;
    stand_before_tick(p, 30'000);
    EXPECT_EQ(snd_tone(400, 0.1), 0);
    const std::vector<std::pair<std::uint16_t, std::uint8_t>> expect = {
        {0x61, 3},                                 // gate and speaker on first
        {0x43, 0xB6}, {0x42, 0xA6}, {0x42, 0x0B},  // divisor 2982: 400.13 Hz
        {0x61, 0},    {0x43, 0xB6}, {0x42, 0x00}, {0x42, 0x00}};
    EXPECT_EQ(writes_with_gate_reads(p), expect);
    const auto& tones = p.machine().tones();
    ASSERT_EQ(tones.size(), 1u);
    EXPECT_NEAR(tones[0].hz, 1193182.0 / 2982, 0.01);
    // Ends at the second tick change after the start: 30 ms, then one period.
    const double length =
        static_cast<double>(tones[0].stop_us - tones[0].start_us) / pc::tick_period_us;
    EXPECT_NEAR(length, 30'000.0 / pc::tick_period_us + 1.0, 0.01);
    // Timed with INT 1Ah function 00h.
    const auto clock_calls = p.interrupts(0x1A);
    ASSERT_GE(clock_calls.size(), 3u);
    for (const auto& e : clock_calls) EXPECT_EQ(e.in.ah(), 0x00);
    EXPECT_FALSE(p.machine().speaker_on());
}

TEST(SndTone, SentinelsAndFrequencyZero) {
    Pc p;
    EXPECT_EQ(snd_tone(1000, -1.0), 0);
    EXPECT_TRUE(p.machine().speaker_on());
    EXPECT_TRUE(p.interrupts(0x1A).empty()) << "not timed";
    p.emu.log.clear();
    EXPECT_EQ(snd_tone(0, -2.0), -1);
    EXPECT_EQ(snd_tone(0, 0.5), -1);
    EXPECT_TRUE(p.machine_log().empty()) << "frequency 0 does nothing at all";
    EXPECT_TRUE(p.machine().speaker_on());
    p.emu.host.advance_us(50'000);
    EXPECT_EQ(snd_tone(1000, -2.0), 0);
    EXPECT_FALSE(p.machine().speaker_on());
    EXPECT_EQ(p.writes_to(0x42), (std::vector<std::uint8_t>{0x00, 0x00}));
    ASSERT_EQ(p.machine().tones().size(), 1u);
    EXPECT_NEAR(p.machine().tones()[0].hz, 1193182.0 / 1193, 0.01);

    snd_tone(1000, -1.0);
    snd_off();
    EXPECT_FALSE(p.machine().speaker_on());
}

TEST(SndTone, ZeroOrNegativeDurationsClick) {
    for (const double d : {0.0, -0.5, -3.0}) {
        SCOPED_TRACE(d);
        Pc p;
        const Clock clock(p);
        EXPECT_EQ(snd_tone(800, d), 0);
        EXPECT_EQ(p.interrupts(0x1A).size(), 2u) << "the start and one further reading";
        EXPECT_FALSE(p.machine().speaker_on());
        const std::vector<std::pair<std::uint16_t, std::uint8_t>> on_then_off = {
            {0x61, 3}, {0x43, 0xB6}, {0x42, 0xD3}, {0x42, 0x05},
            {0x61, 0}, {0x43, 0xB6}, {0x42, 0x00}, {0x42, 0x00}};
        EXPECT_EQ(writes_with_gate_reads(p), on_then_off);
        EXPECT_LE(clock.periods(), 1.0);
    }
}

TEST(SndTone, LowFrequenciesGetTheLowestTone) {
    struct Case {
        std::uint16_t hz;
        std::uint8_t low, high;
    };
    for (const Case c : {Case{1, 0x00, 0x00}, Case{18, 0x00, 0x00}, Case{19, 0x4F, 0xF5},
                         Case{65535, 0x12, 0x00}}) {
        SCOPED_TRACE(c.hz);
        Pc p;
        snd_tone(c.hz, -1.0);
        EXPECT_EQ(p.writes_to(0x42), (std::vector<std::uint8_t>{c.low, c.high}));
        snd_off();
    }
}

// Waits that start shortly before the low word of the tick count wraps (at
// 65535, and at 32767 for the signed reading), or before the count restarts
// at midnight, still end after their time.
TEST(Waits, EndOnTimeAcrossTheTickWordsWrapAndMidnight) {
    struct Case {
        const char* name;
        pc::DateTime start;
    };
    // Tick 32768 comes at 00:29:59.81, tick 65536 at 00:59:59.62.
    const Case cases[] = {
        {"signed wrap", {2026, 6, 15, 1, 0, 29, 59, 75}},
        {"unsigned wrap", {2026, 6, 15, 1, 0, 59, 59, 55}},
        {"midnight", {2026, 6, 15, 1, 23, 59, 59, 93}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            Pc p;
            p.emu.host.set_time(c.start);
            const Clock clock(p);
            snd_tone(400, 0.1);
            ASSERT_EQ(p.machine().tones().size(), 1u);
            EXPECT_LE(clock.periods(), 2.0);
            EXPECT_GT(clock.periods(), 1.0);
        }
        for (const double seconds : {0.3, 1.0}) {
            Pc p;
            p.emu.host.set_time(c.start);
            const Clock clock(p);
            delay_precise(seconds);
            EXPECT_LE(clock.periods(), seconds * factor + 0.01);
            EXPECT_GT(clock.periods(), seconds * factor - 1.0);
        }
        {
            Pc p;
            p.emu.host.set_time(c.start);
            const Clock clock(p);
            delay_seconds(0.3);
            EXPECT_LE(clock.periods(), 5.0);
            EXPECT_GT(clock.periods(), 4.0);
        }
    }
}

}  // namespace
