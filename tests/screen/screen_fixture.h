// SPDX-License-Identifier: MIT
// screen_fixture.h - one emulated PC with the screen library reset around it,
// and small readers for the call log and memory.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "platform/machine.h"
#include "screen/screen.h"
#include "support/emulated_pc.h"

namespace screen_test {

// The library's globals outlive a test: reset them before the machine is
// built and again after it is gone.
struct LibraryReset {
    LibraryReset() { scr_library_reset(); }
    ~LibraryReset() { scr_library_reset(); }
    LibraryReset(const LibraryReset&) = delete;
    LibraryReset& operator=(const LibraryReset&) = delete;
};

struct Pc {
    LibraryReset reset;
    testing_pc::EmulatedPc emu;

    explicit Pc(pc::Adapter adapter = pc::Adapter::vga) : emu(adapter) {}

    pc::Machine& machine() { return emu.machine; }
    const std::vector<pc::BusEvent>& machine_log() const { return emu.log.entries(); }

    // INT calls of one vector since the log was last cleared.
    std::vector<pc::BusEvent> interrupts(std::uint8_t vector) const {
        std::vector<pc::BusEvent> out;
        for (const pc::BusEvent& e : emu.log.entries())
            if (e.kind == pc::BusEvent::Kind::interrupt && e.number == vector) out.push_back(e);
        return out;
    }
    // INT 10h calls with this AH.
    std::vector<pc::BusEvent> video_calls(std::uint8_t ah) const {
        std::vector<pc::BusEvent> out;
        for (const pc::BusEvent& e : interrupts(0x10))
            if (e.in.ah() == ah) out.push_back(e);
        return out;
    }
    // Port writes, in order, as (port, value).
    std::vector<std::pair<std::uint16_t, std::uint8_t>> port_writes() const {
        std::vector<std::pair<std::uint16_t, std::uint8_t>> out;
        for (const pc::BusEvent& e : emu.log.entries())
            if (e.kind == pc::BusEvent::Kind::port_out) out.emplace_back(e.number, e.value);
        return out;
    }
    std::vector<std::uint8_t> writes_to(std::uint16_t port) const {
        std::vector<std::uint8_t> out;
        for (const auto& [p, v] : port_writes())
            if (p == port) out.push_back(v);
        return out;
    }

    std::uint8_t byte_at(pc::FarPtr p) const { return emu.machine.memory()[p.linear()]; }
    void set_byte(pc::FarPtr p, std::uint8_t v) { emu.machine.memory_mut()[p.linear()] = v; }
    void set_word(pc::FarPtr p, std::uint16_t v) {
        set_byte(p, static_cast<std::uint8_t>(v));
        set_byte(p + 1, static_cast<std::uint8_t>(v >> 8));
    }
    static pc::FarPtr bda(std::uint16_t offset) { return {pc::bios_data_seg, offset}; }

    // Cell (col, row) counted from scr_base, whichever page is displayed.
    std::uint8_t char_at(int col, int row) const {
        return byte_at(scr_base + (row * scr_cols + col) * 2);
    }
    std::uint8_t attr_at(int col, int row) const {
        return byte_at(scr_base + ((row * scr_cols + col) * 2 + 1));
    }
    // Fills the whole 64 KiB video segment with one byte, to see what a call
    // touched.
    void fill_segment(std::uint16_t seg, std::uint8_t v) {
        for (std::uint32_t off = 0; off < 0x10000; ++off)
            set_byte({seg, static_cast<std::uint16_t>(off)}, v);
    }
    // Offsets in a segment whose byte is not v.
    std::vector<std::uint16_t> changed(std::uint16_t seg, std::uint8_t v) const {
        std::vector<std::uint16_t> out;
        for (std::uint32_t off = 0; off < 0x10000; ++off)
            if (byte_at({seg, static_cast<std::uint16_t>(off)}) != v)
                out.push_back(static_cast<std::uint16_t>(off));
        return out;
    }
};

// A Pc on which scr_init has run, with the log cleared.
struct InitPc : Pc {
    explicit InitPc(pc::Adapter adapter = pc::Adapter::vga) : Pc(adapter) {
        scr_init();
        emu.log.clear();
    }
};

}  // namespace screen_test
