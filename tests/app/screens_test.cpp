// SPDX-License-Identifier: MIT
// The title screen and the monitor screen, compared cell by cell with the
// golden screens, and the ways into and out of them.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/monitor.h"
#include "golden.h"
#include "support/emulated_pc.h"

namespace {

using testing_pc::EmulatedPc;

constexpr std::int64_t us_per_s = 1'000'000;

// Library and application globals are per run; every test starts clean.
class AppScreens : public ::testing::Test {
protected:
    void SetUp() override {
        scr_library_reset();
        app::reset_state();
    }
    void TearDown() override {
        scr_library_reset();
        app::reset_state();
    }
};

// Runs the program to its end; returns its exit code.
int run_main() {
    try {
        app::main();
    } catch (const pc::ProgramExit& e) {
        return e.code;
    }
}

// The low word of the BIOS tick count, read without the polling side effects
// of a word read.
std::uint16_t tick_word() {
    const pc::FarPtr p{pc::bios_data_seg, pc::bda::timer_ticks};
    return static_cast<std::uint16_t>(pc::peekb(p) | pc::peekb(p + 1) << 8);
}

// ---------------------------------------------------------------- title screen

// Stands in for delay_seconds during the title screen: snapshots the screen
// at every banner pause and measures the pause in tick changes; optionally a
// key arrives in the middle of the n-th banner pause.
struct TitleRun {
    EmulatedPc pc;
    std::vector<golden::Screen> at_pause;
    std::vector<int> ticks_waited;
    // Virtual time from the end of each pause to the start of the next.
    std::vector<std::int64_t> between_pauses_us;
    std::optional<std::int64_t> pause_end_us;
    int key_during_pause = 0;  // 1-based; 0: none

    // Start-up as the program does it up to the title screen, with the
    // recording delay in the hook.
    void show() {
        current = this;
        delay_hook = recording_delay;
        scr_init();
        scr_set_blink(0);
        scr_clear(BLACK, BLACK);
        scr_show_cursor(0);
        app::show_title_screen();
        current = nullptr;
    }

