// SPDX-License-Identifier: MIT
// call_log.h - every interrupt call and port access of a machine, in order,
// for tests to assert on.
#pragma once

#include <vector>

#include "platform/machine.h"

namespace testing_pc {

class CallLog : public pc::BusObserver {
public:
    void on_bus_event(const pc::BusEvent& event) override { entries_.push_back(event); }
    const std::vector<pc::BusEvent>& entries() const { return entries_; }
    void clear() { entries_.clear(); }

private:
    std::vector<pc::BusEvent> entries_;
};

}  // namespace testing_pc
