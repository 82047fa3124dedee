// SPDX-License-Identifier: MIT
// The clock and date at the ends of the bottom row, on the virtual clock.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/monitor.h"
#include "support/emulated_pc.h"

namespace {

using testing_pc::EmulatedPc;

constexpr std::uint8_t on_blue = 0x17;   // light grey on blue
constexpr std::uint8_t blue_bar = 0x11;  // blue on blue

std::uint16_t tick_word() {
    const pc::FarPtr p{pc::bios_data_seg, pc::bda::timer_ticks};
    return static_cast<std::uint16_t>(pc::peekb(p) | pc::peekb(p + 1) << 8);
}

// The bottom row as the monitor screen leaves it, and a delay hook that
// records each pause: its length in tick changes and the row as it stood
// when the pause began.
class Clock : public ::testing::Test {
protected:
    void SetUp() override {
        scr_library_reset();
        app::reset_state();
        current = this;
        delay_hook = recording_delay;
        scr_init();
        scr_goto(0, 24);
        scr_clear_eol(BLUE, BLUE);
    }
    void TearDown() override {
        current = nullptr;
        scr_library_reset();
        app::reset_state();
    }
    void set_time(pc::DateTime t) { pc.host.set_time(t); }
    std::string row_text(int col, int length) const { return pc.text_at(col, 24, length); }
    std::string row_attrs(int col, int length) const {
        std::string a;
        for (int i = 0; i < length; ++i) a.push_back(static_cast<char>(pc.attr_at(col + i, 24)));
        return a;
    }
    static std::string attrs(std::uint8_t a, int n) {
        return std::string(static_cast<std::size_t>(n), static_cast<char>(a));
    }

    struct Pause {
        double seconds;
        int ticks;
        std::string time_shown;
        std::string date_field;
    };
    static inline Clock* current = nullptr;
    static void recording_delay(double seconds) {
        Clock& t = *current;
        Pause p{seconds, 0, t.row_text(72, 8), t.row_text(0, 10)};
        const std::uint16_t before = tick_word();
        delay_seconds(seconds);
        p.ticks = static_cast<std::uint16_t>(tick_word() - before);
        t.pauses.push_back(p);
    }

