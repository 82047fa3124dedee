// SPDX-License-Identifier: MIT
#include "support/test_printer.h"

namespace testing_pc {

// Copies the bytes into jobs, one entry per accepted call; a refused call records nothing.
bool TestPrinter::print(std::span<const std::uint8_t> bytes) {
    if (!accept) return false;
    jobs.emplace_back(bytes.begin(), bytes.end());
    return true;
}

}  // namespace testing_pc
