// SPDX-License-Identifier: MIT
// test_printer.h - a printer whose status a test sets, recording what was
// printed.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "platform/host_interface.h"

namespace testing_pc {

class TestPrinter : public pc::PrinterPort {
public:
    explicit TestPrinter(std::uint8_t status = 0x90) : status_(status) {}
    std::uint8_t status() override {
        ++polls;
        return status_;
    }
    [[nodiscard]] bool print(std::span<const std::uint8_t> bytes) override;
    std::string describe() const override { return "test"; }
    bool notify_changes(std::function<void()> on_change) override {
        on_change_ = std::move(on_change);
        return true;
    }
    // Tells whoever watches the port, as a real printer's backend does.
    void set_status(std::uint8_t s) {
        status_ = s;
        if (on_change_) on_change_();
    }
    bool accept = true;  // false: print() refuses
    std::vector<std::vector<std::uint8_t>> jobs;
    int polls = 0;

private:
    std::uint8_t status_;
    std::function<void()> on_change_;
};

}  // namespace testing_pc
