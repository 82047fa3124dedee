// SPDX-License-Identifier: MIT
// worker_steps.h - runs a worker port's two steps (one status poll, one job)
// on the test's own thread, with the worker's thread never started, so that
// a test of a driver sees every step in order.
#pragma once

#include <span>

#include "host/printers/worker.h"

namespace testing_pc {

struct WorkerSteps {
    static void poll(host::printers::WorkerPort& port) { port.worker_.poll_once(); }
    // True when every byte reached the printer; logged as the thread logs it.
    static bool send(host::printers::WorkerPort& port, std::span<const std::uint8_t> bytes) {
        return port.worker_.send_one(bytes);
    }
};

}  // namespace testing_pc
