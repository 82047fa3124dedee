// SPDX-License-Identifier: MIT
// The screen library's bounds: a run is a fresh emulated PC (any adapter) on
// a virtual clock, scr_init, then any sequence of scr_print_at, scr_video_mode,
// win_create, win_frame, win_fill, win_print_at and win_open with any
// arguments. No write may leave emulated memory, a window's cell buffer or
// the library's tables (AddressSanitizer; the standard library's checks on
// std::array, std::vector and std::span), and the library writes only where
// its header says: into the segment of the screen it draws on, the BIOS data
// area, and video memory when a mode is set. Window sizes are kept to a few
// hundred cells a side: the opening effects take time quadratic in them.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "platform/machine.h"
#include "screen/internal.h"
#include "screen/screen.h"
#include "support/emulated_pc.h"

namespace {

constexpr pc::Adapter adapters[] = {pc::Adapter::vga,      pc::Adapter::mcga, pc::Adapter::ega,
                                    pc::Adapter::ega_mono, pc::Adapter::cga,  pc::Adapter::mda};

testing_pc::VirtualHost* current_host = nullptr;

// Pauses move the virtual clock on and nothing else.
void virtual_delay(double seconds) {
    if (seconds > 0 && seconds < 3600) current_host->advance_us(std::llround(seconds * 1e6));
}

// Allocations win_create asks for: the n-th fails on request, and any above
// a few MiB fails as it might on a small machine (keeping the fuzzer's
// memory limit out of reach).
int failing_call = 0;
void* limited_calloc(std::size_t count, std::size_t size) {
    if (--failing_call == 0 || count * size > (std::size_t{4} << 20)) return nullptr;
    return std::calloc(count, size);
}

std::int16_t place(FuzzedDataProvider& in) {
    switch (in.ConsumeIntegralInRange(0, 3)) {
    case 0: return -1;  // centred
    case 1: return in.ConsumeIntegral<std::int16_t>();
    default: return in.ConsumeIntegralInRange<std::int16_t>(-3, 140);
    }
}

std::int16_t colour(FuzzedDataProvider& in) {
    return in.ConsumeBool() ? in.ConsumeIntegralInRange<std::int16_t>(-1, 16)
                            : in.ConsumeIntegral<std::int16_t>();
}

std::uint16_t side(FuzzedDataProvider& in) {
    return in.ConsumeBool() ? in.ConsumeIntegralInRange<std::uint16_t>(0, 4)
                            : in.ConsumeIntegralInRange<std::uint16_t>(0, 300);
}

// Which memory the library may have written, as ranges of linear
// addresses [first, end).
struct Allowed {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> ranges;
    void range(std::uint32_t first, std::uint32_t count) {
        ranges.emplace_back(first, std::min(first + count, std::uint32_t{1} << 20));
    }
    void segment(std::uint16_t seg) { range(std::uint32_t{seg} * 16, 0x10000); }

