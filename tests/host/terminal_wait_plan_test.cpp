// SPDX-License-Identifier: MIT
// The terminal host's wait, decided on a clock of the test's own: when each
// kind of request ends, and how long the poll in between may block for the
// deadline, the printers that must be polled, a frame the pacer holds back,
// a repaint stopped half-way and an ESC that may still start a sequence.
#include <gtest/gtest.h>

#include <functional>

#include "host/terminal/wait_plan.h"

namespace {

using host::term::WaitEnd;
using host::term::WaitPass;
using host::term::WaitSpan;

constexpr std::int64_t ms = 1000;
constexpr std::int64_t t0 = 5'000'000;                 // monotonic, when the wait begins
constexpr std::int64_t local = 1'700'000'000'000'000;  // the host's local clock then

// A request ending deadline_ms from t0.
pc::WaitRequest request(std::int64_t deadline_ms, bool key, bool printer, bool second) {
    pc::WaitRequest r;
    r.deadline_us = local + deadline_ms * ms;
    r.wake_on_key = key;
    r.wake_on_printer_change = printer;
    r.until_next_second = second;
    return r;
}

const pc::WaitRequest key_test = request(10, true, true, false);
const pc::WaitRequest next_second = request(700, true, true, true);
const pc::WaitRequest delay = request(50, false, false, false);

const char* name(WaitEnd e) {
    switch (e) {
    case WaitEnd::none: return "none";
    case WaitEnd::key: return "key";
    case WaitEnd::printer_change: return "printer_change";
    case WaitEnd::deadline: return "deadline";
    case WaitEnd::woken: return "woken";
    case WaitEnd::printer_poll: return "printer_poll";
    }
    return "?";
}

TEST(WaitPlan, EachRequestEndsForItsReasonsAndPollsNoLongerThanItMay) {
    struct Case {
        const char* what;
        pc::WaitRequest request;
        bool on_wall_clock;  // the timer took the next second
        bool poll_printers;
        std::function<void(WaitPass&)> pass;  // from a later pass at t0 on, nothing waiting
        WaitEnd end;
        int timeout_ms;  // when end is none
    };
    const auto later = [](std::int64_t at_ms, std::function<void(WaitPass&)> more = {}) {
        return [=](WaitPass& p) {
            p.first = false;
            p.now_us = t0 + at_ms * ms;
            if (more) more(p);
        };
    };
    const Case cases[] = {
        {"a key test's first look", key_test, false, false, [](WaitPass&) {}, WaitEnd::none, 10},
        {"a key test, part way", key_test, false, false, later(4), WaitEnd::none, 6},
        {"a key test at its deadline", key_test, false, false, later(10), WaitEnd::deadline, 0},
        {"a key, on the first look", key_test, false, false,
         [](WaitPass& p) { p.key_waiting = true; }, WaitEnd::key, 0},
        {"a key, later", key_test, false, false,
         later(3, [](WaitPass& p) { p.key_waiting = true; }), WaitEnd::key, 0},
        {"a key in the buffer of a delay", delay, false, false,
         later(3, [](WaitPass& p) { p.key_waiting = true; }), WaitEnd::none, 47},
        {"a printer's change", key_test, false, false,
         later(2, [](WaitPass& p) { p.printer_changed = true; }), WaitEnd::printer_change, 0},
        {"a printer's change on the first look: the terminal first", key_test, false, false,
         [](WaitPass& p) { p.printer_changed = true; }, WaitEnd::none, 10},
        {"a printer's change in a delay", delay, false, false,
         later(2, [](WaitPass& p) { p.printer_changed = true; }), WaitEnd::none, 48},
        {"a delay already due is still looked at once", request(-5, false, false, false), false,
         false, [](WaitPass&) {}, WaitEnd::none, 0},
        {"the next second on the timer: no time-out", next_second, true, false,
         later(100, [](WaitPass& p) { p.second_armed = true; }), WaitEnd::none, -1},
        {"the next second come", next_second, true, false, later(100), WaitEnd::deadline, 0},
        {"the next second, the span past but the timer still armed", next_second, true, false,
         later(900, [](WaitPass& p) { p.second_armed = true; }), WaitEnd::none, -1},
        {"the next second without a timer: the span", next_second, false, false, later(100),
         WaitEnd::none, 600},
        {"the sleep to the next second woken", next_second, true, false,
         later(100,
               [](WaitPass& p) {
                   p.second_armed = true;
                   p.woken = true;
               }),
         WaitEnd::woken, 0},
        {"a key test woken goes on to its deadline", key_test, false, false,
         later(2, [](WaitPass& p) { p.woken = true; }), WaitEnd::none, 8},
        {"printers polled during the next second", next_second, true, true,
         later(4, [](WaitPass& p) { p.second_armed = true; }), WaitEnd::none, 6},
        {"printers' poll due", next_second, true, true,
         later(10, [](WaitPass& p) { p.second_armed = true; }), WaitEnd::printer_poll, 0},
        {"a frame held back by the pacer", next_second, true, false,
         later(1,
               [](WaitPass& p) {
                   p.second_armed = true;
                   p.frame_due_us = p.now_us + 5 * ms;
               }),
         WaitEnd::none, 5},
        {"a repaint stopped half-way goes on at once", next_second, true, false,
         later(1,
               [](WaitPass& p) {
                   p.second_armed = true;
                   p.drawing = true;
               }),
         WaitEnd::none, 0},
        {"an ESC that may start a sequence", next_second, true, false,
         later(1,
               [](WaitPass& p) {
                   p.second_armed = true;
                   p.escape_due_us = p.now_us + 25 * ms;
               }),
         WaitEnd::none, 25},
        {"an ESC given up after the deadline: the deadline first", key_test, false, false,
         later(1, [](WaitPass& p) { p.escape_due_us = p.now_us + 25 * ms; }), WaitEnd::none, 9},
        {"an ESC's time over", next_second, true, false,
         later(30,
               [](WaitPass& p) {
                   p.second_armed = true;
                   p.escape_due_us = p.now_us - 5 * ms;
               }),
         WaitEnd::none, 0},
        {"a part of a millisecond is a whole one", key_test, false, false,
         [](WaitPass& p) {
             p.first = false;
             p.now_us = t0 + 10 * ms - 1;
         },
         WaitEnd::none, 1},
    };
    for (const Case& c : cases) {
        WaitSpan span = host::term::begin_wait(c.request, t0, local, c.on_wall_clock);
        span.poll_printers = c.poll_printers;
        WaitPass pass;
        pass.now_us = t0;
        c.pass(pass);
        const host::term::WaitStep step = host::term::plan_wait(span, pass);
        EXPECT_STREQ(name(step.end), name(c.end)) << c.what;
        if (c.end == WaitEnd::none) {
            EXPECT_EQ(step.timeout_ms, c.timeout_ms) << c.what;
        }
    }
}

TEST(WaitPlan, TheSpanIsTakenOnTheMonotonicClock) {
    struct Case {
        const char* what;
        pc::WaitRequest request;
        bool timer_armed;
        std::int64_t end_us;
        bool on_wall_clock;
    };
    const Case cases[] = {
        {"a key test", key_test, false, t0 + 10 * ms, false},
        {"a deadline already past", request(-300, true, false, false), false, t0, false},
        {"the next second on the timer", next_second, true, t0 + 700 * ms, true},
        {"the next second without a timer", next_second, false, t0 + 700 * ms, false},
        {"an armed timer for a request not of the next second", key_test, true, t0 + 10 * ms,
         false},
    };
    for (const Case& c : cases) {
        const WaitSpan span = host::term::begin_wait(c.request, t0, local, c.timer_armed);
        EXPECT_EQ(span.start_us, t0) << c.what;
        EXPECT_EQ(span.end_us, c.end_us) << c.what;
        EXPECT_EQ(span.on_wall_clock, c.on_wall_clock) << c.what;
        EXPECT_FALSE(span.poll_printers) << c.what;
    }
}

TEST(WaitPlan, AKeyCutsAStoppedRepaintShortOnlyInAWaitForKeys) {
    const WaitSpan for_keys = host::term::begin_wait(key_test, t0, local, false);
    const WaitSpan no_keys = host::term::begin_wait(delay, t0, local, false);
    EXPECT_TRUE(host::term::key_cuts_repaint(for_keys, true, true));
    EXPECT_FALSE(host::term::key_cuts_repaint(for_keys, false, true)) << "nothing to cut";
    EXPECT_FALSE(host::term::key_cuts_repaint(for_keys, true, false)) << "no key";
    EXPECT_FALSE(host::term::key_cuts_repaint(no_keys, true, true)) << "a delay draws on";
}

}  // namespace
