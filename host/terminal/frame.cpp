// SPDX-License-Identifier: MIT
#include "host/terminal/frame.h"

#include <algorithm>
#include <cstring>

namespace host::term {

// Copies the emulated display into a Frame, finds where two cell grids differ, and rations how
// often frames go out. capture sets every field, so one Frame can be reused from call to call.
// ready() only refills and tests the credit; the caller must follow each frame with sent(), or the
// limit never takes hold.
void capture(const pc::Machine& machine, Frame& frame) {
    const pc::DisplayState d = machine.display();
    frame.cols = d.cols;
    frame.rows = d.rows;
    frame.monochrome = d.mode == 7 || d.adapter == Adapter::mda || d.adapter == Adapter::ega_mono;
    frame.blink_enabled = d.blink_enabled;
    frame.blank = !d.text_mode || !d.video_enabled;
    frame.cursor = frame.blank ? CursorLook::hidden : d.cursor_look;
    frame.cursor_col = d.cursor_col;
    frame.cursor_row = d.cursor_row;
    const std::size_t bytes = std::size_t{2} * d.cols * d.rows;
    frame.page.resize(bytes);
    // Zeroed because the reused storage may hold an older page, which would make two blank frames
    // compare unequal.
    if (frame.blank) {
        std::fill(frame.page.begin(), frame.page.end(), std::uint8_t{0});
        return;
    }
    const std::span<const std::uint8_t> mem = machine.memory();
    const std::uint32_t first = d.page_base.linear();
    // One copy needs the whole page inside both its 64 KB segment and memory: 4000 bytes at offset
    // F800h end at 67488, past 65536, and go byte by byte.
    if (d.page_base.off + bytes <= 0x10000 && first + bytes <= mem.size()) {
        std::memcpy(frame.page.data(), mem.data() + first, bytes);
    } else {
        // The page runs past the end of its segment and wraps, as on the PC.
        for (std::size_t i = 0; i < bytes; ++i)
            frame.page[i] = mem[(d.page_base + static_cast<std::int32_t>(i)).linear()];
    }
}

void changed_runs(std::span<const Cell> front, std::span<const Cell> back, int cols,
                  std::vector<Run>& runs) {
    runs.clear();
    if (cols <= 0) return;
    const std::size_t n = std::min(front.size(), back.size());
    std::size_t i = 0;
    while (i < n) {
        if (front[i] == back[i]) {
            ++i;
            continue;
        }
        const int row = static_cast<int>(i / static_cast<std::size_t>(cols));
        const std::size_t row_end =
            static_cast<std::size_t>(row + 1) * static_cast<std::size_t>(cols);
        // A run stops at the row's end even if the difference goes on: at 80 columns, differing
        // cells 78 to 81 give {0, 78, 2} and {1, 0, 2}.
        const std::size_t start = i;
        while (i < n && i < row_end && !(front[i] == back[i])) ++i;
        runs.push_back({row, static_cast<int>(start % static_cast<std::size_t>(cols)),
                        static_cast<int>(i - start)});
    }
}

bool FramePacer::ready(std::int64_t now_us) {
    // The cap keeps a long idle spell from saving up more than two frames. Forced frames are
    // charged too, so credit can be below zero here.
    credit_ = std::min(2.0, credit_ + static_cast<double>(now_us - credit_time_us_) /
                                          static_cast<double>(interval_us));
    credit_time_us_ = now_us;
    if (credit_ >= 1.0) return true;
    // With credit 0.25 this is now + 12500 + 1; the extra microsecond makes up for the truncation,
    // which could leave the credit just short of 1.
    next_us_ = now_us + static_cast<std::int64_t>((1.0 - credit_) * interval_us) + 1;
    return false;
}

}  // namespace host::term
