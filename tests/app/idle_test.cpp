// SPDX-License-Identifier: MIT
// The monitor loop at rest on the virtual clock: between two seconds it
// runs no pass unless a key, a printer's change or a step of the wall clock
// wakes it, and then the next pass shows the change.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "app/monitor.h"
#include "host/printers/sim.h"
#include "support/emulated_pc.h"
#include "support/temp_dir.h"

namespace {

using testing_pc::TempDir;
using testing_pc::VirtualHost;

constexpr std::int64_t ms = 1000;
constexpr std::int64_t s = 1000 * ms;
const char* const row_true = "    1     TRUE ";
const char* const row_false = "    0     FALSE";

// The program on a machine with the printers given, from 10:30:15.00; the
// title is passed at once.
class IdleRun {
public:
    explicit IdleRun(std::array<std::shared_ptr<pc::PrinterPort>, 3> printers,
                     pc::DateTime start = {2026, 6, 15, 1, 10, 30, 15, 0})
        : host(start), machine(host, config(std::move(printers))) {
        machine.make_current();
        scr_library_reset();
        app::reset_state();
        t0 = host.local_us();
        host.schedule_keys(t0, " ");
    }
    ~IdleRun() {
        scr_library_reset();
        app::reset_state();
    }
    // Text on the screen when the clock reaches at (from t0).
    std::shared_ptr<std::string> text_at(std::int64_t at, int col, int row, int length) {
        auto out = std::make_shared<std::string>("(not reached)");
        host.schedule(t0 + at, [this, out, col, row, length] { *out = text(col, row, length); });
        return out;
    }
    std::string text(int col, int row, int length) const {
        std::string t;
        for (int i = 0; i < length; ++i)
            t.push_back(static_cast<char>(machine.memory()[0xB8000 + (row * 80 + col + i) * 2]));
        return t;
    }
    int run() {
        host.schedule_keys(t0 + 5 * s, "\x1b");
        try {
            app::main();
        } catch (const pc::ProgramExit& e) {
            return e.code;
        }
        return -1;
    }

