// SPDX-License-Identifier: MIT
// wait_plan.cpp - the terminal host's wait decided from what it sees.
#include "host/terminal/wait_plan.h"

#include <algorithm>

namespace host::term {

WaitSpan begin_wait(const pc::WaitRequest& request, std::int64_t monotonic_now_us,
                    std::int64_t local_now_us, bool on_wall_clock) {
    WaitSpan span;
    span.request = request;
    span.start_us = monotonic_now_us;
    span.end_us = monotonic_now_us + std::max<std::int64_t>(0, request.deadline_us - local_now_us);
    span.on_wall_clock = request.until_next_second && on_wall_clock;
    return span;
}

bool key_cuts_repaint(const WaitSpan& span, bool drawing, bool key_waiting) {
    return drawing && span.request.wake_on_key && key_waiting;
}

WaitStep plan_wait(const WaitSpan& span, const WaitPass& pass) {
    const pc::WaitRequest& request = span.request;
    if (request.wake_on_key && pass.key_waiting) return {WaitEnd::key};
    if (!pass.first) {
        if (request.wake_on_printer_change && pass.printer_changed)
            return {WaitEnd::printer_change};
        if (span.on_wall_clock ? !pass.second_armed : pass.now_us >= span.end_us)
            return {WaitEnd::deadline};
        // The sleep to the next second ends for a signal, a resize, a
        // continue or input that is no key yet, too: the program looks again.
        if (request.until_next_second && pass.woken) return {WaitEnd::woken};
        if (span.poll_printers && pass.now_us >= span.start_us + printer_poll_us)
            return {WaitEnd::printer_poll};
    }
    std::optional<std::int64_t> until;
    const auto no_later = [&until](std::int64_t t) { until = until ? std::min(*until, t) : t; };
    if (!span.on_wall_clock) no_later(span.end_us);
    if (span.poll_printers) no_later(span.start_us + printer_poll_us);
    if (pass.frame_due_us) no_later(*pass.frame_due_us);
    if (pass.drawing) no_later(pass.now_us);
    if (pass.escape_due_us) no_later(*pass.escape_due_us);
    if (!until) return {WaitEnd::none, -1};
    const std::int64_t ms = std::max<std::int64_t>(0, (*until - pass.now_us + 999) / 1000);
    return {WaitEnd::none, static_cast<int>(std::min<std::int64_t>(ms, 0x7FFFFFFF))};
}

}  // namespace host::term
