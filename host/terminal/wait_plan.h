// SPDX-License-Identifier: MIT
// wait_plan.h - the terminal host's wait as a decision without side effects:
// from the machine's request, the time, what the front end holds (a key, a
// printer's change, a repaint stopped half-way, a frame the pacer holds back,
// bytes the decoder holds) to the reason the wait ends, or else how long the
// next poll(2) may block. The front end does what it says; tests drive it on
// a clock of their own.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/host_interface.h"

namespace host::term {

// What one wait keeps from start to end. Times are monotonic microseconds.
struct WaitSpan {
    pc::WaitRequest request;
    std::int64_t start_us = 0;
    std::int64_t end_us = 0;     // the request's deadline on the monotonic clock
    bool on_wall_clock = false;  // the next second is the wall-clock timer's to tell
    bool poll_printers = false;  // a printer cannot tell of its changes: it is polled
};

// Printers that cannot tell of their changes are polled as often as the
// short key test always has.
inline constexpr std::int64_t printer_poll_us = 10'000;

// A span is waited on the monotonic clock: a wall clock that jumps must not
// stretch a 10 ms key test into an hour. local_now_us is the host's
// local_us(); on_wall_clock: the host armed its timer for the next second.
WaitSpan begin_wait(const pc::WaitRequest& request, std::int64_t monotonic_now_us,
                    std::int64_t local_now_us, bool on_wall_clock);

// What a pass of the wait finds.
struct WaitPass {
    std::int64_t now_us = 0;
    bool first = true;   // the terminal not looked at yet in this wait
    bool woken = false;  // the previous poll ended for something rather than its time-out
    bool key_waiting = false;
    bool printer_changed = false;               // a printer's change taken since the previous pass
    bool second_armed = false;                  // the wall clock's second is still ahead
    bool drawing = false;                       // a repaint stopped half-way: the rest at once
    std::optional<std::int64_t> frame_due_us;   // the pacer holds a frame back until then
    std::optional<std::int64_t> escape_due_us;  // held bytes count as typed then
};

enum class WaitEnd {
    none,            // poll again, for timeout_ms
    key,             // a key is in the keyboard buffer
    printer_change,  // a printer's status may have changed
    deadline,        // the request's deadline, or its second, has come
    woken,           // a signal, a resize or input ended the sleep to the next second
    printer_poll,    // time to look at the printers that cannot tell
};

struct WaitStep {
    WaitEnd end = WaitEnd::none;
    int timeout_ms = -1;  // for poll(2) when end is none; -1: no limit
};

// Before the display is flushed: a key that came while a repaint was stopped
// for it is not kept waiting for the rest.
bool key_cuts_repaint(const WaitSpan& span, bool drawing, bool key_waiting);

// After the display is flushed: whether the wait ends, and if not, the
// poll's time-out. The terminal is looked at once in every wait, even one
// that is already due (the busy loop's).
WaitStep plan_wait(const WaitSpan& span, const WaitPass& pass);

}  // namespace host::term