    static inline TitleRun* current = nullptr;
    static void recording_delay(double seconds) {
        if (seconds != 0.18) {
            delay_seconds(seconds);
            return;
        }
        TitleRun& run = *current;
        if (run.pause_end_us)
            run.between_pauses_us.push_back(run.pc.host.local_us() - *run.pause_end_us);
        run.at_pause.push_back(golden::capture(run.pc));
        if (static_cast<int>(run.at_pause.size()) == run.key_during_pause)
            run.pc.host.schedule_keys(run.pc.host.local_us() + 60'000, "x");
        const std::uint16_t before = tick_word();
        delay_seconds(seconds);
        run.ticks_waited.push_back(static_cast<std::uint16_t>(tick_word() - before));
        run.pause_end_us = run.pc.host.local_us();
    }
};

TEST_F(AppScreens, TitleFlashesLightCyanAndYellowWithThreeTickPauses) {
    TitleRun run;
    run.key_during_pause = 3;
    run.show();
    ASSERT_EQ(run.at_pause.size(), 4u);
    EXPECT_TRUE(golden::matches("title_before_flash", run.at_pause[0]));
    EXPECT_TRUE(golden::matches("title_flash_cyan", run.at_pause[1]));
    EXPECT_TRUE(golden::matches("title_flash_yellow", run.at_pause[2]));
    EXPECT_TRUE(golden::matches("title_flash_cyan", run.at_pause[3]));
    EXPECT_TRUE(golden::matches("title_flash_yellow", golden::capture(run.pc)));
    for (std::size_t i = 0; i < run.ticks_waited.size(); ++i)
        EXPECT_EQ(run.ticks_waited[i], 3) << "pause " << i + 1;
    // Between two pauses at most the short key test's wait: the key test of
    // a loop that also waits on the timer never sleeps to the next second.
    ASSERT_EQ(run.between_pauses_us.size(), 3u);
    for (const std::int64_t gap : run.between_pauses_us) EXPECT_LE(gap, 10'000 + 100);
    EXPECT_EQ(run.pc.host.second_waits, 0);
    EXPECT_TRUE(run.pc.machine.keyboard().empty()) << "the key is consumed";
}

TEST_F(AppScreens, TitleReadsAKeyAfterTheTwoPausesOfItsCycle) {
    struct Case {
        int key_during_pause;
        std::size_t pauses;
    };
    for (const Case c : {Case{1, 2}, Case{2, 2}, Case{3, 4}, Case{4, 4}, Case{5, 6}}) {
        SCOPED_TRACE("key during pause " + std::to_string(c.key_during_pause));
        TearDown();
        SetUp();
        TitleRun run;
        run.key_during_pause = c.key_during_pause;
        run.show();
        EXPECT_EQ(run.at_pause.size(), c.pauses);
        EXPECT_TRUE(run.pc.machine.keyboard().empty());
    }
}

TEST_F(AppScreens, TitleReadsAWaitingKeyAtOnceWithoutFlash) {
    TitleRun run;
    run.pc.machine.keyboard().push_byte('x');
    run.show();
    EXPECT_TRUE(run.at_pause.empty());
    EXPECT_TRUE(golden::matches("title_before_flash", golden::capture(run.pc)));
    EXPECT_TRUE(run.pc.machine.keyboard().empty());
}

// ---------------------------------------------------------------- the program's screens

struct Timed {
    double at_s;
    std::string keys;
};

// One run of the program: a key on the title screen, scheduled keys, a
// snapshot of the screen at a time, ESC afterwards.
struct ProgramRun {
    int printers = 1;
    std::array<std::uint8_t, 3> status{0x90, 0x90, 0x90};
    pc::DateTime start{2026, 6, 15, 1, 10, 30, 10, 0};
    std::string title_keys = " ";  // waiting when the title screen comes up
    std::vector<Timed> keys;
    double snapshot_at_s = 7.5;
    double esc_at_s = 8.0;

    golden::Screen shot;
    pc::DisplayState shot_display;
    int exit_code = -1;

    void run(const std::function<void(EmulatedPc&)>& at_snapshot = {}) {
        EmulatedPc pc(pc::Adapter::vga, printers, start);
        for (int i = 0; i < 3; ++i) pc.printers[i]->set_status(status[static_cast<std::size_t>(i)]);
        const std::int64_t t0 = pc.host.local_us();
        auto at = [t0](double s) { return t0 + static_cast<std::int64_t>(s * us_per_s); };
        pc.machine.keyboard().push_text(title_keys);
        for (const Timed& k : keys) pc.host.schedule_keys(at(k.at_s), k.keys);
        pc.host.schedule(at(snapshot_at_s), [&] {
            shot = golden::capture(pc);
            shot_display = pc.machine.display();
            if (at_snapshot) at_snapshot(pc);
        });
        pc.host.schedule_keys(at(esc_at_s), "\x1b");
        exit_code = run_main();
    }
};

TEST_F(AppScreens, MonitorScreenMatchesGoldens) {
    struct Case {
        const char* golden;
        int printers;
        std::array<std::uint8_t, 3> status;
        pc::DateTime start;  // the golden's time less 7 s
        std::vector<Timed> keys;
    };
    const Case cases[] = {
        {"monitor_ports0", 0, {0x90, 0x90, 0x90}, {2026, 6, 15, 1, 10, 30, 10, 0}, {}},
        {"monitor_ports1", 1, {0x90, 0x00, 0x00}, {2026, 6, 15, 1, 10, 30, 10, 0}, {}},
        {"monitor_ports2", 2, {0x29, 0x90, 0x00}, {2027, 1, 2, 6, 9, 5, 0, 0}, {}},
        {"monitor_ports3", 3, {0xFF, 0x00, 0x00}, {2026, 12, 31, 4, 23, 59, 50, 0}, {}},
        {"monitor_lpt1", 3, {0x90, 0xFF, 0x00}, {2026, 6, 15, 1, 10, 30, 10, 0}, {{1.0, "1"}}},
        {"monitor_lpt2", 3, {0xFF, 0x10, 0x00}, {2026, 6, 15, 1, 10, 30, 10, 0}, {{1.0, "2"}}},
        {"monitor_lpt3", 3, {0xFF, 0x00, 0x48}, {2026, 6, 15, 1, 10, 30, 10, 0}, {{1.0, "3"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.golden);
        TearDown();
        SetUp();
        ProgramRun run;
        run.printers = c.printers;
        run.status = c.status;
        run.start = c.start;
        run.keys = c.keys;
        run.run();
        EXPECT_EQ(run.exit_code, 0);
        EXPECT_TRUE(golden::matches(c.golden, run.shot));
        EXPECT_EQ(run.shot_display.cursor_col, 39);
        EXPECT_EQ(run.shot_display.cursor_row, 16);
        EXPECT_FALSE(run.shot_display.cursor_hidden);
    }
}

TEST_F(AppScreens, ExtendedKeyOnTitleScreenContinuesAndLeavesNothingForTheLoop) {
    // Alt+M is 00h 32h and Shift+F1 00h 54h: each continues past the title as
    // any other key does, and its scan code is not read by the loop as "2"
    // or "t".
    for (const std::string& keys : {std::string("\0\x32", 2), std::string("\0\x54", 2)}) {
        ProgramRun run;
        run.printers = 2;
        run.title_keys = keys;
        run.snapshot_at_s = 1.0;
        run.esc_at_s = 1.5;
        std::string label;
        std::size_t jobs = 0;
        run.run([&](EmulatedPc& pc) {
            label = pc.text_at(35, 11, 9);
            jobs = pc.printers[0]->jobs.size() + pc.printers[1]->jobs.size();
        });
        EXPECT_EQ(run.exit_code, 0);
        EXPECT_EQ(label, std::string(9, '\xC4')) << "no port chosen yet";
        EXPECT_EQ(run.shot.chars[16 * 80 + 39], ' ');
        EXPECT_EQ(jobs, 0u);
    }
}

TEST_F(AppScreens, EscEndsTheProgramWithTheStartVideoStateBack) {
    struct Case {
        const char* what;
        std::string title_keys;  // waiting when the title screen comes up
        std::vector<Timed> keys;
        bool reaches_monitor;
    };
    const Case cases[] = {
        {"ESC waiting on the title screen", "\x1b", {}, false},
        {"ESC while the banner flashes", "", {{0.5, "\x1b"}}, false},
        {"ESC on the monitor screen", " ", {{1.0, "\x1b"}}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        EmulatedPc pc;
        const pc::DisplayState at_start = pc.machine.display();
        pc.machine.keyboard().push_text(c.title_keys);
        for (const Timed& k : c.keys)
            pc.host.schedule_keys(pc.host.local_us() + static_cast<std::int64_t>(k.at_s * us_per_s),
                                  k.keys);
        EXPECT_EQ(run_main(), 0);

        const pc::DisplayState at_end = pc.machine.display();
        EXPECT_EQ(at_end.mode, at_start.mode);
        EXPECT_TRUE(at_end.blink_enabled);
        EXPECT_EQ(at_end.cursor_hidden, at_start.cursor_hidden);
        EXPECT_EQ(at_end.cursor_top, at_start.cursor_top);
        EXPECT_EQ(at_end.cursor_bottom, at_start.cursor_bottom);
        // The mode set blanked the screen and nothing was drawn after it.
        int drawn = 0;
        for (int r = 0; r < golden::rows; ++r)
            for (int col = 0; col < golden::cols; ++col)
                drawn += pc.char_at(col, r) != ' ' || pc.attr_at(col, r) != 0x07;
        EXPECT_EQ(drawn, 0);
        // The monitor screen reads the equipment word; the title's ESC ends before it.
        int equipment_reads = 0;
        for (const pc::BusEvent& e : pc.log.entries())
            equipment_reads += e.kind == pc::BusEvent::Kind::interrupt && e.number == 0x11;
        EXPECT_EQ(equipment_reads, c.reaches_monitor ? 1 : 0);
    }
}

}  // namespace
