// SPDX-License-Identifier: MIT
// Idle cost of the monitor screen: CPU use, bytes and writes to the terminal
// per second, and peak memory, over a quiet stretch with nothing pressed.
#include "bench_common.h"

int main(int argc, char** argv) {
    const bench::Args args = bench::parse_args(argc, argv, 30, 0);
    bench::TempDir dir;
    auto t = bench::start_monitor(bench::launch_for(args, dir.path()));
    t->settle(200, 2000);
    const pid_t pid = t->pid();

    const double cpu0 = bench::cpu_ns(pid);
    const long writes0 = bench::proc_field(pid, "io", "syscw");
    const std::uint64_t bytes0 = t->bytes_received();
    const auto t0 = bench::Clock::now();
    while (bench::ms_since(t0) < args.seconds * 1000.0) t->pump(100);
    const double wall_s = bench::ms_since(t0) / 1000.0;
    const double cpu_s = (bench::cpu_ns(pid) - cpu0) / 1e9;
    const long writes = bench::proc_field(pid, "io", "syscw") - writes0;
    const double bytes = static_cast<double>(t->bytes_received() - bytes0);
    const long hwm_kib = bench::proc_field(pid, "status", "VmHWM");
    const long anon_kib = bench::proc_field(pid, "status", "RssAnon");
    const long file_kib = bench::proc_field(pid, "status", "RssFile");

    std::printf(
        "vardelux idle on the monitor screen, %dx%d terminal, %s, %.1f s\n", args.cols, args.rows,
        args.busy ? "efficient waits OFF (VARDELUX_BUSY_WAIT=1)" : "efficient waits on", wall_s);
    std::printf("  CPU use            %6.2f %% of one core\n", 100.0 * cpu_s / wall_s);
    std::printf("  terminal output    %6.1f bytes/s\n", bytes / wall_s);
    std::printf("  write calls        %6.2f /s\n", static_cast<double>(writes) / wall_s);
    std::printf(
        "  peak resident      %6.2f MiB (now: %.2f MiB private, %.2f MiB shared library pages)\n",
        static_cast<double>(hwm_kib) / 1024.0, static_cast<double>(anon_kib) / 1024.0,
        static_cast<double>(file_kib) / 1024.0);
    t->send("\x1b");
    t->wait_exit(5000);
    return 0;
}