    VirtualHost host;
    pc::Machine machine;
    std::int64_t t0 = 0;

private:
    static pc::MachineConfig config(std::array<std::shared_ptr<pc::PrinterPort>, 3> printers) {
        pc::MachineConfig c;
        c.printers = std::move(printers);
        return c;
    }
};

std::array<std::shared_ptr<pc::PrinterPort>, 3> test_printers(int n) {
    std::array<std::shared_ptr<pc::PrinterPort>, 3> p{};
    for (int i = 0; i < n; ++i)
        p[static_cast<std::size_t>(i)] = std::make_shared<testing_pc::TestPrinter>();
    return p;
}

TEST(Idle, NoPassBetweenTwoSecondsWhenNothingChanges) {
    auto printers = test_printers(1);
    auto* lpt1 = static_cast<testing_pc::TestPrinter*>(printers[0].get());
    IdleRun run(printers);
    int polls_early = -1, polls_late = -1, polls_next = -1;
    run.host.schedule(run.t0 + 1100 * ms, [&] { polls_early = lpt1->polls; });
    run.host.schedule(run.t0 + 1900 * ms, [&] { polls_late = lpt1->polls; });
    run.host.schedule(run.t0 + 2100 * ms, [&] { polls_next = lpt1->polls; });
    const auto clock = run.text_at(1500 * ms, 72, 24, 8);
    EXPECT_EQ(run.run(), 0);
    EXPECT_EQ(*clock, "10:30:16");
    EXPECT_GT(polls_early, 0);
    EXPECT_EQ(polls_late, polls_early) << "no pass within second 16";
    // The new second: one pass shows it, the next finds nothing changed.
    EXPECT_EQ(polls_next, polls_late + 2);
}

TEST(Idle, AKeyWakesTheLoopAtOnce) {
    IdleRun run(test_printers(2));
    run.host.schedule_keys(run.t0 + 1400 * ms, "2");
    const auto field = run.text_at(1400 * ms + 1, 39, 16, 1);
    EXPECT_EQ(run.run(), 0);
    EXPECT_EQ(*field, "2");
}

TEST(Idle, APrinterChangeWakesTheLoop) {
    auto printers = test_printers(1);
    auto* lpt1 = static_cast<testing_pc::TestPrinter*>(printers[0].get());
    IdleRun run(printers);
    run.host.schedule(run.t0 + 1300 * ms, [&] { lpt1->set_status(0x10); });
    const auto bit7 = run.text_at(1300 * ms + 1, 43, 9, 15);
    EXPECT_EQ(run.run(), 0);
    EXPECT_EQ(*bit7, row_false);
}

// A real simulated printer: its folder watch reports the new file.
TEST(Idle, AStatusFileReplacedWhileTheLoopIdlesShowsInTheNextPass) {
    TempDir dir;
    testing_pc::write_file(dir / "status", "90\n");
    std::array<std::shared_ptr<pc::PrinterPort>, 3> printers{
        std::make_shared<host::printers::SimPrinter>(dir.path())};
    IdleRun run(printers);
    const auto before = run.text_at(1200 * ms, 43, 9, 15);
    run.host.schedule_printer_change(run.t0 + 1300 * ms, [&] {
        testing_pc::write_file(dir / "status.new", "10\n");
        std::filesystem::rename(dir / "status.new", dir / "status");
    });
    const auto after = run.text_at(1300 * ms + 1, 43, 9, 15);
    EXPECT_EQ(run.run(), 0);
    EXPECT_EQ(*before, row_true);
    EXPECT_EQ(*after, row_false);
}

// Lets a simulated printer's first look through, then holds every later one
// until opened: a status file on a file system that takes seconds to answer.
class SlowReads {
public:
    std::function<host::printers::SimPrinter::WallClock::time_point()> clock() {
        return [this] {
            std::unique_lock lock(mutex_);
            if (++looks_ > 1) {
                cv_.notify_all();
                // Bounded, so that a program that waits for the read ends
                // the test instead of hanging it.
                if (!cv_.wait_for(lock, std::chrono::seconds(30), [this] { return open_; }))
                    gave_up_ = true;
            }
            return host::printers::SimPrinter::WallClock::now();
        };
    }
    bool held() {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, std::chrono::seconds(10), [this] { return looks_ > 1; });
    }
    void open() {
        {
            std::lock_guard lock(mutex_);
            open_ = true;
        }
        cv_.notify_all();
    }
    bool gave_up() {
        std::lock_guard lock(mutex_);
        return gave_up_;
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    int looks_ = 0;
    bool open_ = false, gave_up_ = false;
};

// The printer's look at its file hangs on the folder watch's thread; the
// program's thread only loads what was published, so the clock moves on
// and the keys act meanwhile.
TEST(Idle, AStatusReadThatBlocksHoldsUpNeitherClockNorKeys) {
    TempDir dir;
    testing_pc::write_file(dir / "status", "90\n");
    SlowReads reads;
    auto sim = std::make_shared<host::printers::SimPrinter>(dir.path(), reads.clock());
    testing_pc::write_file(dir / "status", "28\n");
    ASSERT_TRUE(reads.held()) << "the watch is looking at the new file";
    {
        IdleRun run({sim, std::make_shared<testing_pc::TestPrinter>()});
        const auto lpt1_bit7 = run.text_at(1200 * ms, 43, 9, 15);
        run.host.schedule_keys(run.t0 + 1400 * ms, "2");
        const auto field = run.text_at(1400 * ms + 1, 39, 16, 1);
        const auto clock = run.text_at(3500 * ms, 72, 24, 8);
        EXPECT_EQ(run.run(), 0);
        EXPECT_EQ(*lpt1_bit7, row_true) << "the last status published";
        EXPECT_EQ(*field, "2");
        EXPECT_EQ(*clock, "10:30:18");
    }
    EXPECT_FALSE(reads.gave_up()) << "the program waited for the read";
    reads.open();
    EXPECT_TRUE(sim->wait_for_first_answer(0));
    for (int i = 0; i < 1000 && sim->status() != 0x28; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(sim->status(), 0x28) << "published once the read came back";
}

TEST(Idle, AStepOfTheWallClockShowsAtOnce) {
    IdleRun run(test_printers(1));
    run.host.schedule_clock_step(run.t0 + 1400 * ms, -3600 * s);
    const auto clock = run.text_at(1400 * ms + 1, 72, 24, 8);  // 1 ms after the step
    EXPECT_EQ(run.run(), 0);
    EXPECT_EQ(*clock, "09:30:16");
}

TEST(Idle, SecondZeroStillPausesAfterEveryPass) {
    IdleRun run(test_printers(1), {2026, 6, 15, 1, 10, 30, 58, 0});
    int sleeps_at_start = -1, sleeps_at_end = -1;
    run.host.schedule(run.t0 + 2050 * ms, [&] { sleeps_at_start = run.host.second_waits; });
    run.host.schedule(run.t0 + 2950 * ms, [&] { sleeps_at_end = run.host.second_waits; });
    EXPECT_EQ(run.run(), 0);
    EXPECT_GT(sleeps_at_start, 0) << "second 59 slept";
    EXPECT_EQ(sleeps_at_end, sleeps_at_start) << "no sleep through second 0";
}

}  // namespace
