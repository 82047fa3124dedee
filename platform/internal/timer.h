// SPDX-License-Identifier: MIT
// timer.h - the 8253/8254 programmable interval timer (channel 0, the system
// timer; channel 1, memory refresh; channel 2, the speaker), the speaker gate
// bits of port 61h and the BIOS tick count that channel 0's interrupt would
// keep.
// Internal to the platform; the program reaches it through inp/outp, INT 1Ah
// and the word at 0040:006Ch.
//
// The chip counts at pit_clock_hz from the host's local clock; nothing runs
// between the program's accesses, every value is worked out from the time.
// An I/O access lasts about one timer clock, so a counter read right after
// its count was written has already counted once.
//
// Tick count: one tick per period of channel 0 (65536 counts after the BIOS
// set-up, 54.925 ms), counted from local midnight and started again there.
// Writing a control word stops channel 0 and a new count starts a fresh
// period, so every reprogramming makes the count fall behind by the part of
// the period that had run, as on the PC.
//
// Speaker: sounds while port 61h has bits 0 (gate of channel 2) and 1
// (speaker data) set and channel 2 runs in mode 2 or 3 with a count giving
// 20 Hz or more; the pitch is pit_clock_hz / count (count 0 = 65536). Below
// 20 Hz (the 18.2 Hz of the BIOS's parked count 65536) the output is a train
// of clicks, not a tone, and is not reported. A tone that stops at the moment
// it starts (the instant between a gate write and the new count) is dropped
// from the log.
//
// NOT IMPLEMENTED: BCD counting, the 8254 read-back command, the gate of
// channel 2 in modes 1 and 5, a new count written without a control word
// waiting for the end of the running period (it starts at once).
#pragma once

#include "platform/machine.h"

namespace pc {

// One BIOS tick: 65536 counts of the timer clock, 54.925 ms.
inline constexpr double tick_period_us = 65536.0 * 1e6 / static_cast<double>(pit_clock_hz);
inline constexpr std::uint32_t ticks_per_day = 0x1800B0;  // 1573040, the count at midnight

class Timer {
public:
    explicit Timer(Machine& machine);
    ~Timer();

    // The BIOS tick count since local midnight at the machine's current time
    // (0 to ticks_per_day - 1), as the timer interrupt would have kept it,
    // including the phase shifts of reprogramming channel 0.
    std::uint32_t ticks();
    // Local time at which ticks() next changes (at the latest the next
    // midnight).
    std::int64_t next_tick_us();
    // True once after each midnight passed since the last call (INT 1Ah AL).
    bool take_midnight_flag();

    // Ports 40h-43h and 61h; false / nullopt for other ports. A read pair of
    // channel 0's running (unlatched) count lets the machine idle for about
    // 100 us first, so a program spinning on the count costs little.
    bool port_out(std::uint16_t port, std::uint8_t value);
    std::optional<std::uint8_t> port_in(std::uint16_t port);

    bool speaker_on() const;
    // Every tone so far, the last one with stop_us -1 while it sounds.
    const std::vector<Tone>& tones() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace pc
