// SPDX-License-Identifier: MIT
// wake.h - what a wait of the terminal host blocks on besides the terminal:
// the next whole second of the wall clock (a timerfd on CLOCK_REALTIME that
// also fires when the clock is set) and the printers' change signal (raised
// by their callbacks, from any thread).
//
// The front end adds poll_fds() to its poll(2), hands the revents back to
// handle() and asks what happened:
//
//     waker.watch(machine);                    // once per machine, before waiting
//     if (request.until_next_second) waker.arm_second(realtime_deadline_us);
//     pollfd fds[2 + Waker::fd_count] = {terminal, signals};
//     waker.poll_fds(fds + 2);
//     poll(fds, n, waker.second_armed() ? -1 : timeout);
//     const Waker::Events e = waker.handle(fds + 2);
//
// e.second_reached is true once the second has come or the clock was set;
// printer_changed is kept until take_printer_change() is asked.
#pragma once

#include <poll.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

#include "host/common/change_signal.h"
#include "platform/machine.h"

namespace host::term {

class Waker {
public:
    static constexpr int fd_count = 2;

    Waker();
    ~Waker();
    Waker(const Waker&) = delete;
    Waker& operator=(const Waker&) = delete;

    // Asks the machine's printers to report their changes here (once for a
    // machine; a new machine replaces the old one's). False when one of them
    // cannot tell: a wait for a printer change must then poll.
    bool watch(pc::Machine& machine);
    // Ends the printers' reports.
    void unwatch();
    bool printers_can_tell() const { return printers_can_tell_; }

    // Arms the timer for an absolute CLOCK_REALTIME time in microseconds
    // since the epoch. False when there is no timer (the caller then sleeps
    // the span on the monotonic clock).
    bool arm_second(std::int64_t realtime_us);
    // The armed second is still ahead: a poll may block without a time-out.
    bool second_armed() const { return armed_us_.has_value(); }

    // Fills fd_count entries for poll(2); an entry without a descriptor has
    // fd -1, which poll(2) skips.
    void poll_fds(pollfd* fds) const;
    struct Events {
        bool second_reached = false;  // the armed second came, or the clock was set
        bool printer_changed = false;
    };
    // Reads what poll(2) reported in the entries poll_fds() filled.
    Events handle(const pollfd* fds);
    // A printer changed since the last call (also one that handle() has seen).
    bool take_printer_change() { return printer_changed_.exchange(false); }
    // The same without taking it.
    bool printer_change_pending() const { return printer_changed_.load(); }

    // From any thread: a printer's status may have changed.
    void notify_printer_change();

private:
    int timer_fd_ = -1;
    ChangeSignal changes_;
    std::optional<std::int64_t> armed_us_;
    std::atomic<bool> printer_changed_{false};
    pc::Machine* watched_ = nullptr;
    std::array<std::weak_ptr<pc::PrinterPort>, 3> ports_{};
    bool printers_can_tell_ = true;
};

}  // namespace host::term
