// SPDX-License-Identifier: MIT
// virtual_host.h - a host on a virtual clock: waiting moves the clock on at
// once, so a delay costs no real time. Keys can be scheduled at virtual
// times; a test that forgets its ESC is stopped by the time limit instead of
// hanging.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/pc.h"

namespace testing_pc {

class VirtualHost : public pc::Host {
public:
    explicit VirtualHost(pc::DateTime start = {2026, 6, 15, 1, 10, 30, 15, 0});
    std::int64_t local_us() override { return now_us_; }
    void wait(pc::Machine& machine, std::int64_t deadline_us, bool wake_on_key) override;
    void speaker_changed(double hz) override { speaker_calls.push_back(hz); }

    void set_time(pc::DateTime t);
    void advance_us(std::int64_t us) { now_us_ += us; }
    // Put bytes into the keyboard buffer when the clock reaches at_us.
    void schedule_keys(std::int64_t at_us, std::string bytes);
    // Run fn when the clock reaches at_us (for changing a printer's status).
    void schedule(std::int64_t at_us, std::function<void()> fn);
    // Virtual time after which a wait throws TimeLimit.
    std::int64_t limit_us = 0;  // 0: start + one simulated hour
    std::vector<double> speaker_calls;
    int waits = 0;

    struct TimeLimit {
        std::int64_t at_us;
    };

private:
    void deliver(pc::Machine& machine);
    std::int64_t now_us_ = 0;
    std::int64_t start_us_ = 0;
    struct Event {
        std::int64_t at_us;
        std::string keys;
        std::function<void()> fn;
    };
    std::vector<Event> events_;  // kept sorted by time
};

}  // namespace testing_pc
