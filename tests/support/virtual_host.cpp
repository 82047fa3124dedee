// SPDX-License-Identifier: MIT
#include "support/virtual_host.h"

#include <algorithm>
#include <chrono>
#include <utility>

namespace testing_pc {

using pc::DateTime;
using pc::Machine;
using pc::WaitRequest;

VirtualHost::VirtualHost(DateTime start) { set_time(start); }

VirtualHost::~VirtualHost() {
    // The ports may outlive the machine (and this host).
    for (auto& weak : ports_)
        if (const auto port = weak.lock()) port->notify_changes({});
}

void VirtualHost::set_time(DateTime t) {
    now_us_ = local_us_from(t);
    start_us_ = now_us_;
}

void VirtualHost::insert(Event e) {
    events_.insert(
        std::upper_bound(events_.begin(), events_.end(), e,
                         [](const Event& a, const Event& b) { return a.at_us < b.at_us; }),
        std::move(e));
}

void VirtualHost::schedule_keys(std::int64_t at_us, std::string bytes) {
    insert({at_us, std::move(bytes), {}});
}

void VirtualHost::schedule(std::int64_t at_us, std::function<void()> fn) {
    insert({at_us, {}, std::move(fn)});
}

void VirtualHost::schedule_printer_change(std::int64_t at_us, std::function<void()> fn) {
    insert({at_us, {}, std::move(fn), true});
}

void VirtualHost::schedule_clock_step(std::int64_t at_us, std::int64_t step_us) {
    insert({at_us, {}, {}, false, step_us});
}

// The printers of the machine that waits tell this host of their changes,
// as they tell the terminal host.
void VirtualHost::watch_printers(Machine& machine) {
    if (watched_ == &machine) return;
    watched_ = &machine;
    for (std::size_t i = 0; i < ports_.size(); ++i)
        if (const auto& port = machine.config().printers[i]) {
            ports_[i] = port;
            port->notify_changes([this] {
                {
                    std::lock_guard lock(mutex_);
                    printer_changed_ = true;
                }
                changed_cv_.notify_all();
            });
        }
}

bool VirtualHost::take_printer_change() {
    std::lock_guard lock(mutex_);
    return std::exchange(printer_changed_, false);
}

bool VirtualHost::run_first(Machine& machine, const WaitRequest& request, std::int64_t& target) {
    Event e = std::move(events_.front());
    events_.erase(events_.begin());
    if (e.fn) e.fn();
    if (e.await_printer) {
        std::unique_lock lock(mutex_);
        changed_cv_.wait_for(lock, std::chrono::seconds(5), [this] { return printer_changed_; });
    }
    machine.keyboard().push_text(e.keys);
    if (e.step_us != 0) {
        // What is still to come keeps its distance in time, as does a wait
        // for a span (the terminal host's run on the monotonic clock).
        now_us_ += e.step_us;
        for (Event& later : events_) later.at_us += e.step_us;
        if (request.until_next_second) return true;
        target += e.step_us;
    }
    if (request.wake_on_key && !e.keys.empty()) return true;
    return request.wake_on_printer_change && take_printer_change();
}

void VirtualHost::wait(Machine& machine, const WaitRequest& request) {
    ++waits;
    if (request.until_next_second) ++second_waits;
    watch_printers(machine);
    const std::int64_t limit = limit_us != 0 ? limit_us : start_us_ + 3'600'000'000;
    // Time always moves on, so that a program spinning on a wait that is
    // already due still sees the clock advance.
    std::int64_t target = std::max(request.deadline_us, now_us_ + 1);
    bool woken = request.wake_on_printer_change && take_printer_change();
    while (!events_.empty() && events_.front().at_us <= now_us_)
        woken |= run_first(machine, request, target);
    if (woken) return;
    while (!events_.empty() && events_.front().at_us <= target) {
        now_us_ = std::max(now_us_, events_.front().at_us);
        if (run_first(machine, request, target)) return;
    }
    now_us_ = std::max(now_us_, target);
    if (now_us_ > limit) throw TimeLimit{now_us_};
}

}  // namespace testing_pc
