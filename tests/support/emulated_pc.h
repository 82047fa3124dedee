// SPDX-License-Identifier: MIT
// emulated_pc.h - a test fixture: one emulated PC on a virtual clock, made
// current for the test's lifetime, with test printers behind its ports.
#pragma once

#include <memory>
#include <string>

#include "platform/machine.h"
#include "support/call_log.h"
#include "support/test_printer.h"
#include "support/virtual_host.h"

namespace testing_pc {

struct EmulatedPc {
    explicit EmulatedPc(pc::Adapter adapter = pc::Adapter::vga, int printer_count = 1,
                        pc::DateTime start = {2026, 6, 15, 1, 10, 30, 15, 0})
        : host(start), machine(host, make_config(adapter, printer_count, printers)) {
        machine.make_current();
        machine.set_bus_observer(&log);
    }

    // Cell (col, row) of the displayed page: character and attribute.
    std::uint8_t char_at(int col, int row) const { return cell_byte(col, row, 0); }
    std::uint8_t attr_at(int col, int row) const { return cell_byte(col, row, 1); }
    // The characters of a run of cells on a row, as bytes.
    std::string text_at(int col, int row, int length) const {
        std::string s;
        for (int i = 0; i < length; ++i) s.push_back(static_cast<char>(char_at(col + i, row)));
        return s;
    }

    std::shared_ptr<TestPrinter> printers[3];
    CallLog log;  // before the machine, which reports to it
    VirtualHost host;
    pc::Machine machine;

private:
    static pc::MachineConfig make_config(pc::Adapter adapter, int count,
                                         std::shared_ptr<TestPrinter> (&lpt)[3]) {
        pc::MachineConfig config;
        config.adapter = adapter;
        for (int i = 0; i < 3; ++i) {
            lpt[i] = std::make_shared<TestPrinter>();
            if (i < count) config.printers[static_cast<std::size_t>(i)] = lpt[i];
        }
        return config;
    }
    std::uint8_t cell_byte(int col, int row, int which) const {
        const pc::DisplayState d = machine.display();
        const pc::FarPtr p = d.page_base + ((row * d.cols + col) * 2 + which);
        return machine.memory()[p.linear()];
    }
};

}  // namespace testing_pc