    EmulatedPc pc;
    std::vector<Pause> pauses;
};

TEST_F(Clock, ShowsTimeWithLeadingZerosAndDateUnpadded) {
    struct Case {
        pc::DateTime at;
        const char* time;
        const char* date;
    };
    const Case cases[] = {
        {{2026, 6, 15, 1, 9, 5, 7, 0}, "09:05:07", "6/15/2026"},
        {{2026, 12, 31, 4, 23, 59, 59, 0}, "23:59:59", "12/31/2026"},
        {{2027, 1, 1, 5, 0, 0, 1, 0}, "00:00:01", "1/1/2027"},
        {{2026, 10, 5, 1, 10, 10, 10, 0}, "10:10:10", "10/5/2026"},
        {{2027, 1, 12, 2, 1, 2, 3, 99}, "01:02:03", "1/12/2027"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.time);
        set_time(c.at);
        app::show_clock();
        const auto date_cells = static_cast<int>(std::string(c.date).size());
        EXPECT_EQ(row_text(72, 8), c.time);
        EXPECT_EQ(row_attrs(72, 8), attrs(on_blue, 8));
        EXPECT_EQ(row_text(0, date_cells), c.date);
        EXPECT_EQ(row_attrs(0, date_cells), attrs(on_blue, date_cells));
        EXPECT_EQ(row_text(date_cells, 72 - date_cells),
                  std::string(static_cast<std::size_t>(72 - date_cells), ' '));
        EXPECT_EQ(row_attrs(date_cells, 72 - date_cells), attrs(blue_bar, 72 - date_cells));
    }
    EXPECT_TRUE(pauses.empty()) << "no pause outside second 0";
}

TEST_F(Clock, PausesFiveTicksAfterTheTimeAndBeforeTheDateInSecondZero) {
    set_time({2026, 6, 15, 1, 12, 0, 0, 0});
    app::show_clock();
    ASSERT_EQ(pauses.size(), 1u);
    EXPECT_EQ(pauses[0].seconds, 0.3);
    EXPECT_EQ(pauses[0].ticks, 5);
    EXPECT_EQ(pauses[0].time_shown, "12:00:00");
    EXPECT_EQ(pauses[0].date_field, "          ") << "the date comes after the pause";
    EXPECT_EQ(row_text(0, 10), "6/15/2026 ");

    // Every call during second 0 pauses; the first call in second 1 does not.
    while (pc.machine.dos_now().second == 0) app::show_clock();
    const std::size_t in_second_0 = pauses.size();
    EXPECT_GE(in_second_0, 4u);
    EXPECT_LE(in_second_0, 5u);
    for (const Pause& p : pauses) EXPECT_EQ(p.ticks, 5);
    app::show_clock();
    EXPECT_EQ(pauses.size(), in_second_0);
    EXPECT_EQ(row_text(72, 8), "12:00:01");
}

TEST_F(Clock, ShorterDateAtTheYearTurnLeavesNothingOfTheOldOne) {
    set_time({2026, 12, 31, 4, 23, 59, 59, 0});
    app::show_clock();
    EXPECT_EQ(row_text(0, 10), "12/31/2026");
    pc.host.advance_us(1'000'000);
    app::show_clock();
    EXPECT_EQ(row_text(72, 8), "00:00:00");
    EXPECT_EQ(row_text(0, 10), "1/1/2027  ");
    EXPECT_EQ(row_attrs(0, 10), attrs(on_blue, 8) + attrs(blue_bar, 2));
    EXPECT_EQ(row_attrs(10, 62), attrs(blue_bar, 62)) << "nothing else on the row changes";
}

// In the program: during second 0 every pass of the loop pauses, and a key
// pressed in a pause is handled in the gap after it.
TEST(ClockInTheLoop, KeysAreHandledBetweenThePausesOfSecondZero) {
    scr_library_reset();
    app::reset_state();
    EmulatedPc pc(pc::Adapter::vga, 2, {2026, 6, 15, 1, 11, 59, 59, 0});
    const std::int64_t noon = pc.host.local_us() + 1'000'000;
    pc.machine.keyboard().push_byte(' ');
    pc.host.schedule_keys(noon + 50'000, "2");
    std::uint8_t field_in_pause = 0, field_after_pause = 0;
    pc.host.schedule(noon + 100'000, [&] { field_in_pause = pc.char_at(39, 16); });
    pc.host.schedule(noon + 300'000, [&] { field_after_pause = pc.char_at(39, 16); });
    pc.host.schedule_keys(noon + 2'000'000, "\x1b");
    try {
        app::main();
    } catch (const pc::ProgramExit& e) {
        EXPECT_EQ(e.code, 0);
    }
    EXPECT_EQ(field_in_pause, ' ');
    EXPECT_EQ(field_after_pause, '2');

    // Passes, counted by their time reads: a handful in second 0; in second
    // 1 one that shows the new second and one that finds nothing changed and
    // sleeps until second 2.
    int reads_second_0 = 0, reads_second_1 = 0;
    for (const pc::BusEvent& e : pc.log.entries()) {
        if (e.kind != pc::BusEvent::Kind::interrupt || e.number != 0x21 || e.in.ah() != 0x2C)
            continue;
        if (e.out.ch() != 12 || e.out.cl() != 0) continue;
        reads_second_0 += e.out.dh() == 0;
        reads_second_1 += e.out.dh() == 1;
    }
    EXPECT_GE(reads_second_0, 3);
    EXPECT_LE(reads_second_0, 5);
    EXPECT_EQ(reads_second_1, 2);
    scr_library_reset();
    app::reset_state();
}

}  // namespace
