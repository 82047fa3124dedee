// SPDX-License-Identifier: MIT
// How fast a change reaches the screen: a simulated printer's status and a
// key press, each measured until the terminal emulator shows the result.
// Samples whose span touches second 0 of a minute (and the 0.3 s after it),
// where the monitor pauses after every pass, are reported apart.
#include <random>

#include "bench_common.h"

namespace {

void write_status(const std::filesystem::path& dir, const char* hex) {
    // Replaced whole, so that a poll never reads a half-written file.
    const auto tmp = dir / "status.tmp";
    std::ofstream(tmp) << hex << "\n";
    std::filesystem::rename(tmp, dir / "status");
}

}  // namespace

int main(int argc, char** argv) {
    const bench::Args args = bench::parse_args(argc, argv, 65, 0);
    bench::TempDir dir;
    const e2e::Launch launch = bench::launch_for(args, dir.path(), true);
    auto t = bench::start_monitor(launch);
    const bench::At at = bench::screen_at(launch);
    std::mt19937 rng(12345);
    std::uniform_int_distribution<int> gap_ms(80, 220);

    std::vector<double> status_ms, status_ms_0, key_ms, key_ms_0;
    bool ready = true;  // status 90h: bit 7 row shows TRUE
    char digit = '1';
    int timeouts = 0;
    const auto start = bench::Clock::now();
    for (int i = 0; bench::ms_since(start) < args.seconds * 1000.0; ++i) {
        t->pump(gap_ms(rng));
        const bool key_sample = i % 2 == 1;
        const int t0_ms = bench::local_ms_of_minute();
        const auto t0 = bench::Clock::now();
        bool ok;
        if (key_sample) {
            digit = digit == '1' ? '2' : '1';
            t->send(std::string(1, digit));
            ok = t->wait_until(
                [&] { return t->text(39 + at.col, 16 + at.row, 1) == std::string(1, digit); }, 3000,
                false);
        } else {
            ready = !ready;
            write_status(dir.path() / "lpt1", ready ? "90" : "10");
            // LPT1 is watched only until the first 2; watch whichever is chosen.
            if (digit == '2') write_status(dir.path() / "lpt2", ready ? "90" : "10");
            const char* expect = ready ? "    1     TRUE " : "    0     FALSE";
            ok = t->wait_until([&] { return t->text(43 + at.col, 9 + at.row, 15) == expect; }, 3000,
                               false);
        }
        const double ms = bench::ms_since(t0);
        // The span [t0, t1] touches the pauses, also across the minute.
        const int t1_ms = bench::local_ms_of_minute();
        const bool touched_second_0 =
            bench::in_second_0_pauses(t0_ms) || bench::in_second_0_pauses(t1_ms) || t1_ms < t0_ms;
        if (!ok) {
            ++timeouts;
            continue;
        }
        auto& bucket = key_sample ? (touched_second_0 ? key_ms_0 : key_ms)
                                  : (touched_second_0 ? status_ms_0 : status_ms);
        bucket.push_back(ms);
    }
    std::printf("vardelux latency to the screen, %s, %.0f s\n",
                args.busy ? "efficient waits OFF (VARDELUX_BUSY_WAIT=1)" : "efficient waits on",
                bench::ms_since(start) / 1000.0);
    bench::print_latencies("  printer status -> screen", status_ms);
    bench::print_latencies("  key -> screen", key_ms);
    bench::print_latencies("  printer status -> screen, second 0", status_ms_0);
    bench::print_latencies("  key -> screen, second 0", key_ms_0);
    if (timeouts) std::printf("  %d samples timed out (3 s)\n", timeouts);
    t->send("\x1b");
    t->wait_exit(5000);
    return 0;
}
