// SPDX-License-Identifier: MIT
// virtual_host.h - a host on a virtual clock: waiting moves the clock on at
// once, so a delay costs no real time. Keys, printer changes and steps of the
// wall clock can be scheduled at virtual times; a test that forgets its ESC
// is stopped by the time limit instead of hanging.
#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/machine.h"

namespace testing_pc {

class VirtualHost : public pc::Host {
public:
    explicit VirtualHost(pc::DateTime start = {2026, 6, 15, 1, 10, 30, 15, 0});
    ~VirtualHost() override;
    std::int64_t local_us() override { return now_us_; }
    void wait(pc::Machine& machine, const pc::WaitRequest& request) override;
    void speaker_changed(double hz) override { speaker_calls.push_back(hz); }

    void set_time(pc::DateTime t);
    void advance_us(std::int64_t us) { now_us_ += us; }
    // Put bytes into the keyboard buffer when the clock reaches at_us.
    void schedule_keys(std::int64_t at_us, std::string bytes);
    // Run fn when the clock reaches at_us (for changing a printer's status).
    void schedule(std::int64_t at_us, std::function<void()> fn);
    // Run fn when the clock reaches at_us, then wait (in real time, up to a
    // few seconds) until a printer reports a change: for printers that
    // notice changes on a thread of their own.
    void schedule_printer_change(std::int64_t at_us, std::function<void()> fn);
    // The wall clock jumps by step_us when the virtual clock reaches at_us;
    // the events after it move with it.
    void schedule_clock_step(std::int64_t at_us, std::int64_t step_us);
    // Virtual time after which a wait throws TimeLimit.
    std::int64_t limit_us = 0;  // 0: start + one simulated hour
    std::vector<double> speaker_calls;
    int waits = 0;
    // Waits that slept until the next second (and then ended for any reason).
    int second_waits = 0;

    struct TimeLimit {
        std::int64_t at_us;
    };

private:
    struct Event {
        std::int64_t at_us;
        std::string keys;
        std::function<void()> fn;
        bool await_printer = false;
        std::int64_t step_us = 0;
    };
    void insert(Event e);
    // Runs the first event; true when it ends the wait. A step of the clock
    // moves target with it.
    bool run_first(pc::Machine& machine, const pc::WaitRequest& request, std::int64_t& target);
    void watch_printers(pc::Machine& machine);
    bool take_printer_change();

    std::int64_t now_us_ = 0;
    std::int64_t start_us_ = 0;
    std::vector<Event> events_;  // kept sorted by time
    pc::Machine* watched_ = nullptr;
    std::array<std::weak_ptr<pc::PrinterPort>, 3> ports_{};
    std::mutex mutex_;
    std::condition_variable changed_cv_;
    bool printer_changed_ = false;
};

}  // namespace testing_pc
