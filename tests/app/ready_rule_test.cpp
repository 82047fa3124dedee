// SPDX-License-Identifier: MIT
// The monitoring forms say "ready" by the host's own copy of the rule the
// monitor applies before it sends its test line; the two must never part.
#include <gtest/gtest.h>

#include <bit>
#include <iterator>

#include "app/monitor.h"
#include "host/common/status_byte.h"

namespace {

TEST(ReadyRule, TheHostsRuleIsTheMonitorsForEveryByte) {
    int ready = 0;
    for (int b = 0; b < 256; ++b) {
        const auto status = static_cast<std::uint8_t>(b);
        EXPECT_EQ(host::ready_for_test(status), app::PORT_OK_FOR_TEST(status)) << "byte " << b;
        ready += host::ready_for_test(status) ? 1 : 0;
    }
    // Bits 1, 2 and 6 are free: eight bytes pass.
    EXPECT_EQ(ready, 8);
}

// The forms name the six bits the monitor screen shows, in its order.
TEST(ReadyRule, TheFormsBitsAreTheScreensRows) {
    ASSERT_EQ(std::size(host::status_bits), std::size(app::STATUS_LABELS));
    for (std::size_t i = 0; i < std::size(host::status_bits); ++i) {
        const int bit = std::countr_zero(host::status_bits[i].mask);
        EXPECT_EQ(app::STATUS_LABELS[i][1], static_cast<char>('0' + bit)) << app::STATUS_LABELS[i];
    }
}

}  // namespace
