// SPDX-License-Identifier: MIT
#include "support/virtual_host.h"

#include <algorithm>

namespace testing_pc {

using pc::DateTime;
using pc::Machine;

VirtualHost::VirtualHost(DateTime start) { set_time(start); }

void VirtualHost::set_time(DateTime t) {
    now_us_ = local_us_from(t);
    start_us_ = now_us_;
}

void VirtualHost::schedule_keys(std::int64_t at_us, std::string bytes) {
    Event e{at_us, std::move(bytes), {}};
    events_.insert(
        std::upper_bound(events_.begin(), events_.end(), e,
                         [](const Event& a, const Event& b) { return a.at_us < b.at_us; }),
        std::move(e));
}

void VirtualHost::schedule(std::int64_t at_us, std::function<void()> fn) {
    Event e{at_us, {}, std::move(fn)};
    events_.insert(
        std::upper_bound(events_.begin(), events_.end(), e,
                         [](const Event& a, const Event& b) { return a.at_us < b.at_us; }),
        std::move(e));
}

void VirtualHost::deliver(Machine& machine) {
    while (!events_.empty() && events_.front().at_us <= now_us_) {
        Event e = std::move(events_.front());
        events_.erase(events_.begin());
        if (e.fn) e.fn();
        machine.keyboard().push_text(e.keys);
    }
}

void VirtualHost::wait(Machine& machine, std::int64_t deadline_us, bool wake_on_key) {
    ++waits;
    const std::int64_t limit = limit_us != 0 ? limit_us : start_us_ + 3'600'000'000;
    // Time always moves on, so that a program spinning on a wait that is
    // already due still sees the clock advance.
    const std::int64_t target = std::max(deadline_us, now_us_ + 1);
    deliver(machine);
    while (!events_.empty() && events_.front().at_us <= target) {
        now_us_ = std::max(now_us_, events_.front().at_us);
        const bool is_key = !events_.front().keys.empty();
        deliver(machine);
        if (wake_on_key && is_key) return;
    }
    now_us_ = target;
    if (now_us_ > limit) throw TimeLimit{now_us_};
}

}  // namespace testing_pc
