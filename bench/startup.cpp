// SPDX-License-Identifier: MIT
// Start-up and shut-down: from starting the binary to the title window
// being complete, and from ESC on the monitor screen to the terminal being
// given back (the primary screen restored) and to the process's end.
#include "bench_common.h"

int main(int argc, char** argv) {
    const bench::Args args = bench::parse_args(argc, argv, 0, 20);
    std::vector<double> title_ms, restored_ms, exit_ms;
    for (int run = 0; run < args.runs; ++run) {
        bench::TempDir dir;
        const e2e::Launch launch = bench::launch_for(args, dir.path());
        const auto t0 = bench::Clock::now();
        const bench::At at = bench::screen_at(launch);
        e2e::PtyTerminal t(VARDELUX_BINARY, launch);
        if (!t.wait_until([&] { return bench::title_complete(t, at); }, 10000, false)) return 1;
        title_ms.push_back(bench::ms_since(t0));
        t.send(" ");
        if (!t.wait_until([&] { return bench::monitor_running(t, at); }, 10000)) return 1;
        t.settle(100, 2000);

        // The end of xterm's alternate screen in the output: the terminal is back.
        std::string tail;
        double restored = -1;
        bench::Clock::time_point esc;
        t.on_output = [&](std::string_view chunk) {
            tail += chunk;
            if (restored < 0 && tail.find("\x1b[?1049l") != std::string::npos)
                restored = bench::ms_since(esc);
            if (tail.size() > 64) tail.erase(0, tail.size() - 64);
        };
        esc = bench::Clock::now();
        t.send("\x1b");
        while (t.running() && bench::ms_since(esc) < 5000) t.pump(1);
        exit_ms.push_back(bench::ms_since(esc));
        restored_ms.push_back(restored);
    }
    std::printf("vardelux start and end, %s, %d runs\n",
                args.busy ? "efficient waits OFF (VARDELUX_BUSY_WAIT=1)" : "efficient waits on",
                args.runs);
    bench::print_latencies("  start -> title complete", title_ms);
    bench::print_latencies("  ESC -> terminal restored", restored_ms);
    bench::print_latencies("  ESC -> process ended", exit_ms);
    return 0;
}