    // The first changed byte outside every range, if any.
    std::optional<std::uint32_t> stray_write(std::span<const std::uint8_t> before,
                                             std::span<const std::uint8_t> after) {
        std::sort(ranges.begin(), ranges.end());
        std::uint32_t from = 0;
        const auto check = [&](std::uint32_t end) -> std::optional<std::uint32_t> {
            if (end > from && std::memcmp(&before[from], &after[from], end - from) != 0)
                for (std::uint32_t a = from; a < end; ++a)
                    if (before[a] != after[a]) return a;
            return std::nullopt;
        };
        for (const auto& [first, end] : ranges) {
            if (const auto a = check(first)) return a;
            from = std::max(from, end);
        }
        return check(static_cast<std::uint32_t>(after.size()));
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    scr_library_reset();
    {
        testing_pc::EmulatedPc emu(in.PickValueInArray(adapters), 0);
        current_host = &emu.host;
        scr_init();
        screen_detail::win_calloc = limited_calloc;
        const bool precise = in.ConsumeBool();
        delay_hook = precise ? nullptr : virtual_delay;

        // Kept from run to run: a fresh megabyte each time costs more than the run.
        static std::vector<std::uint8_t> before;
        before.assign(emu.machine.memory().begin(), emu.machine.memory().end());
        Allowed allowed;
        allowed.range(0x400, 0x100);  // the BIOS data area
        allowed.segment(scr_base.seg);

        std::vector<Window*> windows;
        std::deque<FrameStyle> frames;  // records the windows remember: they outlive the calls
        std::deque<ColourPair> fills;
        const auto pick = [&]() -> Window* {
            if (windows.empty()) return nullptr;
            return windows[in.ConsumeIntegralInRange<std::size_t>(0, windows.size() - 1)];
        };
        int mode_sets = 0;
        for (int op = 0; op < 400 && in.remaining_bytes() > 0; ++op) {
            switch (in.ConsumeIntegralInRange(0, 7)) {
            case 0: {
                const std::int16_t col = place(in), row = place(in);
                const std::int16_t fg = colour(in), bg = colour(in);
                scr_print_at(col, row, fg, bg, in.ConsumeRandomLengthString(300).c_str());
                break;
            }
            case 1: {
                failing_call = in.ConsumeIntegralInRange(0, 8);
                Window* w = nullptr;
                const std::uint16_t cols = side(in), rows = side(in);
                const std::int16_t number = win_create(&w, cols, rows);
                if (number > 0 || number == -3) windows.push_back(w);
                failing_call = 0;
                break;
            }
            case 2:
                if (Window* w = pick()) {
                    FrameStyle* style = nullptr;
                    if (in.ConsumeBool()) {
                        frames.push_back({in.ConsumeIntegral<std::uint16_t>(),
                                          in.ConsumeIntegral<std::uint16_t>(),
                                          in.ConsumeIntegral<std::uint16_t>(),
                                          in.ConsumeIntegral<std::uint16_t>()});
                        style = &frames.back();
                    }
                    const std::int16_t h = colour(in), v = colour(in);
                    const std::int16_t fg = colour(in), bg = colour(in);
                    win_frame(w, style, h, v, fg, bg);
                }
                break;
            case 3:
                if (Window* w = pick()) {
                    ColourPair* colours = nullptr;
                    if (in.ConsumeBool()) {
                        fills.push_back({in.ConsumeIntegral<std::uint16_t>(),
                                         in.ConsumeIntegral<std::uint16_t>()});
                        colours = &fills.back();
                    }
                    const std::int16_t fg = colour(in), bg = colour(in), ch = colour(in);
                    win_fill(w, colours, fg, bg, ch);
                }
                break;
            case 4:
                if (Window* w = pick()) {
                    const std::int16_t col = place(in), row = place(in);
                    const std::int16_t fg = colour(in), bg = colour(in);
                    win_print_at(w, col, row, fg, bg, in.ConsumeRandomLengthString(300).c_str());
                }
                break;
            case 5:
                if (Window* w = pick()) {
                    const std::int16_t col = place(in), row = place(in);
                    const auto effect = in.ConsumeIntegralInRange<std::int16_t>(-1, 9);
                    // delay_precise on the virtual clock still counts its ticks:
                    // keep its steps short.
                    const double step = precise ? in.ConsumeFloatingPointInRange(0.0, 0.06)
                                                : in.ConsumeFloatingPoint<double>();
                    const auto level = in.ConsumeBool()
                                           ? in.ConsumeIntegral<std::uint16_t>()
                                           : in.ConsumeIntegralInRange<std::uint16_t>(1, 3);
                    (void)win_open(w, col, row, effect, step, level);
                }
                break;
            case 6:
                if (Window* w = pick()) win_refresh(w);
                break;
            case 7: {
                // A mode set clears all of video memory, the slowest thing a
                // run can do: two a run.
                if (++mode_sets > 2) break;
                constexpr std::int16_t modes[] = {-1, 0, 1, 2, 3, 7, 0x13, 0x14};
                (void)scr_video_mode(in.PickValueInArray(modes));
                allowed.range(0xA0000, 0x20000);  // a mode set clears video memory
                allowed.segment(scr_base.seg);
                break;
            }
            }
        }

        if (const auto a = allowed.stray_write(before, emu.machine.memory())) {
            std::fprintf(stderr, "screen: a write at %05X, outside the screen's segment\n", *a);
            std::abort();
        }
        current_host = nullptr;
    }
    scr_library_reset();
    return 0;
}
