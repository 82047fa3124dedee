// SPDX-License-Identifier: MIT
// frame.h - the emulated screen as the renderer takes it: the displayed
// page's bytes and the state that decides how they look; the cells as the
// terminal shows them and the runs in which two such screens differ; and
// the pacing of frames.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "host/terminal/terminal.h"
#include "platform/machine.h"

namespace host::term {

// What the emulated display shows. Equal frames look the same.
struct Frame {
    int cols = 80, rows = 25;
    std::vector<std::uint8_t> page;  // character and attribute per cell, as in video memory
    bool monochrome = false;         // the MDA's attribute rules
    bool blink_enabled = true;       // attribute bit 7 blinks (else: bright background)
    bool blank = false;              // graphics mode or video off: black
    CursorLook cursor = CursorLook::hidden;
    int cursor_col = 0, cursor_row = 0;
    bool operator==(const Frame&) const = default;
};

// Reads the display of machine into frame (reusing its storage).
void capture(const pc::Machine& machine, Frame& frame);

// One cell as the terminal shows it: a code page 437 character and the
// style it is drawn in.
struct Cell {
    std::uint8_t code = ' ';
    TermStyle style;
    bool operator==(const Cell&) const = default;
};

// A stretch of cells on one row.
struct Run {
    int row = 0, col = 0, length = 0;
    bool operator==(const Run&) const = default;
};

// The runs of cells where back differs from front (both cols wide and of
// the same size), row by row, left to right.
void changed_runs(std::span<const Cell> front, std::span<const Cell> back, int cols,
                  std::vector<Run>& runs);

// Frames come from a bucket of two, refilled at 60 a second: a change after
// a quiet spell goes out at once, a stream of changes at 60 a second.
class FramePacer {
public:
    static constexpr std::int64_t interval_us = 16'667;
    // True when a frame may go out at now_us (monotonic); else next_us()
    // says when one may.
    bool ready(std::int64_t now_us);
    void sent() { credit_ -= 1.0; }
    std::int64_t next_us() const { return next_us_; }

private:
    double credit_ = 2.0;
    std::int64_t credit_time_us_ = 0;
    std::int64_t next_us_ = 0;
};

}  // namespace host::term
