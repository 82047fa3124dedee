// SPDX-License-Identifier: MIT
#include "host/terminal/wake.h"

#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>

namespace host::term {

Waker::Waker() { timer_fd_ = timerfd_create(CLOCK_REALTIME, TFD_NONBLOCK | TFD_CLOEXEC); }

Waker::~Waker() {
    unwatch();
    if (timer_fd_ >= 0) ::close(timer_fd_);
}

bool Waker::watch(pc::Machine& machine) {
    if (watched_ == &machine) return printers_can_tell_;
    unwatch();
    watched_ = &machine;
    printers_can_tell_ = true;
    for (std::size_t i = 0; i < ports_.size(); ++i) {
        const std::shared_ptr<pc::PrinterPort>& port = machine.config().printers[i];
        if (!port) continue;
        ports_[i] = port;
        // Without the signal nothing could wake the wait: poll instead.
        if (!changes_.ok() || !port->notify_changes([this] { notify_printer_change(); }))
            printers_can_tell_ = false;
    }
    return printers_can_tell_;
}

void Waker::unwatch() {
    // The ports may outlive the machine (and this); they must stop calling.
    for (auto& weak : ports_)
        if (const auto port = weak.lock()) port->notify_changes({});
    ports_ = {};
    watched_ = nullptr;
}

void Waker::notify_printer_change() {
    printer_changed_.store(true);
    changes_.raise();
}

bool Waker::arm_second(std::int64_t realtime_us) {
    if (timer_fd_ < 0) return false;
    if (armed_us_ == realtime_us) return true;
    itimerspec spec{};
    spec.it_value.tv_sec = static_cast<time_t>(realtime_us / 1'000'000);
    spec.it_value.tv_nsec = static_cast<long>(realtime_us % 1'000'000 * 1000);
    // A time already past fires at once; a setting of the clock (a step, the
    // end of a suspend that moves it) cancels the timer and wakes us, so that
    // the shown second follows the wall clock and not a span measured before.
    if (timerfd_settime(timer_fd_, TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET, &spec, nullptr) !=
        0) {
        armed_us_.reset();
        return false;
    }
    armed_us_ = realtime_us;
    return true;
}

void Waker::poll_fds(pollfd* fds) const {
    fds[0] = {armed_us_ ? timer_fd_ : -1, POLLIN, 0};
    fds[1] = {changes_.fd(), POLLIN, 0};
}

Waker::Events Waker::handle(const pollfd* fds) {
    Events e;
    if (fds[0].fd >= 0 && (fds[0].revents & POLLIN)) {
        std::uint64_t expirations = 0;
        const ssize_t n = ::read(timer_fd_, &expirations, sizeof expirations);
        // ECANCELED: the clock was set; the timer must be armed again.
        if (n == sizeof expirations || (n < 0 && errno == ECANCELED)) {
            armed_us_.reset();
            e.second_reached = true;
        }
    }
    if (fds[1].fd >= 0 && (fds[1].revents & POLLIN)) {
        (void)changes_.take();
        e.printer_changed = printer_changed_.load();
    }
    return e;
}

}  // namespace host::term
