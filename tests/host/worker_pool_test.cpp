// SPDX-License-Identifier: MIT
// The worker pool: which step its schedule gives when (due order, one step
// a worker, the bound, slow workers kept off the threads kept for prompt
// ones) and which it asks to give up, and its threads: the bound held, a
// step in flight waited for on removal, idle threads ended, a worker stuck
// in its steps holding up no other beyond its interval, steps that hang
// cut short for new ones. And network printers that take the connection
// and never answer, listed first: the others answer at once and keep their
// interval, and the silent ones still show their time-out.
#include "host/printers/worker_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "host/printers/ipp.h"
#include "host/printers/printers.h"
#include "host/printers/worker.h"
#include "support/fake_ipp_server.h"
#include "support/silent_listener.h"

namespace {

using host::printers::PoolSchedule;
using host::printers::WorkerPool;
using namespace std::chrono_literals;
using Clock = PoolSchedule::Clock;

// ---------------------------------------------------------------- the schedule, step by step

// One thing done to the schedule at a time on its fake clock (ms from zero);
// workers are 1, 2, ... in the order added.
struct Op {
    enum Kind { due, begin, end, remove, cut, not_cut, slow } kind;
    int worker = 0;  // begin: the one expected, 0 for none; slow: the one that is
    int at_ms = 0;
    std::optional<int> next_ms{};  // end: when the worker's next step is due
    std::vector<int> cuts{};       // cut: the steps expected to be asked to give up
};

struct ScheduleCase {
    const char* name;
    PoolSchedule::Limits limits;
    int workers;
    std::vector<Op> ops;
};

Clock::time_point at(int ms) { return Clock::time_point{} + std::chrono::milliseconds(ms); }

constexpr PoolSchedule::Limits two_threads{
    .threads = 2, .kept_for_prompt = 1, .prompt_limit = 250ms};
constexpr PoolSchedule::Limits three_keep_one{
    .threads = 3, .kept_for_prompt = 1, .prompt_limit = 250ms};
constexpr PoolSchedule::Limits two_first_cut_sooner{
    .threads = 2, .kept_for_prompt = 1, .prompt_limit = 250ms, .first_cut = 100ms};

TEST(PoolSchedule, GivesEachStepInItsTurn) {
    const ScheduleCase cases[] = {
        {"the earliest due first, nothing before its time",
         three_keep_one,
         3,
         {{Op::due, 1, 30},
          {Op::due, 2, 10},
          {Op::due, 3, 20},
          {Op::begin, 0, 5},
          {Op::begin, 2, 40},
          {Op::begin, 3, 40},
          {Op::begin, 1, 40},
          {Op::begin, 0, 40}}},
        {"an earlier due time wins, a later one does not move it",
         three_keep_one,
         2,
         {{Op::due, 1, 50},
          {Op::due, 2, 40},
          {Op::due, 1, 10},
          {Op::due, 1, 90},
          {Op::begin, 1, 20},
          {Op::begin, 0, 20}}},
        {"one step a worker: due again while it runs, it waits for the end",
         three_keep_one,
         1,
         {{Op::due, 1, 0},
          {Op::begin, 1, 0},
          {Op::due, 1, 0},
          {Op::begin, 0, 1},
          {Op::end, 1, 2, std::nullopt},
          {Op::begin, 1, 2}}},
        {"the earlier of its own next and what it was told while running",
         three_keep_one,
         1,
         {{Op::due, 1, 0},
          {Op::begin, 1, 0},
          {Op::due, 1, 500},
          {Op::end, 1, 10, 1000},
          {Op::begin, 0, 499},
          {Op::begin, 1, 500}}},
        {"no more steps at once than threads",
         two_threads,
         3,
         {{Op::due, 1, 0},
          {Op::due, 2, 0},
          {Op::due, 3, 0},
          {Op::begin, 1, 0},
          {Op::begin, 2, 0},
          {Op::begin, 0, 0},
          {Op::end, 2, 5, std::nullopt},
          {Op::begin, 3, 5}}},
        {"slow workers leave the kept thread to a prompt one, due later though it is",
         three_keep_one,
         4,
         {// Workers 1-3 become slow: each step takes a second.
          {Op::due, 1, 0},
          {Op::due, 2, 0},
          {Op::due, 3, 0},
          {Op::begin, 1, 0},
          {Op::begin, 2, 0},
          {Op::begin, 3, 0},
          {Op::end, 1, 1000, 1000},
          {Op::end, 2, 1000, 1000},
          {Op::end, 3, 1000, 1000},
          {Op::due, 4, 1500},
          {Op::begin, 1, 2000},
          {Op::begin, 2, 2000},
          {Op::begin, 4, 2000},
          {Op::begin, 0, 2000}}},
        {"a prompt worker's step past the limit counts as slow while it runs",
         two_threads,
         3,
         {{Op::due, 1, 0},
          {Op::due, 2, 0},
          {Op::begin, 1, 0},
          {Op::begin, 2, 0},
          {Op::end, 2, 400, 400},  // now slow
          {Op::begin, 0, 400},     // 1 runs 400 ms: the one slow place taken
          {Op::due, 3, 400},
          {Op::begin, 3, 400},
          {Op::end, 1, 500, std::nullopt},
          {Op::end, 3, 410, std::nullopt},
          {Op::begin, 2, 500}}},
        {"a slow worker whose step was prompt is prompt again",
         two_threads,
         2,
         {{Op::due, 1, 0},
          {Op::begin, 1, 0},
          {Op::end, 1, 300, 300},  // slow
          {Op::begin, 1, 300},
          {Op::end, 1, 310, 900},  // prompt again
          {Op::due, 2, 0},
          {Op::begin, 2, 310},
          {Op::end, 2, 900, 900},  // slow
          {Op::begin, 1, 900},
          // 1 runs as prompt: the one slow place is free for 2.
          {Op::begin, 2, 900}}},
        {"removed while running: nothing of it begins again",
         three_keep_one,
         2,
         {{Op::due, 1, 0},
          {Op::begin, 1, 0},
          {Op::remove, 1, 1},
          {Op::due, 1, 1},
          {Op::end, 1, 2, 2},
          {Op::due, 2, 3},
          {Op::begin, 2, 3},
          {Op::begin, 0, 3}}},
        {"removed while due",
         three_keep_one,
         1,
         {{Op::due, 1, 0}, {Op::remove, 1, 1}, {Op::begin, 0, 5}}},
        {"a step past the limit is cut for a waiting one, the longest-running first, once",
         two_threads,
         3,
         {{Op::due, 1, 0},
          {Op::due, 2, 100},
          {Op::begin, 1, 0},
          {Op::begin, 2, 100},
          {Op::due, 3, 200},
          {Op::cut, 0, 249},  // none past the limit yet
          {Op::cut, 0, 260, std::nullopt, {1}},
          {Op::cut, 0, 400},  // 1 giving up makes room for the one waiting
          {Op::end, 1, 410, 1000},
          {Op::slow, 1, 410},
          {Op::begin, 3, 410},
          {Op::cut, 0, 420}}},  // nothing waits
        {"a new worker's first step is cut sooner than a known worker's step",
         two_first_cut_sooner,
         4,
         {{Op::due, 1, 0},
          {Op::begin, 1, 0},
          {Op::end, 1, 10, 20},  // known, prompt
          {Op::begin, 1, 20},
          {Op::due, 2, 30},
          {Op::begin, 2, 30},  // nothing known of 2
          {Op::due, 3, 40},
          {Op::cut, 0, 129},
          {Op::cut, 0, 130, std::nullopt, {2}},  // though 1 has run longer
          {Op::due, 4, 200},
          {Op::cut, 0, 269},
          {Op::cut, 0, 270, std::nullopt, {1}}}},
        {"nothing is cut while a thread is free",
         three_keep_one,
         2,
         {{Op::due, 1, 0}, {Op::begin, 1, 0}, {Op::due, 2, 900}, {Op::cut, 0, 900}}},
        {"a slow worker's step runs its time; a new one's, shorter, is cut",
         two_threads,
         3,
         {{Op::due, 1, 0},
          {Op::begin, 1, 0},
          {Op::end, 1, 300, 300},  // slow
          {Op::begin, 1, 300},
          {Op::due, 2, 310},
          {Op::begin, 2, 310},
          {Op::due, 3, 320},
          {Op::cut, 0, 900, std::nullopt, {2}},
          {Op::end, 2, 905, std::nullopt},
          {Op::begin, 3, 905},
          {Op::due, 2, 910},
          {Op::cut, 0, 2000}}},  // only a slow worker waits
        {"a step that cannot give up runs its time, and the next is asked",
         two_threads,
         3,
         {{Op::due, 1, 0},
          {Op::due, 2, 10},
          {Op::begin, 1, 0},
          {Op::begin, 2, 10},
          {Op::due, 3, 20},
          {Op::cut, 0, 300, std::nullopt, {1}},
          {Op::not_cut, 1, 300},
          {Op::cut, 0, 301, std::nullopt, {2}},
          {Op::not_cut, 2, 301},
          {Op::cut, 0, 302}}},
    };
    for (const ScheduleCase& c : cases) {
        SCOPED_TRACE(c.name);
        PoolSchedule schedule(c.limits);
        std::vector<PoolSchedule::Id> ids;
        for (int i = 0; i < c.workers; ++i) ids.push_back(schedule.add());
        const auto id_of = [&](int worker) { return ids.at(static_cast<std::size_t>(worker - 1)); };
        int step = 0;
        for (const Op& op : c.ops) {
            SCOPED_TRACE("op " + std::to_string(step++));
            switch (op.kind) {
            case Op::due: schedule.due(id_of(op.worker), at(op.at_ms)); break;
            case Op::remove: schedule.remove(id_of(op.worker)); break;
            case Op::not_cut: schedule.not_cut(id_of(op.worker)); break;
            case Op::slow: EXPECT_TRUE(schedule.slow(id_of(op.worker))); break;
            case Op::cut: {
                std::vector<PoolSchedule::Id> expected;
                for (const int w : op.cuts) expected.push_back(id_of(w));
                EXPECT_EQ(schedule.to_cut(at(op.at_ms)), expected);
                break;
            }
            case Op::end:
                schedule.end(id_of(op.worker), at(op.at_ms),
                             op.next_ms ? std::optional(at(*op.next_ms)) : std::nullopt);
                break;
            case Op::begin: {
                const std::optional<PoolSchedule::Id> got = schedule.begin(at(op.at_ms));
                if (op.worker == 0)
                    EXPECT_EQ(got, std::nullopt);
                else
                    EXPECT_EQ(got, id_of(op.worker));
                break;
            }
            }
            EXPECT_LE(schedule.running(), c.limits.threads);
        }
    }
}

TEST(PoolSchedule, TellsWhenTheNextStepMayBegin) {
    PoolSchedule schedule(two_threads);
    const auto a = schedule.add(), b = schedule.add(), c = schedule.add();
    EXPECT_EQ(schedule.next_start(at(0)), std::nullopt);  // nothing due: no wake-up
    schedule.due(a, at(100));
    schedule.due(b, at(50));
    EXPECT_EQ(schedule.next_start(at(0)), at(50));
    ASSERT_EQ(schedule.begin(at(50)), b);
    ASSERT_EQ(schedule.begin(at(100)), a);
    schedule.due(c, at(120));
    // Both threads busy: only an end may let it begin.
    EXPECT_EQ(schedule.next_start(at(110)), std::nullopt);
    schedule.end(a, at(115), std::nullopt);
    EXPECT_EQ(schedule.next_start(at(115)), at(120));
}

TEST(PoolSchedule, TellsWhenTheStepAfterTheNextMayBegin) {
    PoolSchedule schedule({.threads = 3, .kept_for_prompt = 1});
    const auto a = schedule.add(), b = schedule.add(), c = schedule.add(), d = schedule.add();
    schedule.due(a, at(100));
    EXPECT_EQ(schedule.second_start(at(0)), std::nullopt);  // one due: none after it
    schedule.due(b, at(50));
    schedule.due(c, at(70));
    EXPECT_EQ(schedule.second_start(at(0)), at(70));
    ASSERT_EQ(schedule.begin(at(50)), b);
    EXPECT_EQ(schedule.second_start(at(50)), at(100));
    // Beginning c would leave no thread for a.
    ASSERT_EQ(schedule.begin(at(70)), c);
    EXPECT_EQ(schedule.second_start(at(70)), std::nullopt);
    // A slow worker's due counts only while one more slow step may start.
    schedule.end(b, at(400), std::nullopt);  // 350 ms: b is slow now
    schedule.end(c, at(400), std::nullopt);
    schedule.due(b, at(450));
    schedule.due(d, at(500));
    EXPECT_EQ(schedule.second_start(at(400)), at(450));  // a at 100, then b
}

TEST(PoolSchedule, TellsWhenAStepMayNextBeCut) {
    PoolSchedule schedule(two_threads);
    const auto a = schedule.add(), b = schedule.add(), c = schedule.add(), d = schedule.add();
    schedule.due(a, at(0));
    schedule.due(b, at(0));
    ASSERT_EQ(schedule.begin(at(0)), a);
    EXPECT_EQ(schedule.next_cut(at(0)), std::nullopt);  // a thread is free
    ASSERT_EQ(schedule.begin(at(100)), b);
    EXPECT_EQ(schedule.next_cut(at(100)), std::nullopt);  // nothing waits
    schedule.due(c, at(50));
    EXPECT_EQ(schedule.next_cut(at(100)), at(250));  // when a has run the limit
    ASSERT_EQ(schedule.to_cut(at(250)), std::vector{a});
    // a's end will make room for c: nothing more until another falls due.
    EXPECT_EQ(schedule.next_cut(at(250)), std::nullopt);
    schedule.due(d, at(400));
    EXPECT_EQ(schedule.next_cut(at(260)), at(400));
}

// ---------------------------------------------------------------- the threads

// Waits up to a generous deadline for done().
template <typename Done>
bool eventually(Done done, std::chrono::milliseconds limit = 10s) {
    const auto until = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() > until) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

TEST(WorkerPool, NeverMoreThreadsThanItsBoundNorTwoOnOneWorker) {
    constexpr int workers = 12, rounds = 6;
    WorkerPool pool({.limits = {.threads = 3, .kept_for_prompt = 1}, .idle_limit = 1s});
    std::atomic<int> at_once{0}, most_at_once{0};
    struct Counts {
        std::atomic<int> in_step{0}, most{0}, steps{0};
    };
    std::vector<Counts> counts(workers);
    std::vector<WorkerPool::Id> ids;
    for (int w = 0; w < workers; ++w) {
        Counts& mine = counts[static_cast<std::size_t>(w)];
        ids.push_back(pool.add([&]() -> std::optional<Clock::time_point> {
            const int now_in = ++mine.in_step;
            mine.most.store(std::max(mine.most.load(), now_in));
            const int all = ++at_once;
            int seen = most_at_once.load();
            while (all > seen && !most_at_once.compare_exchange_weak(seen, all)) {
            }
            std::this_thread::sleep_for(2ms);
            --at_once;
            --mine.in_step;
            if (++mine.steps >= rounds) return std::nullopt;
            return Clock::now();  // at once again: every worker wants a thread
        }));
    }
    // Each told twice, as queue() and start() may.
    for (const auto id : ids) {
        pool.due(id, Clock::now());
        pool.due(id, Clock::now());
    }
    EXPECT_TRUE(eventually([&] {
        return std::all_of(counts.begin(), counts.end(),
                           [](const Counts& c) { return c.steps.load() >= rounds; });
    }));
    for (const auto id : ids) pool.remove(id);
    EXPECT_LE(most_at_once.load(), 3);
    EXPECT_GE(most_at_once.load(), 2);   // it did grow for steps left waiting
    EXPECT_LE(pool.most_threads(), 4u);  // and the one that watches the clock
    for (const Counts& c : counts) {
        EXPECT_EQ(c.most.load(), 1);
        EXPECT_EQ(c.steps.load(), rounds);  // none after its last
    }
}

TEST(WorkerPool, RemovalWaitsForTheStepInFlightAndNothingOfItRunsAfter) {
    WorkerPool pool({.limits = {.threads = 2, .kept_for_prompt = 0}, .idle_limit = 1s});
    std::atomic<bool> in_step{false}, release{false}, removed{false};
    std::atomic<int> steps{0};
    const auto id = pool.add([&]() -> std::optional<Clock::time_point> {
        ++steps;
        in_step.store(true);
        for (int i = 0; i < 1000 && !release.load(); ++i) std::this_thread::sleep_for(5ms);
        in_step.store(false);
        return Clock::now();  // due again at once
    });
    pool.due(id, Clock::now());
    ASSERT_TRUE(eventually([&] { return in_step.load(); }));
    std::thread remover([&] {
        pool.remove(id);
        removed.store(true);
    });
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(removed.load());  // the step still runs
    release.store(true);
    remover.join();
    EXPECT_FALSE(in_step.load());
    const int ran = steps.load();
    pool.due(id, Clock::now());  // a late due of a removed worker is ignored
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(steps.load(), ran);
}

TEST(WorkerPool, IdleThreadsEndAndAWorkerWithNothingDueHasNone) {
    WorkerPool pool({.limits = {.threads = 4, .kept_for_prompt = 1}, .idle_limit = 100ms});
    std::atomic<int> steps{0};
    std::vector<WorkerPool::Id> ids;
    for (int i = 0; i < 4; ++i)
        ids.push_back(pool.add([&]() -> std::optional<Clock::time_point> {
            ++steps;
            std::this_thread::sleep_for(20ms);
            return std::nullopt;
        }));
    EXPECT_EQ(pool.threads(), 0u);  // added, nothing due: no thread
    for (const auto id : ids) pool.due(id, Clock::now());
    ASSERT_TRUE(eventually([&] { return steps.load() == 4; }));
    EXPECT_GE(pool.most_threads(), 1u);
    EXPECT_TRUE(eventually([&] { return pool.threads() == 0; }));
    // Due again later: a thread comes back for it.
    pool.due(ids[0], Clock::now() + 50ms);
    EXPECT_TRUE(eventually([&] { return steps.load() == 5; }));
    for (const auto id : ids) pool.remove(id);
}

// Gaps between one worker's steps over a stretch, while others block.
struct Pace {
    std::mutex mutex;
    std::vector<Clock::time_point> times;
    void mark() {
        std::lock_guard lock(mutex);
        times.push_back(Clock::now());
    }
    // The longest gap between marks after from, the stretch's end included.
    Clock::duration longest_gap_after(Clock::time_point from, Clock::time_point to) {
        std::lock_guard lock(mutex);
        Clock::time_point last = from;
        Clock::duration gap{};
        for (const auto t : times)
            if (t > from) {
                gap = std::max(gap, t - last);
                last = t;
            }
        return std::max(gap, to - last);
    }
};

TEST(WorkerPool, WorkersStuckInTheirStepsHoldUpNoOtherBeyondItsInterval) {
    constexpr auto interval = 100ms, stuck_for = 700ms;
    WorkerPool pool(
        {.limits = {.threads = 3, .kept_for_prompt = 1, .prompt_limit = 250ms}, .idle_limit = 1s});
    std::atomic<bool> stopping{false};
    std::vector<WorkerPool::Id> ids;
    // More stuck workers than threads, each due again as soon as it returns.
    for (int i = 0; i < 6; ++i)
        ids.push_back(pool.add([&]() -> std::optional<Clock::time_point> {
            for (auto until = Clock::now() + stuck_for; Clock::now() < until && !stopping.load();)
                std::this_thread::sleep_for(5ms);
            return Clock::now();
        }));
    Pace pace;
    const auto live = pool.add([&]() -> std::optional<Clock::time_point> {
        pace.mark();
        return Clock::now() + interval;
    });
    for (const auto id : ids) pool.due(id, Clock::now());
    pool.due(live, Clock::now());
    // The first round finds every worker prompt: the stuck ones may take
    // every thread once.
    const auto settled = Clock::now() + stuck_for + 300ms;
    std::this_thread::sleep_for(settled - Clock::now() + 2s);
    const auto gap = pace.longest_gap_after(settled, Clock::now());
    stopping.store(true);
    pool.remove(live);
    for (const auto id : ids) pool.remove(id);
    EXPECT_LE(gap, interval + 400ms)
        << std::chrono::duration_cast<std::chrono::milliseconds>(gap).count() << " ms";
}

// Workers whose steps hang until they are asked to give up (or for
// hang_for), due before a few that answer at once: the hanging ones are cut
// short one round of prompt_limit after another, the others' first steps
// follow, and each hanging worker's next step, in the slow lane, runs its
// whole time.
TEST(WorkerPool, HangingStepsAreCutShortForTheNewWorkersBehindThem) {
    constexpr int hanging_count = 12, quick_count = 3;
    constexpr auto hang_for = 600ms;
    WorkerPool pool(
        {.limits = {.threads = 4, .kept_for_prompt = 1, .prompt_limit = 100ms}, .idle_limit = 1s});
    struct Hanging {
        std::atomic<bool> cut{false}, in_step{false};
        std::atomic<int> cuts{0}, whole{0};  // steps cut short, steps run their time
    };
    std::vector<Hanging> hanging(hanging_count);
    std::vector<WorkerPool::Id> ids;
    for (Hanging& h : hanging)
        ids.push_back(pool.add(
            [&h, hang_for]() -> std::optional<Clock::time_point> {
                h.in_step.store(true);
                const auto until = Clock::now() + hang_for;
                while (Clock::now() < until && !h.cut.load()) std::this_thread::sleep_for(2ms);
                h.in_step.store(false);
                ++(h.cut.exchange(false) ? h.cuts : h.whole);
                return Clock::now() + 50ms;
            },
            [&h] {
                if (!h.in_step.load()) return false;
                h.cut.store(true);
                return true;
            }));
    std::vector<std::atomic<Clock::time_point>> first(quick_count);
    for (auto& f : first) f.store(Clock::time_point{});
    const auto started = Clock::now();
    for (const auto id : ids) pool.due(id, started);
    for (auto& f : first)
        ids.push_back(pool.add([&f]() -> std::optional<Clock::time_point> {
            if (f.load() == Clock::time_point{}) f.store(Clock::now());
            return Clock::now() + 200ms;
        }));
    for (std::size_t i = hanging_count; i < ids.size(); ++i) pool.due(ids[i], Clock::now());
    // Uncut, the quick ones would wait three rounds of hang_for.
    ASSERT_TRUE(eventually([&] {
        return std::all_of(first.begin(), first.end(),
                           [](const auto& f) { return f.load() != Clock::time_point{}; });
    }));
    for (const auto& f : first)
        EXPECT_LT(f.load() - started, hang_for * 3 / 2)
            << std::chrono::duration_cast<std::chrono::milliseconds>(f.load() - started).count()
            << " ms";
    EXPECT_TRUE(eventually([&] {
        return std::all_of(hanging.begin(), hanging.end(),
                           [](const Hanging& h) { return h.whole.load() >= 1; });
    }));
    for (const auto id : ids) pool.remove(id);
    // Only as many as wait: the eight ahead of other hanging ones, and of
    // the last four at least one, whose thread may then serve every quick one.
    int cut = 0;
    for (const Hanging& h : hanging) {
        EXPECT_LE(h.cuts.load(), 1);  // its first step only
        cut += h.cuts.load();
    }
    EXPECT_GE(cut, hanging_count - 3);
    EXPECT_LE(pool.most_threads(), 5u);
}

// A driver that only notes when it was asked.
class NotingDriver final : public host::printers::PrinterDriver {
public:
    std::string describe() const override { return "noting"; }
    std::uint8_t poll_status(std::string&) override {
        std::lock_guard lock(mutex_);
        polls_.push_back(Clock::now());
        return host::st_ready;
    }
    Delivery send(std::span<const std::uint8_t>, Link&, std::string&) override {
        return Delivery::sent;
    }
    std::vector<Clock::time_point> polls() const {
        std::lock_guard lock(mutex_);
        return polls_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<Clock::time_point> polls_;
};

TEST(WorkerPool, FirstPollsGoOutAtOnceAndLaterOnesSpreadOverTheInterval) {
    constexpr int count = 20;
    constexpr auto interval = std::chrono::milliseconds(400);
    std::vector<NotingDriver*> drivers;
    std::vector<std::unique_ptr<host::printers::WorkerPort>> ports;
    const auto started = Clock::now();
    for (int i = 0; i < count; ++i) {
        auto driver = std::make_unique<NotingDriver>();
        drivers.push_back(driver.get());
        ports.push_back(std::make_unique<host::printers::WorkerPort>(std::move(driver), interval));
        ports.back()->start();
    }
    ASSERT_TRUE(eventually([&] {
        return std::all_of(drivers.begin(), drivers.end(),
                           [](const NotingDriver* d) { return d->polls().size() >= 3; });
    }));
    std::vector<Clock::time_point> firsts, seconds;
    for (const NotingDriver* d : drivers) {
        const auto polls = d->polls();
        firsts.push_back(polls[0]);
        seconds.push_back(polls[1]);
        // Never asked again sooner than half an interval, nor later than
        // one and a half and a margin.
        for (std::size_t i = 1; i < polls.size(); ++i) {
            EXPECT_GE(polls[i] - polls[i - 1], interval / 2 - 5ms);
            EXPECT_LE(polls[i] - polls[i - 1], interval * 3 / 2 + 500ms);
        }
    }
    // Not one interval's wait before the first answers.
    EXPECT_LT(*std::max_element(firsts.begin(), firsts.end()) - started, 1s);
    // The second ones fall apart, over much of the interval.
    const auto [earliest, latest] = std::minmax_element(seconds.begin(), seconds.end());
    EXPECT_GE(*latest - *earliest, interval / 4);
    ports.clear();
}

// Quick steps spread over an interval, as most network polls are: the
// thread that begins one leaves the wait for the next to the reserve,
// already asleep for it, and no thread is woken or made to take it over.
TEST(WorkerPool, QuickSpreadStepsWakeNoThreadToTakeOverTheWait) {
    constexpr int workers = 5;
    constexpr auto interval = 100ms;
    WorkerPool pool({.limits = {.threads = 4, .kept_for_prompt = 1}, .idle_limit = 1s});
    std::atomic<int> steps{0};
    std::vector<WorkerPool::Id> ids;
    const auto start = Clock::now();
    for (int w = 0; w < workers; ++w) {
        const Clock::duration phase = interval * w / workers;
        ids.push_back(pool.add([&, phase]() -> std::optional<Clock::time_point> {
            ++steps;
            std::this_thread::sleep_for(1ms);
            // At its own phase of the next interval.
            const auto rounds = (Clock::now() - start - phase) / interval + 1;
            return start + phase + rounds * interval;
        }));
        pool.due(ids.back(), start + phase);
    }
    std::this_thread::sleep_for(300ms);
    const std::size_t handed_before = pool.handovers();
    const int steps_before = steps.load();
    std::this_thread::sleep_for(1s);
    const auto handed = static_cast<int>(pool.handovers() - handed_before);
    const int ran = steps.load() - steps_before;
    for (const auto id : ids) pool.remove(id);
    EXPECT_GE(ran, 40);  // 50 at their pace
    // Handing the wait over at every step makes it one a step.
    EXPECT_LE(handed, ran / 4) << handed << " hand-overs in " << ran << " steps";
}

// ---------------------------------------------------------------- silent network printers

// Printers made as the program makes them, on the process's pool: more
// listeners that take the connection and never answer than the pool has
// threads, made first, so that their polls come first in every round, and a
// few printers that answer. Each silent first poll would hold its thread for
// the whole request time-out (4 s) unless cut short.
TEST(WorkerPool, AnsweringPrintersAnswerAtOnceAndKeepTheirIntervalBesideSilentOnes) {
    constexpr int silent_count = 10, answering_count = 3;
    // Shorter than the real limits (1 s, 4 s), so that the test does not
    // wait them out; the pool's own limits are the real ones: the silent
    // printers listed first take every thread of the pool at the start.
    constexpr auto interval = std::chrono::milliseconds(300);
    const host::printers::IppTimes times{interval, std::chrono::milliseconds(1500)};
    std::vector<std::unique_ptr<testing_pc::SilentListener>> listeners;
    std::vector<std::unique_ptr<testing_pc::FakeIppServer>> servers;
    std::vector<std::shared_ptr<pc::PrinterPort>> silent, answering;
    const auto make = [&times](const std::string& uri) {
        std::string error;
        auto printer = host::printers::make_ipp_printer(uri, error, times);
        EXPECT_TRUE(printer) << error;
        return printer;
    };
    for (int i = 0; i < silent_count; ++i) {
        listeners.push_back(std::make_unique<testing_pc::SilentListener>());
        ASSERT_GT(listeners.back()->port(), 0);
    }
    for (int i = 0; i < answering_count; ++i)
        servers.push_back(
            std::make_unique<testing_pc::FakeIppServer>(testing_pc::FakeIppServer::Behaviour{}));
    const auto started = Clock::now();
    for (const auto& listener : listeners) {
        silent.push_back(make("ipp://" + listener->host_port() + "/ipp/print"));
        ASSERT_TRUE(silent.back());
    }
    for (const auto& server : servers) {
        answering.push_back(make(server->uri()));
        ASSERT_TRUE(answering.back());
    }
    const auto answered = [](const auto& p) { return host::printers::report_of(*p)->answered; };
    // Every answering printer answers within a second of the start (uncut,
    // the silent ones' first polls alone would take 1.5 s).
    ASSERT_TRUE(
        eventually([&] { return std::all_of(answering.begin(), answering.end(), answered); }, 20s));
    const auto first_answers = Clock::now() - started;
    EXPECT_LE(first_answers, 1s)
        << std::chrono::duration_cast<std::chrono::milliseconds>(first_answers).count()
        << " ms to the last first answer";
    // A silent poll cut short shows nothing: no answer, and no made-up fault.
    for (const auto& p : silent) {
        const auto report = host::printers::report_of(*p);
        if (!report->answered) {
            EXPECT_EQ(report->fault, "");
        }
    }
    // Then each keeps answering within its interval and a margin, for a
    // stretch as long as a silent printer's poll and more.
    std::vector<std::chrono::system_clock::time_point> last(answering.size());
    std::vector<std::chrono::system_clock::duration> longest(answering.size());
    for (std::size_t i = 0; i < answering.size(); ++i)
        last[i] = host::printers::report_of(*answering[i])->answered_at;
    const auto end = Clock::now() + 2s;
    while (Clock::now() < end) {
        std::this_thread::sleep_for(20ms);
        const auto now = std::chrono::system_clock::now();
        for (std::size_t i = 0; i < answering.size(); ++i) {
            const auto at = host::printers::report_of(*answering[i])->answered_at;
            longest[i] = std::max(longest[i], (at > last[i] ? at : now) - last[i]);
            if (at > last[i]) last[i] = at;
        }
    }
    for (std::size_t i = 0; i < answering.size(); ++i)
        EXPECT_LE(longest[i], interval + 1s)
            << "printer " << i << ": "
            << std::chrono::duration_cast<std::chrono::milliseconds>(longest[i]).count()
            << " ms without an answer";
    // Each silent printer still comes to its own time-out, in the slow lane.
    EXPECT_TRUE(eventually(
        [&] {
            return std::all_of(silent.begin(), silent.end(), [](const auto& p) {
                return host::printers::report_of(*p)->fault.find("no answer within 1.5 s") !=
                       std::string::npos;
            });
        },
        30s));
    for (const auto& p : silent) {
        const auto report = host::printers::report_of(*p);
        EXPECT_TRUE(report->answered && (report->status & host::st_timeout)) << report->fault;
    }
    silent.clear();  // each cuts its request short
    answering.clear();
}

}  // namespace
